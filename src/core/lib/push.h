// Mobile push: the queue of notifications for users whose phone app is not connected, and
// the two senders that hand one notification to an outside service, the phone vendor's push
// API (`mobilepush.vendorurl`, `vendorsecret`) and the push relay page (`relayurl`,
// `relayappkey`). The senders return the service's reply body unread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/db.h"

namespace vy {

// The Android package the vendor delivers the notification to.
constexpr std::string_view kPushPackageName = "com.brenwick.kelvane";

// The insert that queues the notification (the JSON text of {vyid, msg, title}) as a new
// `pushmsg` row with status 0 and no attempt yet. The message module runs it inside the
// transaction of the message it announces.
Statement pushmsg_insert(std::string_view entry);

// {result 0, data}: sends {vyid, msg, title} through the vendor API; `data` is the vendor's
// reply body as it came. A failed exchange, or a missing setting, throws.
Value xiaomipush(Call& call);
// {result 0, data}: sends {vyid, msg} through the push relay page; `data` is its reply body.
// A failed exchange, or a missing setting, throws.
Value jiguangpush(Call& call);

// The queue sender (nothing runs it): each queued row below 3 attempts, oldest first, counts
// one attempt and, when it holds a notification, goes to the vendor API and leaves the queue
// whatever the vendor answered. A row whose exchange fails stays queued for a later run.
// Returns 0.
int64_t pushservice(Node& node);

}  // namespace vy
