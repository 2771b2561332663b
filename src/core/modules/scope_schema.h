// The node core's item tables: the audience entries of every dapp item, and its release,
// review state and counters.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> scope_tables();

}  // namespace vy
