// The read side of direct conversations: a user's history with one partner, the list of his
// recent conversations (direct and group) with their unread counts, and the clearing of a
// conversation's unread count with a seen receipt to the partner. Operations of the message
// module; the acting user (`vyid`) is the token user on the gateway and relay roads.
//
// A user's copies of a conversation are the sender's copies of what he sent and the
// receiver's copies of what the partner sent; notices (types of 100 and above) are never
// part of a conversation.
#pragma once

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// `tovyid`, `msg_type` (0: every chat type), `sdate` (a day), `swhere` (a text the body holds),
// `page` (from 0), `pagesize` (at most `messaging.max_list_rows`): {slist, code 0, userfrom,
// userto, page, pagesize, total (pages), totalrecord}. The page holds the newest rows, oldest
// first, each with sendinfo, the card or invitation it names (listinfo), the decoded body of
// JSON types and the quoted message (parentmsg). A page size of 0 or below, or a negative
// page, gives an empty page with total 0. Zeroes the unread count of both conversation rows.
// A `swhere` over `limits.search_bytes` answers the text-limit refusal, reading nothing.
// Throws when a statement fails (nothing is zeroed then).
Value msg_getoffline(Call& call);

// `page` (from 0), `pagesize` (default 20, at most `messaging.max_list_rows`):
// {result (entries), unreadedcount, strangerunreadedcount, status true}. Each partner is
// listed once, at his newest message; strangers are left out, and their unread count is
// added to both totals; groups on do-not-disturb add nothing to the unread total. Throws
// when a statement fails.
Value msg_getdisuser(Call& call);
// The one statement that reads a page of the list's places with the messages they show and the
// stranger unread total (the conversation benchmark prints its plan).
Statement conversation_candidates_statement(int64_t user, int64_t pagesize, int64_t offset);

// `tovyid` (0: every conversation of the acting user, and no message is marked): marks what
// the partner sent as seen and tells him ("msgstatus"), then zeroes the acting user's row:
// {code 0}, {code 1} when that last statement failed.
Value msg_clearunread(Call& call);

}  // namespace vy
