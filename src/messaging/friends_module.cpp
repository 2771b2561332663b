#include "messaging/friends_module.h"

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
    forward_answer_frame(call);
    return {};
}

// A node message whose `cmd` is "friends" runs the operation its `op` names.
Value parse(Call& call) {
    static const FunctionTable table = operations();
    return run_node_message(call, kCommand, table);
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
