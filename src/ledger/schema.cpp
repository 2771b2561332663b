#include "ledger/schema.h"

namespace vy {

namespace {

using namespace column;

constexpr size_t kIdLength = 64;  // UUID text
constexpr size_t kRemarkLength = 1024;

// An account's balance is its debits minus its credits.
TableSpec integralaccount() {
    return {"integralaccount",
            {text("accountid", kIdLength), date_time("createdate"), date_time("editdate"), real("balance"),
             real("debits"), real("credits"), number("istatus")},
            {{{"accountid"}, true}}};
}

// The lines of one voucher share its id and time; an account's statement reads them by time.
TableSpec integralsub() {
    return {"integralsub",
            {text("voucherid", kIdLength), text("accountid", kIdLength), real("debits"), real("credits"),
             number("istatus"), date_time("createdate"), text("remarks", kRemarkLength)},
            {{{"accountid", "createdate"}}, {{"voucherid"}}}};
}

}  // namespace

std::vector<TableSpec> ledger_tables() { return {integralaccount(), integralsub()}; }

}  // namespace vy
