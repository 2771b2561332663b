/*
 * Reads an activity row by its sid, decides whether the caller organises it, and builds the avatar
 * subquery that list statements embed.
 */
#include "content/activity_access.h"

#include <stdexcept>

#include "core/lib/helpers.h"

namespace vy {

Value activity_row(Database& db, std::string_view sid) {
    DbFirst found = db.first("SELECT * FROM activities WHERE sid = ? LIMIT 1", {Value(sid)});
    if (!found.ok) throw std::runtime_error("the activity cannot be read: " + found.error);
    return found.row;
}

bool organises(const Call& call, const Value& activity) {
    // Administrators pass before the row is looked at, even for an absent activity; a creator of 0
    // matches nobody else.
    if (caller_is_admin(call)) return true;
    int64_t creator = numint(activity["vyid"]);
    return activity.is_present() && creator != 0 && creator == numint(acting_user(call, "vyid"));
}

std::string account_avatar_sql() {
    return "COALESCE(account.avatar, (SELECT MAX(wx.headimgurl) FROM userauth wxauth JOIN wxlogintmp wx "
           "ON wx.openid = wxauth.certitem WHERE wxauth.vyid = account.vyid AND wxauth.certtype = 2))";
}

}  // namespace vy
