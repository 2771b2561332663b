// Scan-login ids (admin module, command word "sysuser"): the id a waiting web page shows as a
// scan code, which a WeChat login on a phone later answers on the page's websocket link.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// Issues an id for the page's link `websocket_name`; runs before login. {result 0, status
// true, loginid, wsname}; {result -1, status false} when it could not be stored, -2 when the
// client address has been issued its share of ids.
Value setloginid(Call& call);

// The function above under its name.
FunctionTable scan_login_functions();

}  // namespace vy
