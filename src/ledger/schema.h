// The points ledger's tables: points accounts with their running totals, and the statement
// lines that vouchers write on them.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> ledger_tables();

}  // namespace vy
