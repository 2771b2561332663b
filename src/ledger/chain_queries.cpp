/*
 * Reads balances and transactions from the chain and enriches them with data the chain does not
 * give in that form: dates for the payment history, owners' names and decoded memos for a wallet's
 * transactions. Balance requests go through the shared reply test; history and transaction
 * requests go through untested_reply, which throws where the shared test would give a failure.
 * Functions that take a user number test the settings first and then fetch the wallet, which may
 * create it on the chain.
 */
#include "ledger/chain_queries.h"

#include <ctime>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "ledger/chain_wallets.h"

namespace vy {

namespace {

constexpr const char* kGoneUser = "用户已注销";

struct StockTotal {
    const char* name;
    int64_t units;
};
// Whole tokens times kUnitsPerToken. The last three must add up to the first: 20 + 30 + 50 million
// make the 100 million issued.
constexpr StockTotal kStockTotals[] = {{"issuetotal", 100'000'000 * kUnitsPerToken},
                                       {"stafftotal", 20'000'000 * kUnitsPerToken},
                                       {"investtotal", 30'000'000 * kUnitsPerToken},
                                       {"usertotal", 50'000'000 * kUnitsPerToken}};

// The reply of a request without the "Forbidden" test: no reply, or one that is not JSON, is
// the error reply; a request not sent gives its failure.
ChainResult untested_reply(const ChainTransport& sent) {
    // A request not sent passes this test: its text is JSON with the status "error", so it decodes
    // below and comes back as a failure.
    if (sent.kind == ChainTransport::Kind::NoReply) throw std::runtime_error("the chain did not answer");
    Value reply = decoded_reply(sent.text);
    // The text is handed on as received, with any echoed request still in it, so requests that
    // carry a secret must not take this path.
    return {reply["result"]["status"] == Value("success"), sent.text, reply};
}

ChainTransport send(const Settings& settings, std::string_view method, const Value& params) {
    return chainsqlhttp(settings, chain_body(method, Value::list({params})));
}

// Seconds on the chain's clock, which counts from 2000-01-01 00:00:00 UTC (08:00 local in the
// zone the chain runs in).
int64_t chain_clock_now() {
    // tm_year counts from 1900 and tm_mon from 0, so this is 1 January 2000. mktime reads it as
    // local time: in a zone eight hours ahead of UTC, 08:00 is midnight UTC, Unix second
    // 946,684,800.
    std::tm base{};
    base.tm_year = 100;
    base.tm_mday = 1;
    base.tm_hour = 8;
    base.tm_isdst = -1;
    return int64_t(std::time(nullptr) - std::mktime(&base));
}

// The transaction with its owners' names and its memos in clear.
Value named_transaction(Database& db, Value tx) {
    tx.set("AccountVyName", getvynameforaccount(db, tx["Account"].as_text()).first);
    tx.set("DestinationVyName", getvynameforaccount(db, tx["Destination"].as_text()).first);
    for (const auto& [at, entry] : tx["Memos"].as_record()) {
        const Value& memo = entry["Memo"];
        if (memo.is_absent()) continue;
        // Types and data are both hex, as Payment writes them. The memo type "remark" ends up
        // under the key "remarks"; other types are left undecoded in `Memos`.
        std::string type = memo_text(memo["MemoType"]);
        if (type == "remark") tx.set("remarks", memo_text(memo["MemoData"]));
        if (type == "matter") tx.set("matter", memo_text(memo["MemoData"]));
    }
    return tx;
}

}  // namespace

ChainResult account_info(const Settings& settings, const std::string& account) {
    return chain_request(settings, "account_info",
                         Value::of({{"account", account}, {"strict", true}, {"ledger_index", "current"}}));
}

ChainResult account_infoforvyid(Node& node, int64_t vyid) {
    // Tested first because getchainsqlaccount may propose and store a new wallet.
    ChainResult failure;
    if (!chain_ready(node.settings, &failure)) return failure;
    ChainWallet wallet = getchainsqlaccount(node, vyid);
    if (!wallet.ok()) return chain_failure("No wallet");
    return account_info(node.settings, wallet.account_id);
}

// A result of 0 can mean an empty wallet, no wallet or a failed request; a caller that must tell
// them apart needs account_infoforvyid.
int64_t GetUserAmount(Node& node, int64_t vyid) {
    ChainResult info = account_infoforvyid(node, vyid);
    return info.ok() ? numint(info.reply["result"]["account_data"]["Balance"]) : 0;
}

ChainResult gettx_history(const Settings& settings) {
    ChainTransport sent = send(settings, "tx_history", Value::of({{"start", 0}}));
    // Caught here because untested_reply would throw on it.
    if (sent.kind == ChainTransport::Kind::NoReply) return {false, false, {}};
    ChainResult history = untested_reply(sent);
    if (!history.ok()) return history;
    std::string joined;
    for (const auto& [at, entry] : history.reply["result"]["txs"].as_record()) {
        // Filtered before the date lookup, since each remaining entry costs a chain request of its
        // own, one after the other.
        if (entry["TransactionType"] != Value("Payment")) continue;
        Value payment = entry;
        payment.set("date", gettxdate(settings, entry["Account"], entry["ledger_index"]));
        if (!joined.empty()) joined += ",";
        joined += json_write(payment);
    }
    // Only the text holds the filtered and dated payments; `reply` is still the history as the
    // chain sent it.
    return {true, R"({"status":"success","txs":[)" + joined + "]}", history.reply};
}

Value gettxdate(const Settings& settings, const Value& account, const Value& ledger_index) {
    ChainResult found = getaccount_tx_foraccount(settings, account, ledger_index);
    // Covers a chain that answers with a failure; one that does not answer at all throws inside
    // the call above.
    if (!found.ok()) return chain_clock_now();
    return found.reply["result"]["transactions"][1]["tx"]["date"];
}

ChainResult getaccount_tx_foraccount(const Settings& settings, const Value& account, const Value& ledger_index) {
    ChainResult found = untested_reply(send(settings, "account_tx",
                                            Value::of({{"account", account},
                                                       {"ledger_index", ledger_index},
                                                       {"binary", false},
                                                       {"forward", false},
                                                       {"limit", 10}})));
    // Written anew from the decoded value, so the text has this program's JSON form and not the
    // chain's.
    if (found.reply.is_present()) found.data = json_write(found.reply);
    return found;
}

ChainResult getaccount_tx(Node& node, int64_t vyid) {
    ChainResult failure;
    if (!chain_ready(node.settings, &failure)) return failure;
    ChainWallet wallet = getchainsqlaccount(node, vyid);
    if (!wallet.ok()) return chain_failure("No wallet");
    ChainResult found = untested_reply(send(node.settings, "account_tx",
                                            Value::of({{"account", wallet.account_id},
                                                       {"binary", false},
                                                       {"forward", false},
                                                       {"ledger_index_max", -1},
                                                       {"ledger_index_min", -1},
                                                       {"limit", 10}})));
    if (!found.ok()) return found;
    Value result = found.reply["result"];
    // A second copy takes the changes while the loop walks the one inside `result`, so the entries
    // being walked are not altered.
    Value transactions = result["transactions"];
    for (const auto& [at, entry] : result["transactions"].as_record()) {
        Value named = entry;
        named.set("tx", named_transaction(node.db, entry["tx"]));
        transactions.set(at, named);
    }
    // Without a transaction list the key stays out of the reply instead of being added empty.
    if (transactions.is_present()) result.set("transactions", transactions);
    found.reply.set("result", result);
    found.data = json_write(found.reply);
    return found;
}

std::pair<std::string, int64_t> getvynameforaccount(Database& db, const std::string& account) {
    // The left join keeps a wallet whose user has no userreg row: its number is still found. Only
    // an account missing from userchain counts as gone.
    Value owner = first_row_or_throw(db, 
        "SELECT c.vyid AS vyid, r.svyname AS svyname FROM userchain c LEFT JOIN userreg r ON r.vyid = c.vyid"
        " WHERE c.account_id = ? LIMIT 1",
        {account});
    if (owner.is_absent()) return {kGoneUser, 0};
    return {owner["svyname"].as_text(), numint(owner["vyid"])};
}

// Always reports success: a balance that cannot be read shows as 0, so with the chain off all
// three remainders are 0 beside the fixed totals.
ChainResult getchainmain(Node& node) {
    Value summary = Value::record();
    for (const StockTotal& total : kStockTotals) summary.set(total.name, total.units);
    summary.set("staffremainder", GetUserAmount(node, kStaffUser));
    summary.set("investremainder", GetUserAmount(node, kFundUser));
    summary.set("userremainder", GetUserAmount(node, kResourceUser));
    return {true, json_write(summary), {}};
}

}  // namespace vy
