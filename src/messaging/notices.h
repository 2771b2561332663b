// Reading the notices (types 100 and above) of one conversation. A notice keeps only its
// sender's copy, so a receiver reads the notices sent to him by naming their sender as `vyid`
// and himself as `tovyid`. Nothing is marked read.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// `vyid` (the side whose copies are read), `tovyid` (the partner), `msg_type` (0: every
// notice type), `page` from 0, `pagesize` (default 0, cut to `messaging.max_list_rows`).
// {slist (msgid, sendvyid, tovyid, message, type, created, op, ischain, sendinfo; oldest
// first), code 0, userfrom, userto, page, pagesize, total (pages), totalrecord (rows)}. On the
// gateway and relay roads the token user must be one of the two parties, else {code -1} and
// nothing is read. A page size of 0 or below, or a negative page, gives an empty page with
// `total` 0 and the real `totalrecord`. A failed read throws (the error reply).
Value msg_getnotice(Call& call);

}  // namespace vy
