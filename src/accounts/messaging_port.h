// The one door through which the accounts send direct messages: the first-login welcome and
// the outcome of a WeChat binding (type 109).
//
// Until direct messaging stands, a message is queued, not sent: its `msg_send` request
// {vyid, tovyid, msg_type, msg, op_type} is appended to a JSON list in the host cache under
// "pendingmsg" followed by the receiver's vyid, oldest first. Direct messaging replaces the
// queueing by a call of `msg_send` with that same request, so the callers stay as they are.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// "pendingmsg" + vyid: the messages queued for that receiver.
std::string pending_messages_key(const Value& vyid);

// The `msg_send` request of a direct message with `op_type` "msg".
Value direct_message(int64_t from, int64_t to, int64_t msg_type, const Value& msg);

// Sends the message (today: queues it, one atomic append) and answers as `msg_send` does.
Value send_direct_message(Node& node, const Value& request);

}  // namespace vy
