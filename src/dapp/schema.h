// The dapp registry's tables: module templates, styles, dapp instances, each dapp's operation
// map, the base operations and the list categories.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> dapp_tables();

}  // namespace vy
