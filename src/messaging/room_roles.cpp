/*
 * Decides whether a caller may act in a group: calls that are not from a client pass at once,
 * administrators pass where the check admits them, and others are judged by their roomuser row.
 */
#include "messaging/room_roles.h"

#include "core/lib/helpers.h"

namespace vy {

std::optional<int64_t> member_role(Database& db, int64_t roomid, int64_t vyid) {
    DbFirst row = db.first("SELECT usertype FROM roomuser WHERE roomid = ? AND vyid = ? LIMIT 1", {roomid, vyid});
    if (row.row.is_absent()) return std::nullopt;
    return numint(row.row["usertype"], room_role::kMember);
}

namespace {

bool role_allows(int64_t role, Standing standing) {
    switch (standing) {
        case Standing::Member: return true;
        case Standing::Runner: return role == room_role::kOwner || role == room_role::kManager;
        case Standing::Owner: return role == room_role::kOwner;
    }
    return false;
}

}  // namespace

bool acting_user_may(const Call& call, int64_t roomid, Standing standing, bool administrators_too) {
    if (!from_client(call)) return true;
    if (administrators_too && caller_is_admin(call)) return true;
    int64_t actor = numint(acting_user(call, "vyid"));
    if (actor == 0) return false;
    std::optional<int64_t> role = member_role(call.node.db, roomid, actor);
    // Tests that a role exists, not that it is nonzero: the owner's role is 0. A non-member fails
    // even Standing::Member.
    return role && role_allows(*role, standing);
}

}  // namespace vy
