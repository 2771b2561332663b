// The dapp modules the gateway reaches by module name, each a table of its functions.
#pragma once

#include <map>
#include <string>
#include <unordered_map>

#include "core/lib/call.h"

namespace vy {

using FunctionTable = std::unordered_map<std::string, Operation>;
using ModuleTable = std::map<std::string, FunctionTable>;

// The modules the node ships. A module whose functions are not built yet has an empty table,
// so every call to it gives the error reply.
ModuleTable shipped_modules();

}  // namespace vy
