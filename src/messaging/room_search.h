// Finding chat groups: a function of the "room" dapp module.
#pragma once

#include "core/lib/function_table.h"
#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Page size when the request gives none.
constexpr int64_t kRoomSearchPageLimit = 8;

// `itype` (0 newest groups, other: search), `vyid` (acting), `swhere`, `page` (from 0),
// `pagelimit` (default 8). A search finds the groups whose name contains `swhere` or whose
// number is `swhere`; newest first either way. {slist (roomid, roomname, roomremark,
// logopath, createvyid, inroom, vyidinfo of the owner), totalrecord, totalpage (matches /
// pagelimit, not rounded up; both 0 for itype 0), status true, result 0}; {result -1, status
// false} for itype 1 with an empty `swhere`. A page limit of 0 or below, or a negative page,
// gives an empty page, `totalpage` 0 and the real `totalrecord`; a page limit above
// `messaging.max_list_rows` is cut to it.
Value room_srhroom(Call& call);

FunctionTable room_search_functions();

}  // namespace vy
