// The item plugins' shared tables: likes, comments and votes on items, favourites, access
// history and the last reading of each dapp's list.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> dapp_plugin_tables();

}  // namespace vy
