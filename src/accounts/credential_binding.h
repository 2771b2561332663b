// Binding credentials to an existing account (command word "register"): a mail address proven
// by a mail code, an identity-card number, a WeChat identity from a WeChat login code; and
// moving an account to a new phone proven by an SMS code and the account's password.
//
// Codes go through the shared check (codes.h), which counts wrong tries; a refusal after the
// code test keeps the code, so the user can correct the request within its lifetime.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// `mail`, `code`; the acting user `vyid`. {result (code rows removed), status true, mail} or
// {result -6 no such code | -1 too old | -2 no credential | -5 has a mail | -3 address used
// (msg) | -4 not written (msg), status false}.
Value reg_bindingmail(Call& call);

// `identitycard`; the acting user `vyid`. {result 1, status true} or {result 0 empty | -1 no
// credential | -2 has one | -3 number used | -4 not written, status false}.
Value reg_bindingidentitycard(Call& call);

// `password`, `oldphone`, `newphone`, `code` (the new phone's SMS code). {result 1, status
// true} or {result -6 | -1 (code) | -2 no such phone | -3 no account | -4 new phone taken |
// -5 wrong password, or the account locked by wrong ones | -7 the move failed, status false}.
// The credential, the account's phone and its memberships move, and the new phone's codes
// go, in one transaction.
Value reg_changephone(Call& call);

// `code` (WeChat's web-login code), `vywxloginid`, `vywxlogintype`; `vyid`. Runs the WeChat
// exchange, stores the login as the page `wx` does, and binds the identity to the acting user
// when `vyid` is not 0 and there is one. {result 1 when an account holds the identity, else 0,
// status true}; {result -1, status false} without code or login id.
Value reg_savewxtmp(Call& call);

}  // namespace vy
