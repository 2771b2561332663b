// The content dapps' tables: activities with their categories, bookmarks and sign-ups, moments
// and their categories, news articles and their reviewers, work logs with their referred users
// and reviews, supply and demand posts with their reservations, collected articles, users' form
// definitions, party-building tasks and community reports.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> content_tables();

// Fills the tables of shipped data (the activity, moment and news categories, the
// party-building task types, the report-in items) when they hold none.
void seed_content_tables(Database& db);

}  // namespace vy
