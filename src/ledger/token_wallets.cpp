/*
 * Handlers that stand between a dispatch call and the chain client. Each takes from the call what
 * its operation needs, hands it on with the node or its settings, and turns the outcome into a
 * reply through chain_reply. Both payment handlers end in `pay`, which tests amount, payer and
 * payee before anything is sent.
 */
#include "ledger/token_wallets.h"

#include <string>

#include "core/lib/helpers.h"
#include "core/lib/text_limits.h"
#include "ledger/chain_exchange.h"
#include "ledger/chain_queries.h"
#include "ledger/chain_tables.h"
#include "ledger/chain_wallets.h"

namespace vy {

namespace {

int64_t reader(const Call& call) { return numint(own_unless_admin(call, "vyid")); }

// Each new wallet is topped up from the root, so only registered users are paid.
bool known_payee(Database& db, int64_t vyid) {
    // Ids of zero or below are answered without a query.
    if (vyid <= 0) return false;
    Value row = first_row_or_throw(db, "SELECT vyid FROM userreg WHERE vyid = ?", {vyid});
    return row.is_present();
}

// Goes through chain_reply with the flag false, so a refusal made here has the same shape as a
// failed chain call.
Value refusal(const char* text) { return chain_reply({false, text, {}}); }

// The payee's database lookup comes last, so it runs only for a positive amount and a known payer.
Value pay(Call& call, std::string matter, int64_t ispush, std::string remark) {
    int64_t from = numint(acting_user(call, "fromvyid"));
    int64_t to = numint(call.data["vyid"]);
    int64_t units = requested_units(call.data["amount"]);
    if (units <= 0) return chain_reply(amount_refused());
    if (from <= 0) return refusal("payer unknown");
    if (!known_payee(call.node.db, to)) return refusal("payee unknown");
    return chain_reply(Paymentforvyid(call.node, from, to, units, std::move(matter), ispush, std::move(remark)));
}

// The chain copies in `table` of the messages the user sent.
Value sent_copies(Call& call, const std::string& table) {
    // The condition is joined as text; `reader` gives an int64_t, so only digits and perhaps a
    // minus sign enter it.
    return chain_reply(vychaingetsqldata(call.node.settings, "", table, "sendvyid=" + std::to_string(reader(call))));
}

}  // namespace

Value getchainaccount(Call& call) { return chain_reply(account_infoforvyid(call.node, reader(call))); }

Value chainPayment(Call& call) { return pay(call, "", 0, ""); }

Value integraltochainamount(Call& call) {
    // The inner call passes the node, so overload resolution picks the chain function and not this
    // handler again.
    return chain_reply(integraltochainamount(call.node, numint(acting_user(call, "vyid")), call.data["integral"]));
}

Value getchainmessage(Call& call) { return sent_copies(call, "message"); }

Value getchainroommessage(Call& call) { return sent_copies(call, "roommessage"); }

Value getchaintx_history(Call& call) { return chain_reply(gettx_history(call.node.settings)); }

Value getchaingetaccount_tx(Call& call) { return chain_reply(getaccount_tx(call.node, reader(call))); }

Value chainpaymentforvyid(Call& call) {
    // Tested before `pay`, since a payment cannot be taken back for a long memo.
    if (fields_exceed(call.node.settings, call.data, {"matter", "remark"})) return text_too_long();
    return pay(call, call.data["matter"].as_text(), numint(call.data["ispush"]), call.data["remark"].as_text());
}

Value getchainmain(Call& call) { return chain_reply(getchainmain(call.node)); }

}  // namespace vy
