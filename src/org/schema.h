// The organisation tables: organisations and their types, departments, members and the
// links of members to departments.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> org_tables();

}  // namespace vy
