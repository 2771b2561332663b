// The dapp registry's tables: module templates, styles, dapp instances, each dapp's operation
// map, the base operations and the list categories; the modules' default maps and the chat
// toolbars.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> dapp_tables();

// Fills the default operation maps when the table holds none, so that an operator's own rows
// stay as they are. Throws std::runtime_error when a statement fails.
void seed_dapp_functions(Database& db);

}  // namespace vy
