// Token wallets and payments on the chain database: one wallet per user, made on first use
// and topped up from the root account; payments between wallets with their subject and remark
// as memos, followed, once the chain took them, by the payment message and notices.
//
// A wallet's seed and master key are kept sealed (AES-256-GCM) under `chainsqlserver.seed_key`
// (64 hex digits); without that key no wallet is made or read. A seed is unsealed only to
// sign a payment and is never put into a reply or a console line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/value.h"
#include "ledger/chain_client.h"

namespace vy {

// Chain units to one token.
constexpr int64_t kUnitsPerToken = 1'000'000;

struct ChainWallet {
    std::string account_id;  // empty when no wallet can be had
    std::string seed;
    bool ok() const { return !account_id.empty(); }
};

// Asks the chain for a new account; a reply that is not JSON is a failure, not an error.
ChainResult wallet_propose(const Settings& settings);

// The user's wallet, made on first use. When two requests make one at once, the UNIQUE key on
// `vyid` keeps one row: the other request takes it, and only the stored wallet is topped up.
ChainWallet getchainsqlaccount(Node& node, int64_t vyid);

// The amount a request names in units: whole and above 0; a fraction is bad input (thrown),
// anything else 0.
int64_t requested_units(const Value& amount);
// The refusal of an amount that is not above 0; nothing is sent.
ChainResult amount_refused();

// One payment signed with the payer's secret; an amount not above 0 is refused unsent.
ChainResult Payment(const Settings& settings, const std::string& secret, const std::string& account,
                    const std::string& destination, int64_t units, std::string_view matter, std::string_view remark);

// A payment between two users' wallets (each made on first use). An empty matter or remark
// is "转账". Once the chain took it: with `ispush` 1 the type-7 message from payer to payee,
// and notices 1 to the payee and 2 to the payer.
ChainResult Paymentforvyid(Node& node, int64_t fromvyid, int64_t vyid, int64_t units, std::string matter,
                           int64_t ispush, std::string remark);

// A payment from the root account (`rootacount`) without subject or remark.
ChainResult Paymentfromroot(const Settings& settings, const std::string& destination, int64_t units);
ChainResult Paymentfromrootforvyid(Node& node, int64_t vyid, int64_t units);

}  // namespace vy
