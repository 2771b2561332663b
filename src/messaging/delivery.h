// How a push frame reaches a user: as JSON to every link of every device of a user who has an
// online record on this node, and, when that user logged in through a front node, one copy in
// record notation over the relay link, marked with `transresult` 2000 and `ws_vyid`, which
// the front passes to that user's links only. The host's per-link write queues keep frames
// whole, so frames sent at the same time never interleave on a link. Results are ignored
// and nothing is queued for a user who is not online.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "core/lib/host_api.h"
#include "core/lib/value.h"

namespace vy {

// The code that marks a relayed push.
constexpr int64_t kRelayedPushMark = 2000;

// The user's online entry: what the cache holds under his online key, the JSON text of his
// record (the cached loginuser) when he is online.
Value online_entry(HostApi& host, int64_t vyid);

// Whose devices a copy is for: the acting user's own copy carries, over the relay, the
// link name the user logged in with on the front node in place of the requesting one.
enum class Copy { ForOther, ForActingUser };

// Sends the frame to the user by the rule above; a user without an online record gets nothing.
void deliver(HostApi& host, int64_t vyid, const Value& frame, Copy copy = Copy::ForOther);

// One user's copy of a frame: its JSON text, which every link of the user shares, and the
// frame itself, built only for a relayed copy.
struct Push {
    SharedText json;
    std::function<Value()> frame;
};
// The same for a user whose online entry was read already: he is online when it is a text.
void deliver_online(HostApi& host, int64_t vyid, const Value& entry, const Value& frame, Copy copy = Copy::ForOther);
void deliver_online(HostApi& host, int64_t vyid, const Value& entry, const Push& push, Copy copy = Copy::ForOther);
// The same with the websocket texts added to `batch`, for the caller to hand over at once with
// send_ws_batch once every user's copy is in it; a relayed copy is sent at once.
void deliver_online(HostApi& host, int64_t vyid, const Value& entry, const Push& push, WsBatch& batch,
                    Copy copy = Copy::ForOther);

// Sends one frame to each of the users (others' copies), its JSON written once for them all.
void deliver_to_each(HostApi& host, const std::vector<int64_t>& users, const Value& frame);

}  // namespace vy
