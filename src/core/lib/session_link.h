// The two TCP transport helpers of the older session road: a session's link to the main
// server, and a one-off link to a named host.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/host_api.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// Sends the message, in record notation, on the session's link to the main server
// (`server.host` and `server.port`), opening and caching it under session id + "main_conn"
// when there is none. Without `login`, the session's status (session id + "status") must be
// "login". `sessionid` is the caller's session id: the request's cookie inside a page, else
// the empty text. Answers {code, msg, userdata, sessionid}: 0 success, 1 send failed (the
// link is closed and forgotten), 2 no link could be opened, 3 not logged in.
Value send_to_main_conn(HostApi& host, const Settings& settings, Value message, bool login,
                        const std::string& sessionid);

// Opens a new link to host:port and sends the message in record notation on it; the link
// stays open, its id in `opened_link` when given (0 when none opened). Answers {code, msg,
// userdata}: 0 success, 1 send failed, 3 no link.
Value send_to_host(HostApi& host, const std::string& address, int64_t port, const Value& message,
                   int64_t* opened_link = nullptr);

}  // namespace vy
