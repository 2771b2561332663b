// The token wallet operations of the dispatch table: a wallet's account, payments between
// users, the exchange of points for tokens, the chain copies of a user's messages, transaction
// lists and the stock summary. Each answers {result, data}: the chain client's flag and text.
//
// The payer of a payment and the user of an exchange are the token's user; reads are for the
// token's user unless an administrator names another. A payee must be a registered user.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// `vyid`: the "account_info" reply for the user's wallet.
Value getchainaccount(Call& call);
// `amount` units from `fromvyid` to `vyid`, both memos "转账".
Value chainPayment(Call& call);
// `integral` points of `vyid` for tokens from the fund wallet.
Value integraltochainamount(Call& call);
// The chain copies of the messages `vyid` sent, direct or in groups.
Value getchainmessage(Call& call);
Value getchainroommessage(Call& call);
// The chain's recent payments with their dates (`reccount` is read and has no effect).
Value getchaintx_history(Call& call);
// `vyid`'s wallet's transactions with owners' names and memos in clear.
Value getchaingetaccount_tx(Call& call);
// A payment with `matter`, `remark` and, with `ispush` 1, the payment message.
Value chainpaymentforvyid(Call& call);
// The stock summary.
Value getchainmain(Call& call);

}  // namespace vy
