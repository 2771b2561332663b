// Who may do what in a chat group. The roles are the `usertype` of a membership row; the
// checks apply to requests from clients (gateway and relay roads). The node's own handlers
// (activities, invitations, import) act with the group operations' full behaviour.
#pragma once

#include <cstdint>
#include <optional>

#include "core/lib/call.h"
#include "core/lib/db.h"

namespace vy {

namespace room_role {
constexpr int64_t kOwner = 0;
constexpr int64_t kManager = 1;
constexpr int64_t kMember = 2;
}  // namespace room_role

// The user's role in the group; none when the user is not a member.
std::optional<int64_t> member_role(Database& db, int64_t roomid, int64_t vyid);


// The acting user of a client call holds one of these standings in the group; every check
// passes on the internal road. `administrators_too` adds the node's administrators.
// Runner: the owner or a manager.
enum class Standing { Member, Runner, Owner };
bool acting_user_may(const Call& call, int64_t roomid, Standing standing, bool administrators_too = false);

}  // namespace vy
