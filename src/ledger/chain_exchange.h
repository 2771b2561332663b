// Tokens for points and for work, both paid from the fund wallet of user 300: the exchange
// takes the user's points into the account of the system user 501 and pays 10,000 units a
// point; a work reward pays what the caller names.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/call.h"
#include "core/lib/value.h"
#include "ledger/chain_client.h"

namespace vy {

constexpr int64_t kUnitsPerPoint = 10'000;

// `integral`: points above 0 on the 0.1 grid, else the error reply (thrown). With the chain
// off its failure and no voucher; a voucher refused (too few points) gives both fields absent
// and sends nothing; a payment that fails gives the points back from 501.
ChainResult integraltochainamount(Node& node, int64_t vyid, const Value& integral);

// The reward of `units` to the user from 300, without a message; notices 1 and 2 once paid.
ChainResult gainforwork(Node& node, int64_t vyid, int64_t units, const std::string& remark, const std::string& matter);

}  // namespace vy
