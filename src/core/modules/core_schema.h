// The node core's own tables: system parameters and id counters, short URLs, stored reports
// and the database log with its subscribers.
#pragma once

#include <vector>

#include "core/lib/db.h"
#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> core_tables();

// Seeds the id counters at their first values. A counter that exists keeps its value, so a
// restart never lowers a raised counter.
void seed_core_tables(Database& db);

}  // namespace vy
