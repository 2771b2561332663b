// The websocket link registry and pushes to users, the cache keys of links, and the two
// TCP transport helpers of the older session road.
//
// A user's devices and their websocket link names live in the host cache under
// "VYIDDRIVES" + vyid as a JSON list of {drivesname, ws_namelist}, devices in the order they
// were first registered, each once, and each device's links in the order registered, each
// once. Every change of one user's list is one atomic step of the host cache.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/host_api.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// ---- Cache keys ----

// A vyid as it appears in cache keys: the decimal number, or the text as given when it is not
// numeric.
std::string vyid_text(const Value& vyid);
// "VYID" + vyid: the user's online record (the JSON text of the loginuser record).
std::string online_key(const Value& vyid);
// "VYIDDRIVES" + vyid: the user's device list.
std::string drives_key(const Value& vyid);
// A link name as text: a whole number in decimal, a text as it stands, anything else empty.
// Link names compare by this form, so the link 12 and the name "12" are the same link.
std::string link_name_text(const Value& name);

// "relaylink" + link id: present for the links a front node opened itself to its central
// node (login links and relay request links); only these carry relayed pushes.
constexpr std::string_view kRelayLinkKeyPrefix = "relaylink";
std::string relay_link_key(int64_t link);
// "udpprobe" + websocket link name: the Unix time at which this node broadcast a discovery
// probe for that link; discovery answers are passed on only for a recent probe.
constexpr std::string_view kUdpProbeKeyPrefix = "udpprobe";
constexpr int64_t kUdpProbeAnswerSeconds = 10;
std::string udp_probe_key(const Value& websocket_name);
// "codemiss" + client address: "windowstart count" of the link-code lookups from that
// address that found no code.
constexpr std::string_view kCodeMissKeyPrefix = "codemiss";
std::string code_miss_key(std::string_view address);

// ---- The registry ----

// Types of ws_reg.
enum WsRegType : int64_t {
    kWsRegAdd = 0,           // add the link to the device
    kWsRegList = 1,          // list the devices
    kWsRegDropAll = 2,       // delete the user's key
    kWsRegDropDevice = 3,    // drop the device with all its links
    kWsRegDropLink = 4,      // drop the link from the device (and the device when left empty)
    kWsRegLinkClosed = 5,    // drop the link from every device (and devices left empty)
};

// Changes or lists the user's device list and answers {status, reslut[, vyid][, userstr]}:
// reslut -1 vyid 0, -2 no device name, -3 no link name, 2 key deleted, 1 the list as found,
// 0 the list after the change (stored as JSON, also when nothing changed). `userstr` is the
// list itself.
Value ws_reg(HostApi& host, const Value& vyid, int64_t type, const Value& device_name, const Value& link_name);

// Sends json_write(message) to every link of every device of the user, in order: 1 sent
// (also to no link at all), -1 vyid 0, -2 empty message, -3 the user has no online record,
// -4 no device list. A link with an empty name is skipped.
int64_t ws_sendmsgforvyid(HostApi& host, const Value& vyid, const Value& message);

// ---- Transport helpers ----

// Sends the message, in record notation, on the session's link to the main server
// (`server.host` and `server.port`), opening and caching it under session id + "main_conn"
// when there is none. Without `login`, the session's status (session id + "status") must be
// "login". `sessionid` is the caller's session id: the request's cookie inside a page, else
// the empty text. Answers {code, msg, userdata, sessionid}: 0 success, 1 send failed (the
// link is closed and forgotten), 2 no link could be opened, 3 not logged in.
Value send_to_main_conn(HostApi& host, const Settings& settings, Value message, bool login,
                        const std::string& sessionid);

// Opens a new link to host:port and sends the message in record notation on it; the link
// stays open. Answers {code, msg, userdata}: 0 success, 1 send failed, 3 no link.
Value send_to_host(HostApi& host, const std::string& address, int64_t port, const Value& message);

}  // namespace vy
