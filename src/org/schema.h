// The organisation tables: organisations and their types, departments, members, the links
// of members to departments and the departments' managers.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> org_tables();

}  // namespace vy
