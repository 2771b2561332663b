// Work logs (daily to yearly reports) in two generations on the one `dailylog` table: the
// older handlers take scope fields flat and keep likes and comments in `dailylog_review`;
// the newer ones answer generic list items, leave likes and comments to the item plugins and
// pay the writer's first log of a day.
//
// Only a log's writer, or an administrator, edits or deletes it or rewrites its scope, and
// only under the app it belongs to; an edit keeps the writer. Only its reviewer deletes a
// review. A log opens only for a viewer its audience admits; to others it is missing.
#pragma once

#include "core/lib/function_table.h"

namespace vy {

// The "dailylog" module.
FunctionTable work_log_functions();

}  // namespace vy
