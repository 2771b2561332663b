// The verification-code requests of the admin module (command word "sysuser"): a 4-digit
// SMS code to a phone and a 6-digit mail code to an address. Neither reply carries the code.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// Issues a code of `codetype` `type` for `sphone` and sends it through the query-string
// gateway; {result, status, sphone}, the outcome of storing the code.
Value sys_user_getsmscode(Call& call);
// Issues a code for `smail` and mails it; {result, status, smail}.
Value sys_user_getsmailcode(Call& call);

// The two functions above under their names.
FunctionTable sysuser_code_functions();

}  // namespace vy
