// Reading the chain database: balances, the payment history with each payment's date, a
// wallet's transactions with their owners' names and memos in clear, and the summary of the
// token stock held by the three system users.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/lib/call.h"
#include "core/lib/value.h"
#include "ledger/chain_client.h"

namespace vy {

// The system users whose wallets hold the token stock.
constexpr int64_t kStaffUser = 200;
constexpr int64_t kFundUser = 300;  // pays every exchange and every work reward
constexpr int64_t kResourceUser = 500;

ChainResult account_info(const Settings& settings, const std::string& account);
// The same for the user's wallet (made on first use).
ChainResult account_infoforvyid(Node& node, int64_t vyid);
// The balance of the user's wallet in units; 0 when it cannot be read.
int64_t GetUserAmount(Node& node, int64_t vyid);

// The chain's recent transactions, Payments only, each with its `date`, as the text
// {"status":"success","txs":[...]}. No reply: (false, false); a reply that is not JSON: the
// error reply.
ChainResult gettx_history(const Settings& settings);
// The `date` of the first transaction of the account at that ledger index; absent when it has
// none; the chain's clock now when the chain cannot say.
Value gettxdate(const Settings& settings, const Value& account, const Value& ledger_index);
// The account's transactions at that ledger index; no reply or a reply that is not JSON: the
// error reply.
ChainResult getaccount_tx_foraccount(const Settings& settings, const Value& account, const Value& ledger_index);
// The user's wallet's transactions, each with `AccountVyName`, `DestinationVyName` and its
// memos in clear (`matter`, `remarks`); no reply or a reply that is not JSON: the error reply.
ChainResult getaccount_tx(Node& node, int64_t vyid);

// The display name and number of the wallet's owner; ("用户已注销", 0) for an unknown wallet.
std::pair<std::string, int64_t> getvynameforaccount(Database& db, const std::string& account);

// The stock summary as JSON text: the fixed totals and the balances of 200, 300 and 500.
ChainResult getchainmain(Node& node);

}  // namespace vy
