// The message module's discovery, link and test operations: LAN discovery for a client's
// websocket link, upkeep of the acting user's link registry, and diagnostics (a record sent
// to a chosen node, a test mail, a raw push, a fresh id, a console separator). The
// diagnostics that reach other machines or users are for administrators only.
#pragma once

#include <string_view>

#include "core/lib/call.h"

namespace vy {

// The host cache key of the TCP link msg_tcptest opened for a user.
constexpr std::string_view kTestLinkKeyPrefix = "CLIENTSID";

// {result 0, status true}: broadcasts a discovery probe naming the request's
// `websocket_name`, and notes the probe so the answers are passed on to that link.
Value msg_udpdeviceconnect(Call& call);
// {result 0, status true}: the same probe without a link name; answers reach no client.
Value msg_udptest(Call& call);
// The reply of ws_reg for the acting user with the request's `type`, `drives` and
// `websocket_name`.
Value msg_userwebsocketregister(Call& call);
// Administrators: sends the request, with `smod` as its modulename and `sfun` as its
// functionname, in record notation to `serverip`:`serverport` on the link kept for the acting
// user, opening it once. {result 0, status true}; anyone else {result -1, status false}.
Value msg_tcptest(Call& call);
// Administrators: one mail through the `testmail` account. {result (the mailer's outcome),
// status true}; anyone else {result -1, status false}.
Value msg_mailtest(Call& call);
// Administrators: the whole request, as JSON, to every link of `ws_vyid`. {result (the code of
// ws_sendmsgforvyid), status (sent)}; anyone else {result -1, status false}.
Value msg_ws_sendmsg(Call& call);
// {status true, uuid}: a new version-4 UUID.
Value msg_getuuid(Call& call);
// {result 0}: prints a separator block around the request's `msg` on the console.
Value msg_sendspace(Call& call);

}  // namespace vy
