#include "content/activities.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "content/activity_access.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/lib/scope.h"
#include "messaging/room_members.h"

namespace vy {

namespace {

constexpr int64_t kAdd = 0;
constexpr int64_t kDelete = 2;
constexpr int64_t kMissingActivity = -1;

// A count of one bound statement's rows, as a number; throws when it fails.
int64_t count_of(Database& db, const std::string& sql, const std::vector<Value>& params) {
    DbFirst counted = db.first(sql, params);
    if (!counted.ok) throw std::runtime_error("the activity's counts cannot be read: " + counted.error);
    return numint(counted.row["n"]);
}

// The item's extension row, absent when it has none.
Value extension_row(Database& db, const std::string& sid) {
    DbFirst ext = db.first("SELECT * FROM plugin_extension WHERE dappuuid = ? LIMIT 1", {sid});
    if (!ext.ok) throw std::runtime_error("the activity's extension row cannot be read: " + ext.error);
    return ext.row;
}

// The viewer is in the activity's audience, under the app id its plugin rows carry; its
// creator and administrators always are.
bool admitted(Call& call, const Value& activity, const Value& ext) {
    if (organises(call, activity)) return true;
    Database& db = call.node.db;
    std::string sid = activity["sid"].as_text();
    Value appid = ext["appid"];
    if (appid.is_absent()) {
        DbFirst entry = db.first("SELECT appid FROM plugin_constraint WHERE dappuuid = ? LIMIT 1", {sid});
        if (!entry.ok) throw std::runtime_error("the activity's audience cannot be read: " + entry.error);
        appid = entry.row["appid"];
    }
    if (appid.is_absent()) return false;
    SqlFragment visible = getconstraintsql(db, numint(acting_user(call, "vyid")), request_text(appid));
    visible.params.push_back(sid);
    DbFirst found = db.first("SELECT 1 AS seen FROM (" + visible.sql + ") vyvisible WHERE vyvisible.dappuuid = ?",
                             visible.params);
    if (!found.ok) throw std::runtime_error("the activity's audience cannot be read: " + found.error);
    return found.row.is_present();
}

}  // namespace

Value activities_collect(Call& call) {
    Database& db = call.node.db;
    std::string actid = request_text(call.data["actid"]);
    int64_t vyid = numint(acting_user(call, "vyid"));
    int64_t edittype = numint(call.data["edittype"]);
    auto answer = [&](Value reply) {
        reply.set("actid", actid);
        reply.set("edittype", edittype);
        return reply;
    };
    if (edittype == kDelete)
        return answer(statement_reply(db.exec("DELETE FROM activities_collect WHERE actid = ? AND vyid = ?", {actid, vyid})));
    DbFirst held = db.first("SELECT id FROM activities_collect WHERE actid = ? AND vyid = ? LIMIT 1", {actid, vyid});
    if (!held.ok) return answer(Value::of({{"result", held.error}, {"status", false}}));
    if (held.row.is_present()) return answer(Value::of({{"result", 0}, {"status", false}}));
    if (edittype != kAdd) return Value();
    // The unique (actid, vyid) key settles parallel adds: the one that stores no row lost.
    DbResult added = db.exec(insert_ignore(db.dialect()) + " activities_collect (actid, vyid, status) VALUES (?, ?, 0)",
                             {actid, vyid});
    if (added.ok && added.count == 0) return answer(Value::of({{"result", 0}, {"status", false}}));
    return answer(statement_reply(added));
}

Value activities_get(Call& call) {
    Database& db = call.node.db;
    std::string sid = request_text(call.data["sid"]);
    int64_t viewer = numint(acting_user(call, "vyid"));
    DbFirst found = db.first(
        "SELECT a.*, account.svyname AS svyname FROM activities a LEFT JOIN userreg account ON account.vyid = a.vyid "
        "WHERE a.sid = ? LIMIT 1",
        {sid});
    if (!found.ok) throw std::runtime_error("the activity cannot be read: " + found.error);
    if (found.row.is_absent()) return Value::of({{"result", kMissingActivity}, {"status", false}});
    Value activity = found.row;
    Value ext = extension_row(db, sid);
    if (!admitted(call, activity, ext)) return permission_denied();

    DbFirst joined = db.first(
        "SELECT sid FROM activities_join WHERE actid = ? AND joinvyid = ? AND signup = 1 ORDER BY id LIMIT 1",
        {sid, viewer});
    if (!joined.ok) throw std::runtime_error("the sign-up cannot be read: " + joined.error);
    MineFavorite favorite = getminefavorites(db, viewer, sid);
    activity.set("favorites", favorite.favorited);
    if (favorite.favorited) activity.set("favoritessid", favorite.sid);
    activity.set("minezan", getminepraise(db, viewer, sid));
    return Value::of(
        {{"actinfo", activity},
         {"myjoin", request_text(joined.row["sid"])},
         {"mycollect",
          count_of(db, "SELECT COUNT(*) AS n FROM activities_collect WHERE actid = ? AND vyid = ?", {sid, viewer}) > 0 ? 1
                                                                                                                     : 0},
         {"sid", sid},
         {"totaljoin", count_of(db, "SELECT COUNT(*) AS n FROM activities_join WHERE actid = ? AND signup = 1", {sid})},
         {"totalcollect", count_of(db, "SELECT COUNT(*) AS n FROM activities_collect WHERE actid = ?", {sid})},
         {"ext", ext}});
}

Value activities_type_getlist(Call& call) {
    return Value::of({{"slist", row_list(call.node.db.rowsa("SELECT * FROM activities_type ORDER BY acttype"))}});
}

FunctionTable activity_functions() {
    return {{"activities_collect", activities_collect},
            {"activities_get", activities_get},
            {"activities_type_getlist", activities_type_getlist}};
}

}  // namespace vy
