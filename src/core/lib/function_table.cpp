/*
 * Carries an operation's result between nodes: run_node_message sends it back wrapped in an answer
 * frame, and forward_answer_frame reshapes such a frame for the websocket links.
 */
#include "core/lib/function_table.h"

#include "core/lib/json.h"
#include "core/lib/tabletext.h"

namespace vy {

Value run_node_message(Call& call, const std::string& command, const FunctionTable& table) {
    const Value& message = call.data;
    if (message["cmd"] != Value(command) || call.road != Road::NodeProtocol || !call.link) return false;
    std::string op = message["op"].as_text();
    auto row = table.find(op);
    // An unknown operation still counts as handled: the caller gets true, though nothing ran.
    if (row == table.end()) return true;
    Call inner{call.node, Road::NodeProtocol, command, op, message, nullptr, call.link, nullptr};
    Value result = row->second(inner);
    // An operation that returns an absent value sends no answer frame.
    if (result.is_present())
        call.node.host.send((*call.link)["cid"].as_integer(),
                            tabletext_write(funindex_result_frame(command, op, result, message)));
    return true;
}

void forward_answer_frame(Call& call) {
    const Value& frame = call.data;
    // The frame's opname, such as "list_result" for operation "list", becomes the op websocket
    // clients see.
    call.node.host.send_ws(json_write(Value::of({{"cmd", frame["cmd"]},
                                                 {"op", frame["opname"]},
                                                 {"code", frame["code"]},
                                                 {"info", frame["info"]},
                                                 {"data", frame["data"]},
                                                 {"sessionid", frame["sessionid"]}})),
                           Value());
}

}  // namespace vy
