// The login credentials of an account in the admin module (command word "sysuser"): adding
// and removing one (administrators only), listing an account's own, and the account behind
// a phone.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// Adds credential (`certtype`, `certitem`) to account `vyid`; with `vyid` 0 the number of the
// account holding it, or a new number with the credential written.
Value sys_user_setotherauth(Call& call);
// The account's credentials, the registered phone marked `certallow` 1, WeChat ones with the
// name of their last WeChat login.
Value sys_user_getotherauth(Call& call);
// Removes a credential other than the registered phone.
Value sys_user_deleteotherauth(Call& call);
// The account holding credential item `sphone`, whatever its type.
Value phonetovyid(Call& call);

// The functions above under their names.
FunctionTable credential_functions();

}  // namespace vy
