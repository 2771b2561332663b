// Applications to join chat groups: functions of the "room" dapp module. An application is
// a row of `roomapply` and a type-111 message to the group's owner; the answer marks the
// pair's applications and, on agreement, announces the new member (type 92, before the join)
// and adds them; then type 112 (agreed) or 113 (refused) goes from the owner to the owner and
// to the applicant. Invitation follow-up calls the application and the answer on the
// internal road.
//
// From a client (gateway, relay) only the group's owner, a manager or an administrator
// answers, only a pending application, and the answer must decide it (`status` other than
// 0): anything else is the permission refusal, with nothing written or sent.
#pragma once

#include "core/lib/function_table.h"
#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// `vyid` (acting; the applicant), `roomid`, `msg`, `desname`, `applyfrom`; the other fields go
// along to the message. {result, status, vyid, roomid} of the insert; {result -1, status
// false, vyid, roomid} when the group has no row (nothing is stored or sent).
Value room_setuserapply(Call& call);

// `vyid` (the applicant), `roomid`, `status` (1 agrees), `msg` (the answer text).
// {result 0, status true, vyid, roomid}; result -1 (status false) when `vyid` is 0, -2 when
// the group has no row.
Value room_setroomanswer(Call& call);

// `vyid` (acting): {slist, total}: the applications the user made or that concern the user's
// groups, grouped by day (newest first) as {cdate, roomid, datelist, count}; at most the
// newest `messaging.max_list_rows`, `total` counting all.
Value room_getroomapplylist(Call& call);

FunctionTable room_application_functions();

}  // namespace vy
