/*
 * Exchanges a user's points for tokens and pays work rewards, both through Paymentforvyid from the
 * fund wallet. The exchange spans two systems without a common transaction: a voucher in the
 * database first moves the points to the system user, then the chain pays, and a second voucher in
 * the other direction follows when the payment fails. The order matters, as tokens are sent only
 * once the points are taken.
 */
#include "ledger/chain_exchange.h"

#include <stdexcept>

#include "core/lib/log.h"
#include "ledger/accounts.h"
#include "ledger/amount.h"
#include "ledger/chain_queries.h"
#include "ledger/chain_wallets.h"
#include "ledger/vouchers.h"

namespace vy {

namespace {

constexpr int64_t kPointsTaker = 501;
constexpr const char* kExchangeText = "积分兑换VYB";
constexpr const char* kReturnText = "积分兑换VYB退回";
// The finest step of a transfer voucher, in micro-units (0.1 point).
constexpr Micro kTransferGrid = kMicroPerUnit / 10;

Value points_voucher(Database& db, int64_t from, int64_t to, Micro points, const char* remark) {
    VoucherRequest request;
    request.souraccountid = GetUserAccount(db, kUserOwner, from);
    request.desaccountid = GetUserAccount(db, kUserOwner, to);
    request.agreementid = "transfer";
    request.integralvalue = points;
    request.remarks = remark;
    return CreateVoucher(db, request);
}

}  // namespace

ChainResult integraltochainamount(Node& node, int64_t vyid, const Value& integral) {
    std::optional<Micro> points = parse_amount(integral);
    // The grid also keeps the division below exact: a unit is 100 micro-units and a grid step
    // 100,000, so 2.5 points are 2,500,000 micro-units and pay 25,000 units.
    if (!points || *points <= 0 || *points % kTransferGrid != 0)
        throw std::invalid_argument("integral is not a points amount above 0 in steps of 0.1");
    ChainResult failure;
    // Tested before the voucher, so a chain that is off moves no points.
    if (!chain_ready(node.settings, &failure)) return failure;
    if (!voucher_written(points_voucher(node.db, vyid, kPointsTaker, *points, kExchangeText))) return {};
    int64_t units = *points / (kMicroPerUnit / kUnitsPerPoint);
    // The returning voucher can be refused too; the log line is then the only trace that the
    // points stayed behind.
    auto give_back = [&] {
        if (!voucher_written(points_voucher(node.db, kPointsTaker, vyid, *points, kReturnText)))
            log_error() << "exchange: the points of user " << vyid << " stay with " << kPointsTaker
                        << " after a failed payment";
    };
    ChainResult paid;
    try {
        paid = Paymentforvyid(node, kFundUser, vyid, units, kExchangeText, 0, kExchangeText);
    } catch (...) {
        give_back();  // a payment that raised paid nothing either
        throw;
    }
    if (!paid.ok()) give_back();
    return paid;
}

ChainResult gainforwork(Node& node, int64_t vyid, int64_t units, const std::string& remark, const std::string& matter) {
    // `matter` and `remark` stand in the opposite order in the two signatures; both are strings,
    // so a mix-up would compile. The 0 suppresses the message.
    return Paymentforvyid(node, kFundUser, vyid, units, matter, 0, remark);
}

}  // namespace vy
