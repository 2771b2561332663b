// The function dispatch table: base operations by name, reached under the command word "fun".
#pragma once

#include <functional>
#include <string_view>
#include <unordered_map>

#include "core/lib/call.h"

namespace vy {

using OperationTable = std::unordered_map<std::string_view, Operation>;

// Every row of the table, built once; nothing changes it afterwards.
const OperationTable& dispatch_table();

// Runs the row `call.op` (when the table has it) and returns its record with `cmd` "fun" and
// `op` written into it. A name without a row gives {cmd, op} alone; an operation that returns
// something other than a record fails the dispatch (thrown).
Value funindex(Call& call);

// The table's answer to a node message whose `cmd` is "fun": runs the named row and sends its
// result back on the message's link as a funindex_result frame. True for every "fun" message.
using LinkSender = std::function<void(int64_t link_id, const std::string& text)>;
bool parse(Node& node, const Value& link, const Value& message, const LinkSender& send);

}  // namespace vy
