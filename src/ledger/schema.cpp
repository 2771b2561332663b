#include "ledger/schema.h"

#include <stdexcept>

#include "core/lib/helpers.h"
#include "ledger/accounts.h"
#include "ledger/amount.h"

namespace vy {

namespace {

using namespace column;

constexpr size_t kIdLength = 64;  // UUID text
constexpr size_t kSourceLength = 255;
constexpr size_t kChainAccountLength = 128;
constexpr const char* kZero = "'0.000000'";

// The points the issuer starts with: recharges draw on it until an administrator tops it up.
constexpr Micro kIssuerStartMicro = 1'000'000'000'000 * kMicroPerUnit;

// An account's balance is its debits minus its credits.
TableSpec integralaccount() {
    return {"integralaccount",
            {text("accountid", kIdLength), date_time("createdate"), date_time("editdate"), decimal("balance", kZero),
             decimal("debits", kZero), decimal("credits", kZero), number("istatus")},
            {{{"accountid"}, true}}};
}

TableSpec integralaccountuser() {
    return {"integralaccountuser",
            {text("accountid", kIdLength), number("itype"), text("userid", kIdLength), number("istatus"),
             date_time("createdate"), date_time("editdate")},
            {{{"itype", "userid"}, true}}};
}

TableSpec integralaccountserver() {
    return {"integralaccountserver",
            {text("accountid", kIdLength), number("itype"), text("sourceip", kSourceLength), number("sourceport"),
             number("istatus"), date_time("createdate"), date_time("editdate")},
            {{{"sourceip", "sourceport"}, true}}};
}

TableSpec integralvoucher() {
    return {"integralvoucher",
            {text("voucherid", kIdLength), number("istatus"), date_time("createdate"), date_time("editdate"),
             number("sourcetype"), text("sourceid", kSourceLength), text("sourceip", kSourceLength),
             number("sourceport"), long_text("remarks")},
            {{{"voucherid"}, true}, {{"sourceid"}}}};
}

TableSpec integralvouchersub() {
    return {"integralvouchersub",
            {text("voucherid", kIdLength), number("subid"), text("accountid", kIdLength), decimal("debits", kZero),
             decimal("credits", kZero), long_text("remarks")},
            {{{"voucherid"}}}};
}

// The lines of one voucher share its id and time; an account's statement reads them by time.
TableSpec integralsub() {
    return {"integralsub",
            {text("voucherid", kIdLength), text("accountid", kIdLength), decimal("debits", kZero),
             decimal("credits", kZero), number("istatus"), date_time("createdate"), long_text("remarks")},
            {{{"accountid", "createdate"}}, {{"voucherid"}}}};
}

// Offers of points from one user to another; `value` is whole points.
TableSpec integraltransfer() {
    return {"integraltransfer",
            {text("sid", kIdLength), number("fvyid"), number("tvyid"), number("value"), number("status"),
             date_time("createdate"), date_time("editdate")},
            {{{"sid"}, true}, {{"tvyid"}}}};
}

// Real-money orders; `status` 0 until the order is paid.
TableSpec money_recharge() {
    return {"money_recharge",
            {row_id(), text("userid", kIdLength), text("money_num", kIdLength), date_time("addtime"),
             long_text("body"), text("out_trade_no", kIdLength), number("pay_type"),
             text("trade_no", kSourceLength), text("openid", kSourceLength), number("status")},
            {{{"out_trade_no", "pay_type"}, true}}};
}

// One chain wallet per user; the seed and master key are sealed, payments look owners up by
// account.
TableSpec userchain() {
    return {"userchain",
            {number("vyid"), text("account_id", kChainAccountLength), long_text("master_seed"),
             long_text("master_key"), text("public_key", kSourceLength), date_time("createdate")},
            {{{"vyid"}, true}, {{"account_id"}}}};
}

}  // namespace

std::vector<TableSpec> ledger_tables() {
    return {integralaccount(),    integralaccountuser(), integralaccountserver(), integralvoucher(),
            integralvouchersub(), integralsub(),         integraltransfer(),      money_recharge(),
            userchain()};
}

void seed_ledger_tables(Database& db) {
    std::string now = now_text();
    std::string insert = insert_ignore(db.dialect()) +
                         " integralaccount (accountid, createdate, editdate, balance, debits, credits, istatus)"
                         " VALUES (?, ?, ?, ?, ?, ?, 0)";
    for (const auto& [accountid, start] : {std::pair{kMainAccountId, Micro(0)}, std::pair{kIssueAccountId, kIssuerStartMicro}}) {
        DbResult seeded = db.exec(insert, {std::string(accountid), now, now, amount_text(start), amount_text(start),
                                           amount_text(0)});
        if (!seeded.ok) throw std::runtime_error("cannot seed the points accounts: " + seeded.error);
    }
}

}  // namespace vy
