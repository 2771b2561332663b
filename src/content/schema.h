// The content dapps' tables: activities with their bookmarks and sign-ups, moments and their
// categories, news articles and their reviewers, work logs with their referred users and
// reviews.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> content_tables();

// Fills the moment categories when the table holds none, so that an operator's own list stays.
// Throws std::runtime_error when a statement fails.
void seed_moment_types(Database& db);

}  // namespace vy
