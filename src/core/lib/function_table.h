// A dapp module's functions by name: what a subsystem hands the module table.
#pragma once

#include <string>
#include <unordered_map>

#include "core/lib/call.h"

namespace vy {

using FunctionTable = std::unordered_map<std::string, Operation>;

// The node-protocol answer to operation `op` of module `cmd` run for a message: the
// operation's own code and info travel beside its result, with the message's session id.
inline Value funindex_result_frame(const std::string& cmd, const std::string& op, const Value& result,
                                   const Value& message) {
    return Value::of({{"cmd", cmd},
                      {"op", "funindex_result"},
                      {"opname", op + "_result"},
                      {"code", result["code"]},
                      {"info", result["info"]},
                      {"data", result},
                      {"sessionid", message["sessionid"]}});
}

// A module's `parse`: a node message whose `cmd` is the module's command runs the function of
// `table` its `op` names, and the result goes back on the message's link as the frame above.
// True for every message of the command. Only the node-protocol road carries a link; on any
// other road it answers false and runs nothing, so a client cannot name an operation's acting
// user through it.
Value run_node_message(Call& call, const std::string& command, const FunctionTable& table);

// A module's `funindex_result`: passes the answer frame that `call.data` holds on to every
// websocket link of the node, as JSON.
void forward_answer_frame(Call& call);

}  // namespace vy
