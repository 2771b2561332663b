#include "messaging/friends_module.h"

#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "messaging/friend_applications.h"
#include "messaging/friend_rows.h"
#include "messaging/friend_search.h"
#include "messaging/room_roles.h"

namespace vy {

namespace {

constexpr const char* kCommand = "friends";

// The operations `parse` may run: the module's functions without the socket-road pair.
FunctionTable operations() {
    FunctionTable table = friend_application_functions();
    table.merge(friend_row_functions());
    table.merge(friend_search_functions());
    return table;
}

// Passes an answer frame on to every websocket link of the node; from a client only for
// administrators. Returns nothing.
Value funindex_result(Call& call) {
    if (from_client(call) && !caller_is_admin(call)) return {};
    const Value& frame = call.data;
    call.node.host.send_ws(json_write(Value::of({{"cmd", frame["cmd"]},
                                                 {"op", frame["opname"]},
                                                 {"code", frame["code"]},
                                                 {"info", frame["info"]},
                                                 {"data", frame["data"]},
                                                 {"sessionid", frame["sessionid"]}})),
                           Value());
    return {};
}

// A node message whose `cmd` is "friends" runs the operation its `op` names and its result
// goes back on the message's link. Only the node-protocol road carries a link (and nothing
// registers the module there); any other road answers false and runs nothing, so a client
// cannot name an operation's acting user through it.
Value parse(Call& call) {
    const Value& message = call.data;
    if (message["cmd"] != Value(kCommand) || call.road != Road::NodeProtocol || !call.link) return false;
    static const FunctionTable table = operations();
    std::string op = message["op"].as_text();
    auto row = table.find(op);
    if (row == table.end()) return true;
    Call inner{call.node, Road::NodeProtocol, kCommand, op, message, nullptr, call.link, nullptr};
    Value result = row->second(inner);
    if (result.is_present())
        call.node.host.send((*call.link)["cid"].as_integer(),
                            tabletext_write(funindex_result_frame(kCommand, op, result, message)));
    return true;
}

// The initialiser the module loader would call; there is nothing to set up.
Value rely(Call&) { return {}; }

}  // namespace

FunctionTable friends_functions() {
    FunctionTable table = operations();
    table.emplace("funindex_result", funindex_result);
    table.emplace("parse", parse);
    table.emplace("rely", rely);
    return table;
}

}  // namespace vy
