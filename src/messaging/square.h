// The message square: one paged inbox of what a user received, direct and group, read by
// category. An operation of the message module; the acting user (`vyid`) is the token user
// on the gateway and relay roads.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// `itype` (category 0 to 8), `msg_type` (-1, the default: every type), `sdatestart` and
// `sdateend` (both or neither), `swhere`, `page` (from 0), `pagesize` (default 10, at most
// `messaging.max_list_rows`): {slist, code 0, page, pagesize, total (pages), totalrecord}.
// Each row carries `itype`, the tag of where it came from (1 a friend or system account, 2 a
// group, 5 a stranger, 6 a system account, 7 chained, 8 a payment), sendinfo, toinfo, the
// group's row (roominfo) for a group row, the card of type 21 and the decoded body of JSON
// types. A page size of 0 or below, or a negative page, gives an empty page with total 0.
// A `swhere` over `limits.search_bytes` answers the text-limit refusal.
// Throws for another `itype` or a failed statement.
Value msg_getofflineforsquare(Call& call);

}  // namespace vy
