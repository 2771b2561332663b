// The accounts' tables: platform accounts, their profile extension, their login credentials
// and the last WeChat login of each WeChat identity.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> accounts_tables();

}  // namespace vy
