// The back office's message operations: every stored row filtered and paged, the text of one
// message, and deletion of a message or of one of its copies. They are for administrators:
// the dispatch rows guard them. Conversation rows are never touched.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Filters, each when given: `vyid` (sender, above 0), `tovyid` (receiver, above 0),
// `msg_type` and `ischain` (0 or above), `sdate` and `edate` (earliest and latest `created`),
// `swhere` (text the message contains, taken literally); `page` from 1 (required: without it
// the error reply), `pagesize` (default 10, cut to `messaging.max_list_rows`). Newest first,
// both copies of a chat message listed. {msglist (msgid, sendvyid, tovyid, type, created,
// ischain, sendname, toname, typename: "其他" for a type without a name), code 0, page (the
// requested one minus one), pagesize, total (matching rows; left out when the count fails)}.
// A page below 1 or a page size of 0 or below gives an empty list with the real `total`. A
// `swhere` over `limits.search_bytes` is the text-limit refusal. A failed read throws.
Value getmsglistforback(Call& call);

// `msgid`: {result 1, status true, message (the text of a copy, "" when there is none)};
// {result -1, status false, msg} when the read fails.
Value getmsginfolistforback(Call& call);

// Deletes both copies of `msgid`: {result 1, status true}; {result -1, status false, msg}
// when the statement fails.
Value delmsglistforback(Call& call);

// Deletes the copy of `msgid` with `sendtype` (default 0, the sender's copy); answers as
// delmsglistforback.
Value delmsg(Call& call);

}  // namespace vy
