// The content dapps' tables: activities with their categories, bookmarks and sign-ups, news articles and
// their reviewers, work logs with their referred users and reviews.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> content_tables();

// Fills the activity categories when the table holds none, so that a site's own list stays as
// it is. Throws std::runtime_error when a statement fails.
void seed_content_tables(Database& db);

}  // namespace vy
