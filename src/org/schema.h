// The organisation tables: organisations and their types, departments, members, the links
// of members to departments and the departments' managers; the directory's hot cities, home
// menus and service staff.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> org_tables();

// Fills the hot cities when the table holds none, so that an operator's own list stays as it is.
// Throws std::runtime_error when a statement fails.
void seed_hot_cities(Database& db);

}  // namespace vy
