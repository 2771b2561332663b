// The content dapps' tables: activities with their bookmarks and sign-ups, news articles and
// their reviewers, work logs with their referred users and reviews, party-building tasks and
// community reports.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> content_tables();

// The party-building task types and the report-in items, while their tables are empty.
// Throws std::runtime_error when a statement fails.
void seed_content_tables(Database& db);

}  // namespace vy
