// Every key of the host cache, in one place: build a key here, and parse one back here, never
// by spelling its prefix again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

// A vyid as it appears in cache keys: the decimal number, or the text as given when it is not
// numeric.
std::string vyid_text(const Value& vyid);
// A link name as text: a whole number in decimal, a text as it stands, anything else empty.
// Link names compare by this form, so the link 12 and the name "12" are the same link.
std::string link_name_text(const Value& name);

// "VYID" + vyid: the user's online record (the JSON text of the loginuser record).
std::string online_key(const Value& vyid);
// The vyid text of an online key; empty for any other key.
std::string vyid_of_online_key(std::string_view key);
// "USERSTATUSLIST": the online keys of the users logged in, each once, in login order.
inline constexpr std::string_view kOnlineListKey = "USERSTATUSLIST";
// "VYIDDRIVES" + vyid: the user's device list.
std::string drives_key(const Value& vyid);
// The link number in decimal: the online key of the user bound to that websocket link.
std::string link_user_key(int64_t link);
// The same key for a link name as clients send it (a number or its text).
std::string link_user_key(const Value& link_name);

// "relaylink" + link id: present for the login links a front node opened itself to its
// central node; only these carry relayed pushes.
std::string relay_link_key(int64_t link);
// "relaylogin" + login name: on a front node, the link of that name's latest login, whose
// "relaylink" mark a later login of the name replaces.
std::string relay_login_key(std::string_view username);
// "relayidlelinks": on a front node, the list of answered links to the central node kept
// for later requests.
inline constexpr std::string_view kIdleRelayLinksKey = "relayidlelinks";
// "usernamecid" + user name: the relay link a front node's login came by.
std::string login_link_key(std::string_view username);
// "udpprobe" + websocket link name: the Unix time at which this node broadcast a discovery
// probe for that link; discovery answers are passed on only for a recent probe.
std::string udp_probe_key(const Value& websocket_name);
inline constexpr int64_t kUdpProbeAnswerSeconds = 10;

// "wxshareticket" + a digest of a WeChat app id and secret: that credential set's access token
// and JS-SDK ticket as JSON {access_token, ticket, until}, reused until the Unix time `until`.
std::string wechat_ticket_key(std::string_view credential_digest);
// "wxbindnonces": the nonces of the WeChat binding tickets used so far, as a JSON record of
// nonce to the ticket's `exp`; each stays until its ticket has expired.
inline constexpr std::string_view kWechatBindNoncesKey = "wxbindnonces";

// "downlinks": the links this node opened to ask a peer for a file, as a JSON record of the
// link id (decimal text) to the Unix time at which it is closed unless a file event comes.
inline constexpr std::string_view kDownLinksKey = "downlinks";

// "dappmap" + operation code + ":" + app id: the gateway's copy of that dapp's map row for
// the code, as JSON {modulename, functionname, jsonlist, until}, used until the Unix time
// `until`.
std::string dapp_map_key(std::string_view appid, int64_t opercode);

// The older session road: session id + field. The session id itself names the user name,
// and the user name the session id.
inline constexpr std::string_view kSessionStatus = "status";
inline constexpr std::string_view kSessionMainLink = "main_conn";
std::string session_key(std::string_view sessionid, std::string_view field);

}  // namespace vy
