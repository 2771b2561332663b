// The messaging tables: chat groups and their memberships.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> messaging_tables();

}  // namespace vy
