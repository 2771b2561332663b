/*
 * Gives each user a chain wallet on first use and moves tokens between wallets. Seeds are stored
 * sealed under a key from the settings and unsealed only to be sent along with a payment. Payments
 * between users fetch both wallets, submit one transaction and send the message and the notices
 * only after the chain has applied it; payments from the root account take address and secret from
 * the settings and notify nobody. The starting amount of a new wallet is such a root payment.
 */
#include "ledger/chain_wallets.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/lib/cipher.h"
#include "core/lib/helpers.h"
#include "core/lib/hex.h"
#include "core/lib/log.h"
#include "core/lib/schema.h"
#include "ledger/points.h"
#include "messaging/send.h"

namespace vy {

namespace {

constexpr const char* kTransferText = "转账";
constexpr int64_t kTokenReceived = 1;
constexpr int64_t kTokenPaid = 2;

// The sealing key of stored seeds; none when the setting is missing or not 64 hex digits.
std::optional<std::string> seed_key(const Settings& settings) {
    // 64 hex digits decode to 32 bytes, and the size is compared in bytes. The warning names the
    // setting but not its value.
    std::optional<std::string> key = fromhex(settings.text("chainsqlserver", "seed_key", ""));
    if (!key || key->size() != kSealKeyBytes) {
        log_warning() << "chain wallets need chainsqlserver.seed_key: 64 hex digits";
        return std::nullopt;
    }
    return key;
}

// The stored wallet; none when the user has none. A seed that does not unseal gives no wallet.
std::optional<ChainWallet> stored_wallet(Database& db, int64_t vyid, const std::string& key) {
    Value row = first_row_or_throw(db, "SELECT account_id, master_seed FROM userchain WHERE vyid = ?", {vyid});
    if (row.is_absent()) return std::nullopt;
    std::optional<std::string> seed = unseal(row["master_seed"].as_text(), key);
    if (!seed) {
        log_warning() << "the wallet of user " << vyid << " does not unseal under chainsqlserver.seed_key";
        // An empty wallet, not none: none would make getchainsqlaccount propose a new wallet for a
        // user who already has one.
        return ChainWallet{};
    }
    return ChainWallet{row["account_id"].as_text(), *seed};
}

// A new wallet from the chain, stored unless another request stored one first; `stored`
// tells which.
ChainWallet new_wallet(Node& node, int64_t vyid, const std::string& key, bool& stored) {
    ChainResult proposed = wallet_propose(node.settings);
    if (!proposed.ok()) return {};
    const Value& made = proposed.reply["result"];
    std::string account = made["account_id"].as_text(), seed = made["master_seed"].as_text();
    if (account.empty() || seed.empty()) return {};
    // Both secrets are sealed before the insert; if either cannot be sealed, nothing is stored and
    // the proposed wallet is dropped.
    std::optional<std::string> sealed_seed = seal(seed, key), sealed_key = seal(made["master_key"].as_text(), key);
    if (!sealed_seed || !sealed_key) return {};
    // Relies on a unique key over vyid: when two requests race, the second insert is ignored and
    // its count is 0, which leaves `stored` false.
    DbResult inserted = node.db.exec(
        insert_ignore(node.db.dialect()) +
            " userchain (vyid, account_id, master_seed, master_key, public_key, createdate) VALUES (?, ?, ?, ?, ?, ?)",
        {vyid, account, *sealed_seed, *sealed_key, made["public_key"].as_text(), now_text()});
    if (!inserted.ok) throw std::runtime_error(inserted.error);
    stored = inserted.count == 1;
    return {account, seed};
}

void top_up(const Settings& settings, const std::string& account) {
    ChainDefaults defaults = getchainsqldefaults(settings);
    // The division tests for overflow before the multiplication below can happen. A switch that is
    // off or an amount of 0 or less pays nothing.
    if (!defaults.isdefaults || defaults.defaults <= 0 ||
        defaults.defaults > std::numeric_limits<int64_t>::max() / kUnitsPerToken)
        return;
    // The outcome is not looked at: a refused payment leaves the new wallet in place without its
    // starting amount.
    Paymentfromroot(settings, account, defaults.defaults * kUnitsPerToken);
}

Value memo(std::string_view type, std::string_view data) {
    return Value::of({{"Memo", Value::of({{"MemoType", memo_hex(type)}, {"MemoData", memo_hex(data)}})}});
}

}  // namespace

// On success both the text and the decoded reply hold the new seed in clear, so neither may be
// logged or handed to a client. A reply that is not JSON is a failure here, which new_wallet turns
// into no wallet.
ChainResult wallet_propose(const Settings& settings) {
    return reply_test(chainsqlhttp(settings, chain_body("wallet_propose", Value::list())), NotJson::Fail);
}

ChainWallet getchainsqlaccount(Node& node, int64_t vyid) {
    std::optional<std::string> key = seed_key(node.settings);
    if (!key) return {};
    if (std::optional<ChainWallet> wallet = stored_wallet(node.db, vyid, *key)) return *wallet;
    bool stored = false;
    ChainWallet made = new_wallet(node, vyid, *key, stored);
    if (!made.ok()) return {};
    // Another request stored its wallet first: that one counts, and the one proposed here must not
    // be used, as its seed is saved nowhere.
    if (!stored) return stored_wallet(node.db, vyid, *key).value_or(ChainWallet{});
    // Reached only by the request whose insert took effect, so racing requests do not pay the
    // starting amount twice.
    top_up(node.settings, made.account_id);
    return made;
}

int64_t requested_units(const Value& amount) {
    Value number = numresult(amount);
    if (number.is_float()) {
        double units = number.as_float();
        // 9.0e18 lies just below the 64-bit limit of about 9.22e18, so the cast cannot overflow.
        // 2.0 gives 2, while 2.5 and NaN throw. The sign is not tested here; the payment functions
        // refuse 0 and less.
        if (!std::isfinite(units) || units != std::floor(units) || std::fabs(units) >= 9.0e18)
            throw std::invalid_argument("amount is not a whole number of units");
        return int64_t(units);
    }
    return number.as_integer();
}

ChainResult amount_refused() { return {false, "amount must be above 0", {}}; }

ChainResult Payment(const Settings& settings, const std::string& secret, const std::string& account,
                    const std::string& destination, int64_t units, std::string_view matter, std::string_view remark) {
    if (units <= 0) return amount_refused();
    // The amount is sent as decimal text, so large values keep every digit. Both memos are hex,
    // which named_transaction decodes by type, not by position.
    Value tx = Value::of({{"Account", account},
                          {"Amount", std::to_string(units)},
                          {"Destination", destination},
                          {"TransactionType", "Payment"},
                          {"Memos", Value::list({memo("matter", matter), memo("remark", remark)})}});
    return chain_request(settings, "submit",
                         Value::of({{"offline", false}, {"secret", secret}, {"tx_json", tx}, {"fee_mult_max", 1}}));
}

ChainResult Paymentforvyid(Node& node, int64_t fromvyid, int64_t vyid, int64_t units, std::string matter,
                           int64_t ispush, std::string remark) {
    // Refused before any wallet is fetched, so a bad amount creates none.
    if (units <= 0) return amount_refused();
    ChainResult failure;
    if (!chain_ready(node.settings, &failure)) return failure;
    // Either call may create a wallet and pay its starting amount, even if the payment itself
    // fails afterwards.
    ChainWallet payer = getchainsqlaccount(node, fromvyid);
    ChainWallet payee = getchainsqlaccount(node, vyid);
    if (!payer.ok() || !payee.ok()) return chain_failure("No wallet");
    // Filled in before the payment, so the memos on the chain and the record in the notices carry
    // the same words.
    if (matter.empty()) matter = kTransferText;
    if (remark.empty()) remark = kTransferText;
    ChainResult paid = Payment(node.settings, payer.seed, payer.account_id, payee.account_id, units, matter, remark);
    if (!paid.ok()) return paid;
    Value record = Value::of({{"matter", matter}, {"remark", remark}, {"amount", units}, {"type", 2}});
    // Only exactly 1 sends the chat message; the notices below go out for every payment that
    // succeeded.
    if (ispush == 1)
        msg_send_internal(node, Value::of({{"vyid", fromvyid},
                                           {"tovyid", vyid},
                                           {"msg_type", 7},
                                           {"op_type", "msg"},
                                           {"msg", record}}));
    sendnotice(node, vyid, kTokenReceived, units, record);
    sendnotice(node, fromvyid, kTokenPaid, units, record);
    return paid;
}

ChainResult Paymentfromroot(const Settings& settings, const std::string& destination, int64_t units) {
    ChainAccount root = chain_account_setting(settings, "rootacount");
    return Payment(settings, root.secret, root.address, destination, units, "", "");
}

// For a user without a wallet, fetching it may already pay the starting amount, so the first call
// can bring that amount and `units` on top.
ChainResult Paymentfromrootforvyid(Node& node, int64_t vyid, int64_t units) {
    ChainResult failure;
    if (!chain_ready(node.settings, &failure)) return failure;
    ChainWallet wallet = getchainsqlaccount(node, vyid);
    if (!wallet.ok()) return chain_failure("No wallet");
    return Paymentfromroot(node.settings, wallet.account_id, units);
}

}  // namespace vy
