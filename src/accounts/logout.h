// Logout (command word "logout"): takes the caller off the online list "USERSTATUSLIST".
// The token stays valid until its expiry and the cached online record and websocket links
// stay in place, so pushes still reach the user's open links.
#pragma once

#include "core/lib/call.h"

namespace vy {

// {code 0, msg "logout success"}, or {code -1, msg "logout error"} without a token user.
Value logoutfortype(Call& call);

}  // namespace vy
