// The contact square: people the acting user may know, in six blocks (common friends, the
// same city, industry, hometown and school, the newest users), all at once or one block page
// by page. An operation of the function dispatch table; it writes nothing.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// `itype` (0 all blocks, 1 to 6 one block, anything else none), `vyid` (the acting user),
// `page` (from 0), `pagesize` (default 8, cut to `messaging.max_list_rows`): {slist (the
// user's four codes and each block's list, count and page count), status true, result 0};
// {result -1, status false} for a user without a profile extension row. A page size of 0 or
// below gives empty lists with counts and page counts 0; a negative page an empty page.
Value userlist_square(Call& call);

}  // namespace vy
