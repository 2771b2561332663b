// The item plugins' shared tables: likes, comments and votes on items, and favourites.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> dapp_plugin_tables();

}  // namespace vy
