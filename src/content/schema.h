// The content dapps' tables: activities with their categories, bookmarks and sign-ups, news
// articles and their reviewers, work logs with their referred users and reviews.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> content_tables();

// Fills the tables of shipped data (the news and activity categories) when they hold none.
void seed_content_tables(Database& db);

}  // namespace vy
