// Call, meeting and remote-control signalling. Each signal is a direct message of its code
// from the acting user to each receiver, sent through message sending, which stores it,
// pushes it and queues a mobile push; after a one-to-one hang-up a call record (type 25 or
// 26) goes to each receiver and then to the acting user himself, so the call shows in both
// histories. The node keeps no call state and checks no order among signals.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Every signalling operation, each a row of one table: the code, what it carries (a new call
// id, the request's `roomsid`, its `roomid`, or for a meeting invitation the request record
// followed by the join-link text "点击链接加入会议： " and `urlinfo`), its receivers
// (`vyidlist`, `tovyid` or none), the call record that follows (`callmsg`) and its reply
// field. {result 0, status true, roomsid} (the new call id, else the request's, absent when
// it has none) or {result 0, status true, roomid} (the request's, "" when absent); the
// individual sends are not reported. A `vyidlist` that is absent or no list is the error
// reply (thrown) before anything is sent; its entries that are no numbers are skipped; a
// list longer than `messaging.max_signal_receivers` (default 100) answers {result -3,
// status false, msg} and a text over `limits.message_bytes` the text-limit refusal, both
// before anything is sent.
// An operation without a row throws.
Value call_signal(Call& call);

}  // namespace vy
