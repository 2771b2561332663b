// The one door through which the accounts send direct messages: the first-login welcome and
// the outcome of a WeChat binding (type 109). Both go through direct messaging's internal
// send, which may send every type and names the sender in the request.
#pragma once

#include <cstdint>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The `msg_send` request of a direct message with `op_type` "msg".
Value direct_message(int64_t from, int64_t to, int64_t msg_type, const Value& msg);

// Sends the message and answers as `msg_send` does.
Value send_direct_message(Node& node, const Value& request);

}  // namespace vy
