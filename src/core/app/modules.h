// The dapp modules the gateway reaches by module name, each a table of its functions.
#pragma once

#include <map>
#include <string>

#include "core/lib/function_table.h"

namespace vy {

using ModuleTable = std::map<std::string, FunctionTable>;

// The modules the node ships. A module whose functions are not built yet has an empty table,
// so every call to it gives the error reply.
ModuleTable shipped_modules();

}  // namespace vy
