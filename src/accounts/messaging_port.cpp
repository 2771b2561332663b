#include "accounts/messaging_port.h"

#include "core/lib/json.h"
#include "core/lib/wsreg.h"

namespace vy {

std::string pending_messages_key(const Value& vyid) { return "pendingmsg" + vyid_text(vyid); }

Value direct_message(int64_t from, int64_t to, int64_t msg_type, const Value& msg) {
    return Value::of({{"vyid", from}, {"tovyid", to}, {"msg_type", msg_type}, {"msg", msg}, {"op_type", "msg"}});
}

Value send_direct_message(Node& node, const Value& request) {
    node.host.cache_update(pending_messages_key(request["tovyid"]), [&](const Value& stored) {
        Value queue = json_read(stored.as_text()).value;
        if (!queue.is_record() || !queue.is_sequence()) queue = Value::record();
        queue.push(request);
        return Value(json_write(queue));
    });
    return Value::of({{"code", 0}});
}

}  // namespace vy
