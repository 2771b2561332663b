// The older session road over TCP: a web page logs a user in at a main server over a link
// kept per browser session. Nothing in the node registers these handlers; they are kept
// whole for a node that does.
//
// Host cache keys of a session (the id is a UUID or the browser's `sessionid` cookie): the
// user name → the session id, the session id → the user name, and the session id followed
// by "main_conn" (the link to the main server), "user", "status" ("connecting", then
// "login"), "vyid", "vyname" and "vyuser" (the account record as JSON).
//
// Frames, in record notation: the login request {cmd "login", op "vylogin", user, pass,
// sessionid, type}, its answer {cmd "login_result", op "vylogin", code, info, [data],
// sessionid} and the logout request {cmd "logout", sessionid}.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy::tcp_login {

// The web side: opens the session's link to the main server (`server.host`, `server.port`)
// and sends the login request on it. The reply of `send_to_main_conn`, or {code 3, msg}
// when no link opens.
Value login(HostApi& host, const Settings& settings, const Value& username, const Value& password,
            const Value& sessionid, const Value& logintype);

// A login request (the main server's side: checks it and answers on its link) or a login
// answer (the web side: records the session and passes the answer on to the user's
// websocket links). True for those two commands, false for any other message.
bool parse(Node& node, const Value& link, const Value& message);

}  // namespace vy::tcp_login

namespace vy::tcp_logout {

// Forgets the session and sends the logout request on its main link, which is then closed:
// {code 0|1|2, msg, sessionid}.
Value logout(HostApi& host, const Value& sessionid);

// True for a logout request, which changes nothing on this side.
bool parse(const Value& link, const Value& message);

}  // namespace vy::tcp_logout
