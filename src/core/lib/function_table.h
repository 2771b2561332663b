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

}  // namespace vy
