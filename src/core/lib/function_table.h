// A dapp module's functions by name: what a subsystem hands the module table.
#pragma once

#include <string>
#include <unordered_map>

#include "core/lib/call.h"

namespace vy {

using FunctionTable = std::unordered_map<std::string, Operation>;

}  // namespace vy
