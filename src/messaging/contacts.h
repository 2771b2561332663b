// Whether two users know each other through messaging: a direct conversation or a group they
// are both members of.
#pragma once

#include <cstdint>

#include "core/lib/call.h"
#include "core/lib/db.h"

namespace vy {

// Either user's conversation list holds the other, or both are members of one group. A user
// shares a conversation with himself.
bool users_share_conversation(Database& db, int64_t a, int64_t b);

// A client (gateway and relay roads) may reach the user named in `vyid` of the request only
// when the acting user shares a conversation with him; administrators and the node's own
// handlers reach anyone.
bool may_reach_user(const Call& call);

}  // namespace vy
