// Links between organisations as parent and child: functions of the "org" dapp module. A
// link comes from an application between two organisations (`orgrelevanceapply`): type 1
// asks to join the organisation asked (the applicant becomes its child), type 2 invites it
// (it becomes the applicant's child); the answer of the organisation asked writes the link on
// approval. Messages 131 (application), 132 (approved) and 133 (otherwise) go between the two
// creators, their `msg` the record {orgid, toorgid, msg}.
//
// From a client (gateway, relay) only a manager of the applying organisation (or of the
// organisation named in a removal) applies and removes, and only a manager of the
// organisation asked answers; administrators pass. Anything else is the permission refusal,
// nothing written or sent.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `orgid` (applying), `toorgid` (asked), `type` (1 join, 2 invite), `msg`; the other fields go
// along to the message. {result 1, status true}; with status false: -4 `type` 0, -6 the
// organisation applies to itself, -5 such an application exists (also when one written a
// moment before wins), -1 / -2 the applying / asked organisation has no row, -3 the
// application is not written. Only a written application sends its message.
Value org_setorgtoorgapply(Call& call);

// `sid`, `status` (1 approves, other non-zero refuses), `msg`. {result 1, status true}; with
// status false: -1 `sid` empty, -2 `status` 0, -3 no such application, -4 its `type` is 0; a
// failed statement gives its error text. The link is written once, however often approved.
Value org_setorgtoorganswer(Call& call);

// `orgid`, `orglist` (entries {toorgid, type}: 0 both directions, 1 `toorgid` as parent, 2 as
// child; at most `messaging.max_list_rows`): removes those links and every application between
// the pairs, all entries in one transaction. {result 1, status true}; {result -1, status
// false} without entries.
Value org_delorgtoorgapply(Call& call);

// `vyid` (acting): {slist, total, result 0, status true}: the applications in which the user
// is either creator, grouped by day (newest first) as {cdate, datelist, count}; at most the
// newest `messaging.max_list_rows`, `total` counting all.
Value org_getorgtoorgapplylist(Call& call);

// `orgid`: {orglist, status true, result 0}: the organisation's tree node with its parents
// (tag 1) then its children (tag 2); {result -1, status false} for `orgid` 0.
Value org_getorgparent(Call& call);

// `orgid`: {childlist, status true, result 0}: the display records of its children;
// {result -1, status false} for `orgid` 0.
Value org_getorgchild(Call& call);

FunctionTable org_link_functions();

}  // namespace vy
