// Account creation and maintenance of the admin module (command word "sysuser"): user
// numbers, registration by type, back-office add, edit and retire, and the registration
// pre-check of phones, WeChat logins and mail addresses.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// A new user number, bound to nothing; the reply is the bare number.
Value getvyid(Call& call);
// Creates an account by `regtype` (0 ordinary, 1 WeChat credential, 2 phone credential,
// 3 by mail, 4 with identity card, 9 without a code: internal callers only) and adds the
// WeChat, mail and identity-card credentials the request names.
Value sys_user_new(Call& call);
// Back-office add (edittype 0), edit (1) and retire (2) of an account; administrators only.
Value sys_user_set(Call& call);
// Whether a phone, WeChat login or mail address may be registered or bound.
Value checkphone(Call& call);

// The four functions above under their names.
FunctionTable sysuser_account_functions();

}  // namespace vy
