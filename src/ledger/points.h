// The user-facing points operations: transfers between users, the issuer's recharge of a
// user, the balance, the statement with its period sums, transfer offers, and the payment
// notice pushed to a user's links. Amounts in replies are decimal text with six places.
#pragma once

#include <cstdint>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// {result, status} of the voucher from `fromvyid` (the acting user) to `tovyid`; `value`
// must be a points amount of one decimal place at most, else the error reply. Once written:
// with `ispush` 1 a type-7 message to the payee, and notices 3 to the payee and 4 to the payer.
// A `tovyid` (or, internally, `fromvyid`) of 0: {result -1, status false}.
Value integral_transfer(Call& call);
// {result, status} of the issuer's voucher of 100 points per money unit (`value`, two decimal
// places at most) to `vyid`; once written a type-0 message from the system account 501.
// The dispatch row lets administrators only in from clients.
Value integral_recharge(Call& call);
// The account row of `vyid` with status true, made on first use; {result 0, status false}
// for a failed read. Clients other than administrators read their own only.
Value integral_getintegralforvyid(Call& call);
// {integrallist, integraltotal, total} of `vyid`'s lines between `begindate` and `enddate`,
// paged by `page` and `pagesize` (0: 20, at most `limits.statement_rows`, default 200).
// Clients other than administrators read their own only.
Value integral_getintegrallistforvyid(Call& call);
// Stores an offer of whole points from `fvyid` (the acting user) to `tvyid` and, once
// stored, sends its sid as a type-7 message; {result, status} of the insert, or
// {result -1, status false} for a user 0.
Value integral_transferapply(Call& call);

// The paymentnotice push to every link of the user (and the relay copy of a front-node user).
void sendnotice(Node& node, int64_t vyid, int64_t noticetype, const Value& amount, const Value& msg);

}  // namespace vy
