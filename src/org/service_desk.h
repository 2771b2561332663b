// An organisation's service desk (a function of the "org" dapp module): its service staff
// with their online state and the viewer's unread messages toward each.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Fields `orgid`, `vyid` (the viewer: the token user on the gateway and relay roads; 0 none),
// `status` (0, the default: only the staff shown; else all). {slist, total, result 0, status
// true}: each staff row of the organisation by position (at most `messaging.max_list_rows`),
// with every column, `users` (the member's display record), `online` (1 when the host cache
// lists a device of theirs) and `unreaded` (the viewer's own unread count in the conversation
// with them, 0 without a viewer). A failed read throws.
Value sys_org_getorgservice(Call& call);

// The same for the node's own handlers (the homepage assembly): `fields` as above, the viewer
// in `vyid`.
Value org_service_desk_internal(Node& node, const Value& fields);

}  // namespace vy
