// How the dapp lists, the square, the search and the registry read dapp rows: their numbers as
// numbers, their source address decoded, and the dapps a viewer may see.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/db.h"
#include "core/lib/scope.h"
#include "core/lib/value.h"

namespace vy {

// The row with its numeric columns as numbers on both databases.
Value dapp_numbers(Value row);

// The row with `dappsrc` decoded into its record; an empty one, or one that is no JSON
// record, stays as stored.
Value with_decoded_source(Value row);

// "FROM dapp a" joined so that only the dapps pass that `viewer` may see under the app id of
// `permissions`, through the release and review filters of `constraints`.
SqlFragment visible_dapps(Database& db, int64_t viewer, const Value& permissions, const Value& constraints);

// The dapps whose sid, title, command or description contains `keyword` (every dapp for the
// empty text): a condition on `a` with its four bind values, the keyword's wildcards taken
// literally.
SqlFragment dapp_text_match(const std::string& keyword);

}  // namespace vy
