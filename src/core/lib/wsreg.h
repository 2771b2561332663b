// The websocket link registry and pushes to users.
//
// A user's devices and their websocket link names live in the host cache under
// "VYIDDRIVES" + vyid as a JSON list of {drivesname, ws_namelist}, devices in the order they
// were first registered, each once, and each device's links in the order registered, each
// once, and a link under one device only. Every change of one user's list is one atomic
// step of the host cache.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/lib/host_api.h"
#include "core/lib/value.h"

namespace vy {

// The link was bound by a token of this user: its link key holds the user's online key.
bool link_bound_to(HostApi& host, const Value& link_name, const Value& vyid);

// Types of ws_reg.
enum WsRegType : int64_t {
    kWsRegAdd = 0,           // add the link to the device, taking it from any other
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

// The number of devices in the user's list; 0 when the cache holds none.
size_t device_count(HostApi& host, const Value& vyid);

// Sends json_write(message) to every link of every device of the user, in order: 1 sent
// (also to no link at all), -1 vyid 0, -2 empty message, -3 the user has no online record,
// -4 no device list. A link with an empty name is skipped.
int64_t ws_sendmsgforvyid(HostApi& host, const Value& vyid, const Value& message);

// Hands the one text to every link of every device in the user's list, in order, leaving his
// online record to the caller: false when he has no device list. A link with an empty name is
// skipped.
bool send_to_devices(HostApi& host, const Value& vyid, const SharedText& text);
// The same sends added to `batch`, for a caller that hands many users' texts over at once.
bool add_device_sends(HostApi& host, const Value& vyid, const SharedText& text, WsBatch& batch);

}  // namespace vy
