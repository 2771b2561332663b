// The dapp registry's tables: module templates, styles, dapp instances, each dapp's operation
// map, the base operations and the list categories; the modules' default maps and the chat
// toolbars; the dapp square's categories, the public dapp menu and the groups of the dapp
// lists.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> dapp_tables();

// Fills the default operation maps when the table holds none, so that an operator's own rows
// stay as they are. Throws std::runtime_error when a statement fails.
void seed_dapp_functions(Database& db);

// Gives the grouped dapp lists one group while `dapptype` holds no rows. Throws
// std::runtime_error when a statement fails.
void seed_dapp_types(Database& db);

}  // namespace vy
