// News articles, in three deployments sharing the `news` table: the "news" module, which takes
// app, edit type and scope from a type-3 request's `permissions` and `constraints`, and the
// older "news_copy" and "news_copy_11" modules, which take them as flat request fields and list
// under their own name as the default app id.
//
// Only an article's author (`createvyid`), or an administrator, edits or deletes it or rewrites
// its scope, and only under the app it belongs to; an edit keeps the author, the likes and the
// comments. An article opens only for a viewer its audience admits (its author and
// administrators always); to anyone else it answers as a missing one.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// The "news" module: news_getlist, news_set, news_get, news_examine_list, news_examine, strload.
FunctionTable news_functions();

// Each older deployment: news_getlist, news_set, news_type_getlist, news_get.
FunctionTable news_copy_functions();

}  // namespace vy
