/*
 * Builds the request for a direct message and passes it to messaging's internal send, returning
 * that answer unchanged.
 */
#include "accounts/messaging_port.h"

#include "messaging/send.h"

namespace vy {

Value direct_message(int64_t from, int64_t to, int64_t msg_type, const Value& msg) {
    return Value::of({{"vyid", from}, {"tovyid", to}, {"msg_type", msg_type}, {"msg", msg}, {"op_type", "msg"}});
}

Value send_direct_message(Node& node, const Value& request) { return msg_send_internal(node, request); }

}  // namespace vy
