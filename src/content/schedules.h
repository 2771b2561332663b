// Schedule entries: titled items of a category with content, times, a label, a degree of
// importance and reminders, listed as generic list items, liked, commented on and favourited
// through the item plugins; the first entry of a writer's day is paid a token reward.
//
// Only an entry's writer, or an administrator, edits or deletes it or its content, and only
// under the app it belongs to; an entry opens only for a viewer its audience admits.
#pragma once

#include "core/lib/function_table.h"

namespace vy {

// The "programme" module.
FunctionTable schedule_functions();

}  // namespace vy
