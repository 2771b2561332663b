// The node core's own tables: system parameters and id counters, short URLs, stored reports,
// the database log with its subscribers, and stored uploads with their file icons.
#pragma once

#include <vector>

#include "core/lib/db.h"
#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> core_tables();

// Seeds the id counters at their first values and the file icons. A counter that exists
// keeps its value, so a restart never lowers a raised counter; an icon row that exists stays.
void seed_core_tables(Database& db);

}  // namespace vy
