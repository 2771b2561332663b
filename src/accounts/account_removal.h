// Removal of an account for good (admin module, command word "sysuser"): the account found by
// its phone credential loses its rows in the account, messaging, organisation and content
// tables, all in one transaction.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// Removes the account whose phone credential is `sphone`; administrators only. {result 1}
// once removed, -1 or -2 when no account has that phone, -3 when the removal failed and
// nothing was deleted.
Value deleteuser(Call& call);

// The function above under its name.
FunctionTable account_removal_functions();

}  // namespace vy
