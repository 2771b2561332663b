#include "messaging/contacts.h"

#include <string>

#include "core/lib/helpers.h"

namespace vy {

bool users_share_conversation(Database& db, int64_t a, int64_t b) {
    if (a <= 0 || b <= 0) return false;
    if (a == b) return true;
    // A conversation row's key is the owner's number, ">" and the partner's.
    const std::string ab = std::to_string(a) + ">" + std::to_string(b);
    const std::string ba = std::to_string(b) + ">" + std::to_string(a);
    if (db.first("SELECT sendvyid FROM message_list WHERE msglistid IN (?, ?) LIMIT 1", {ab, ba}).row.is_present())
        return true;
    return db.first("SELECT mine.roomid FROM roomuser mine JOIN roomuser theirs ON theirs.roomid = mine.roomid "
                    "WHERE mine.vyid = ? AND theirs.vyid = ? LIMIT 1",
                    {a, b})
        .row.is_present();
}

bool may_reach_user(const Call& call) {
    if (!from_client(call)) return true;
    if (caller_is_admin(call)) return true;
    return users_share_conversation(call.node.db, numint(acting_user(call, "vyid")), numint(call.data["vyid"]));
}

}  // namespace vy
