/*
 * Lists, saves, bookmarks and reads activities. A save turns the request into an `Activity`, and
 * `activities_set` then routes it to an add, an edit, a delete or a save of the audience alone;
 * the activity's row is written first and its plugin rows follow under the same sid. A listing
 * builds one SQL fragment that serves both the page query and the separate count, so the two
 * filter alike. A single read checks that the viewer is admitted before it gathers his sign-up,
 * bookmark and totals.
 */
#include "content/activities.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "content/activity_access.h"
#include "content/list_item.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/lib/scope.h"
#include "core/lib/text_limits.h"
#include "messaging/room_groups.h"
#include "messaging/room_members.h"

namespace vy {

namespace {

constexpr int64_t kMissingActivity = -1;
// Shares -1 with `kMissingActivity`: one is answered by `activities_set`, the other by
// `activities_get`, so a client must read the code together with the operation.
constexpr int64_t kNoAppId = -1;
constexpr int64_t kNoPublisher = -2;
constexpr int64_t kNotStored = -3;
constexpr int64_t kNotEdited = -4;

// The list views.
constexpr int64_t kCurrent = 0;
// The view numbers must stay contiguous, since `activities_getlist` accepts whatever lies between
// the first and the last.
constexpr int64_t kMine = 1;
constexpr int64_t kJoined = 2;
constexpr int64_t kCollected = 3;

const ItemTable kActivities{"activities"};

// One request's values, not a stored row. `creator` is the acting user, so in an edit it is
// whoever edits, and the UPDATE therefore leaves the row's `vyid` alone.
struct Activity {
    std::string sid;
    int64_t creator = 0;
    int64_t orgid = 0, acttype = 0, actuser = 0, lotterytype = 0;
    std::string actcaption, actinfo, actcontent, actlogo, actaddress, actlocation, actcity, actstart, actend, file;
    FlatScope scope;
};

Activity read_activity(const Call& call) {
    const Value& data = call.data;
    Activity a;
    a.sid = request_text(data["sid"]);
    a.creator = numint(acting_user(call, "vyid"));
    a.orgid = numint(data["orgid"]);
    a.acttype = numint(data["acttype"]);
    a.actuser = numint(data["actuser"]);
    a.lotterytype = numint(data["lotterytype"]);
    a.actcaption = request_text(data["actcaption"]);
    a.actinfo = request_text(data["actinfo"]);
    a.actcontent = request_text(data["actcontent"]);
    a.actlogo = request_text(data["actlogo"]);
    a.actaddress = request_text(data["actaddress"]);
    a.actlocation = request_text(data["actlocation"]);
    a.actcity = request_text(data["actcity"]);
    a.actstart = request_text(data["actstart"]);
    a.actend = request_text(data["actend"]);
    a.file = request_text(data["file"]);
    a.scope = read_flat_scope(data, kActivityApp, caller_is_admin(call));
    return a;
}


// The saves' own refusals: an app id sent empty, and no publisher.
std::optional<int64_t> scope_refusal(const Value& data, const FlatScope& scope) {
    // Only an app id that was sent and is empty is refused here; a request without the key passes.
    if (data["appid"].is_present() && request_text(data["appid"]).empty()) return kNoAppId;
    if (scope.releasetype == 0 || request_text(scope.releaseitem).empty()) return kNoPublisher;
    return std::nullopt;
}

// The activity's audience, publisher and review state, each answered with its own code.
Value save_scope(Database& db, const Activity& a, const std::string& sid) {
    // `result` 0 is put in before the plugin rows are written, so how each of those writes went is
    // told by the codes merged in below.
    Value reply = Value::of({{"result", 0}, {"status", true}, {"sid", sid}, {"edittype", a.scope.edittype}});
    Value codes = save_flat_scope(db, a.scope, a.creator, sid);
    for (const auto& [key, code] : codes.as_record()) reply.set(key, code);
    return reply;
}

// The sid names an activity under the request's app id, and the acting user may change it: a
// save for any other id would rewrite another item's plugin rows.
bool may_change_activity(Call& call, const Activity& a) {
    return organises(call, find_app_item(call.node.db, kActivities, a.sid, a.scope.appid));
}

Value add_activity(Call& call, const Activity& a) {
    Database& db = call.node.db;
    // An add makes its own sid and ignores one in the request, so it cannot land on an existing
    // activity's plugin rows.
    std::string sid = vycuuid();
    // `status` and `roomid` are literal zeros within the VALUES list, so 19 columns take 17
    // parameters; a new column must keep both lists in step.
    DbResult stored = db.exec(
        "INSERT INTO activities (sid, orgid, vyid, acttype, actcaption, actinfo, actcontent, actuser, actlogo, "
        "actaddress, actlocation, actcity, actstart, actend, createdate, status, lotterytype, file, roomid) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, 0)",
        {sid, a.orgid, a.creator, a.acttype, a.actcaption, a.actinfo, a.actcontent, a.actuser, a.actlogo, a.actaddress,
         a.actlocation, a.actcity, a.actstart, a.actend, now_text(), a.lotterytype, a.file});
    if (!stored.ok || stored.count != 1) return refusal_code(kNotStored);
    // The chat group is made only once the row is stored, so a refused insert leaves no group
    // behind.
    Call create{call.node, Road::Internal, "room", "room_create",
                Value::of({{"createvyid", a.creator},
                           {"roomname", a.actcaption},
                           {"roomtype", 0},
                           {"searchmsg", 0},
                           {"roomproperty", 1}})};
    int64_t roomid = numint(room_create(create)["roomid"]);
    // Without a positive room id the activity keeps `roomid` 0 and the save goes on; the missing
    // group is not reported in the reply.
    if (roomid > 0) db.exec("UPDATE activities SET roomid = ? WHERE sid = ?", {roomid, sid});
    return save_scope(db, a, sid);
}

Value edit_activity(Call& call, const Activity& a) {
    // The row is matched by sid alone, so the caller must have passed `may_change_activity` first.
    // An edit sets `status` to 1 where an add stores 0, and leaves the organisation, creation date
    // and chat group as they were.
    DbResult edited = call.node.db.exec(
        "UPDATE activities SET acttype = ?, actcaption = ?, actinfo = ?, actcontent = ?, actuser = ?, actlogo = ?, "
        "actaddress = ?, actlocation = ?, actcity = ?, actstart = ?, actend = ?, file = ?, lotterytype = ?, "
        "editdate = ?, status = 1 WHERE sid = ?",
        {a.acttype, a.actcaption, a.actinfo, a.actcontent, a.actuser, a.actlogo, a.actaddress, a.actlocation,
         a.actcity, a.actstart, a.actend, a.file, a.lotterytype, now_text(), a.sid});
    // An update that reaches no row is refused too, which keeps plugin rows from being written for
    // an activity that was not changed.
    if (!edited.ok || edited.count == 0) return refusal_code(kNotEdited);
    return save_scope(call.node.db, a, a.sid);
}

// The audience rows go with the activity; its extension row, sign-ups, bookmarks and chat
// group stay.
Value delete_activity(Call& call, const Activity& a) {
    Value reply = delete_item(call.node.db, kActivities, a.sid, PluginRows{false, true, false});
    reply.set("actid", a.sid);
    reply.set("edittype", a.scope.edittype);
    return reply;
}

// The list's query after its select list: the tables, the scope filter and the view.
SqlFragment listed_activities(Call& call, int64_t view, int64_t viewer) {
    const Value& data = call.data;
    std::string appid = request_text(data["appid"]);
    // Every piece of SQL added below brings its values in the same step, because the placeholders
    // are bound by position. Reordering the text means reordering the parameters.
    SqlFragment from{" FROM activities a", {}};
    SqlFragment scope = flat_list_filter(call.node.db, viewer, data, appid.empty() ? kActivityApp : appid, "sid");
    // The scope filter lands between FROM and WHERE, so its text has to consist of joins.
    from.sql += scope.sql;
    from.params.insert(from.params.end(), scope.params.begin(), scope.params.end());
    if (view == kJoined) {
        // A join rather than an EXISTS test, because `page_rows` selects `vyjoined.sid` as
        // `joinid` in this view. The alias must therefore stay the same in both places.
        from.sql += " JOIN activities_join vyjoined ON vyjoined.actid = a.sid AND vyjoined.joinvyid = ? AND "
                    "vyjoined.signup = 1";
        from.params.push_back(viewer);
    }
    // An always-true condition lets each filter below start with AND, whichever of them apply.
    from.sql += " WHERE 1 = 1";
    int64_t acttype = numint(data["acttype"]);
    if (acttype != 0) {
        from.sql += " AND a.acttype = ?";
        from.params.push_back(acttype);
    }
    if (view == kCurrent) {
        // The comparison is strict: an activity that ends at this very moment is no longer
        // current.
        from.sql += " AND a.actend > ?";
        from.params.push_back(now_text());
    } else if (view == kMine) {
        // Lists what the viewer created himself; activities he merely administers are not
        // included.
        from.sql += " AND a.vyid = ?";
        from.params.push_back(viewer);
    } else if (view == kCollected) {
        from.sql += " AND EXISTS (SELECT 1 FROM activities_collect vycollect WHERE vycollect.actid = a.sid AND "
                    "vycollect.vyid = ?)";
        from.params.push_back(viewer);
    }
    return from;
}

// The page's rows, each with the count of all listed rows: the listed rows are sorted by their
// row ids and dates alone, and only the page's rows are read whole, with their names and counts.
std::vector<Value> page_rows(Database& db, const SqlFragment& from, int64_t view, int64_t viewer, int64_t pagesize,
                             int64_t offset) {
    // Parameters follow the placeholders through the text: `myjoin` in the outer select list comes
    // first, then the fragment's own, then LIMIT and OFFSET. For viewer 7 in the "mine" view, with
    // no type filter, page size 10 and offset 20, that is 7, the scope's values, 7, 10, 20.
    std::vector<Value> params = {viewer};
    params.insert(params.end(), from.params.begin(), from.params.end());
    params.push_back(pagesize);
    params.push_back(offset);
    // The window count is taken before LIMIT cuts the rows, so with 45 listed activities each row
    // of a ten-row page carries 45. The order is stated twice because the outer joins need not
    // keep the inner one, and the id settles equal dates so that rows do not wander between pages.
    // The left joins keep activities whose account or type row is missing.
    return db.rowsa(
        "SELECT a.*, account.svyname AS svyname, " + account_avatar_sql() +
            " AS avatar, vytype.actname AS actname, "
            "(SELECT COUNT(*) FROM activities_join vyjc WHERE vyjc.actid = a.sid AND vyjc.signup = 1) AS joincount, "
            "(SELECT COUNT(*) FROM activities_collect vycc WHERE vycc.actid = a.sid AND vycc.status = 0) AS "
            "collectcount, "
            "(SELECT COUNT(*) FROM activities_join vyjm WHERE vyjm.actid = a.sid AND vyjm.joinvyid = ? AND "
            "vyjm.signup = 1) AS myjoin, vypage.vyrecordcount AS vyrecordcount" +
            std::string(view == kJoined ? ", vypage.joinid AS joinid" : "") +
            " FROM (SELECT a.id AS vyrow, COUNT(*) OVER () AS vyrecordcount" +
            std::string(view == kJoined ? ", vyjoined.sid AS joinid" : "") + from.sql +
            " ORDER BY a.createdate DESC, a.id DESC LIMIT ? OFFSET ?) vypage"
            " JOIN activities a ON a.id = vypage.vyrow"
            " LEFT JOIN userreg account ON account.vyid = a.vyid"
            " LEFT JOIN activities_type vytype ON vytype.acttype = a.acttype"
            " ORDER BY a.createdate DESC, a.id DESC",
        params);
}

// The number of listed rows, for a page that holds none.
int64_t count_listed(Database& db, const SqlFragment& from) {
    DbFirst counted = db.first("SELECT COUNT(*) AS n" + from.sql, from.params);
    if (!counted.ok) throw std::runtime_error("the activities cannot be counted: " + counted.error);
    return numint(counted.row["n"]);
}

// Each row's extension row as `ext`, read in one statement for the page.
void add_extension_rows(Database& db, std::vector<Value>& rows) {
    // With no rows there are no ids to look up, so the statement is skipped.
    if (rows.empty()) return;
    std::vector<Value> sids;
    for (const Value& row : rows) sids.push_back(row["sid"]);
    std::map<std::string, Value> by_item = extension_rows(db, sids);
    for (Value& row : rows) {
        auto ext = by_item.find(row["sid"].as_text());
        // A row without an extension gets no `ext` key at all.
        if (ext != by_item.end()) row.set("ext", ext->second);
    }
}

// A count of one bound statement's rows, as a number; throws when it fails.
int64_t count_of(Database& db, const std::string& sql, const std::vector<Value>& params) {
    // The statement must name its count `n`, as that is the column read below.
    DbFirst counted = db.first(sql, params);
    if (!counted.ok) throw std::runtime_error("the activity's counts cannot be read: " + counted.error);
    return numint(counted.row["n"]);
}

// The item's extension row, absent when it has none.
Value extension_row(Database& db, const std::string& sid) {
    DbFirst ext = db.first("SELECT * FROM plugin_extension WHERE dappuuid = ? LIMIT 1", {sid});
    // Throwing keeps a failed read from passing for an activity that has no extension row.
    if (!ext.ok) throw std::runtime_error("the activity's extension row cannot be read: " + ext.error);
    return ext.row;
}

// The viewer is in the activity's audience, under the app id its plugin rows carry; its
// creator and administrators always are.
bool admitted(Call& call, const Value& activity, const Value& ext) {
    // Tested first, so organisers get in even when the activity has no plugin rows.
    if (organises(call, activity)) return true;
    Database& db = call.node.db;
    std::string sid = activity["sid"].as_text();
    Value appid = ext["appid"];
    if (appid.is_absent()) {
        // The extension row is optional, so the app id is next sought in the audience rows.
        appid = first_row_or_throw(db, "SELECT appid FROM plugin_constraint WHERE dappuuid = ? LIMIT 1", {sid})["appid"];
    }
    // With no app id in either table there is no audience to test against, and anyone but an
    // organiser is turned away.
    if (appid.is_absent()) return false;
    return audience_admits(call, numint(acting_user(call, "vyid")), 0, request_text(appid), sid);
}

}  // namespace

Value activities_getlist(Call& call) {
    Database& db = call.node.db;
    const Value& data = call.data;
    ListPage page = read_list_page(call.node.settings, data, 0);
    int64_t view = numint(data["type"]);
    int64_t viewer = numint(acting_user(call, "vyid"));
    if (view < kCurrent || view > kCollected) throw std::runtime_error("no activity list view " + std::to_string(view));

    SqlFragment from = listed_activities(call, view, viewer);
    std::vector<Value> rows;
    // `page.offset` may be empty; then no page is read, but the count below still runs and the
    // reply keeps its totals.
    if (page.offset) rows = page_rows(db, from, view, viewer, page.pagesize, *page.offset);
    // A page past the end has no row to carry the count: with 45 activities and page size 10,
    // offset 50 yields nothing and the second query supplies the 45.
    int64_t recordcount = rows.empty() ? count_listed(db, from) : numint(rows.front()["vyrecordcount"]);
    // The helper column is dropped only after the count was taken from the first row, and so never
    // reaches the client.
    for (Value& row : rows) row.remove("vyrecordcount");
    add_extension_rows(db, rows);
    return Value::of({{"actlist", row_list(rows)},
                      {"page", page.page},
                      {"pagesize", page.pagesize},
                      {"total", page_count(recordcount, page.pagesize)},
                      {"itype", view},
                      {"resulttag", data["resulttag"]},
                      {"recordcount", recordcount}});
}

Value activities_set(Call& call) {
    // Lengths are checked before the request is read or anything is written, so an overlong text
    // leaves no partial save.
    if (fields_exceed(call.node.settings, call.data,
                      {"sid", "actcaption", "actinfo", "actcontent", "actlogo", "actaddress", "actlocation", "actcity",
                       "actstart", "actend", "file", "appid", "releaseitem", "examineinstructions", "rangeitems"}))
        return text_too_long();
    Activity a = read_activity(call);
    int64_t edittype = a.scope.edittype;
    // A delete writes no audience or publisher, so it is spared the checks on them.
    if (edittype != kEditDelete) {
        if (std::optional<int64_t> code = scope_refusal(call.data, a.scope)) return refusal_code(*code);
        // An add returns before the permission check, which looks up an existing activity and
        // would find none.
        if (edittype == kEditAdd) return add_activity(call, a);
    }
    // Every path below changes an activity that must already exist under the request's sid and app
    // id.
    if (!may_change_activity(call, a)) return permission_denied();
    if (edittype == kEditDelete) return delete_activity(call, a);
    if (edittype == kEditChange) return edit_activity(call, a);
    // Any other edit type saves the plugin rows alone and leaves the activity's own row untouched.
    return save_scope(call.node.db, a, a.sid);
}

Value activities_collect(Call& call) {
    Database& db = call.node.db;
    std::string actid = request_text(call.data["actid"]);
    int64_t vyid = numint(acting_user(call, "vyid"));
    int64_t edittype = numint(call.data["edittype"]);
    // Adds the request's `actid` and `edittype` to a reply, so that the client can match it to
    // what it asked.
    auto answer = [&](Value reply) {
        reply.set("actid", actid);
        reply.set("edittype", edittype);
        return reply;
    };
    if (edittype == kEditDelete)
        return answer(statement_reply(db.exec("DELETE FROM activities_collect WHERE actid = ? AND vyid = ?", {actid, vyid})));
    // The lookup answers the common repeat. It runs for every edit type but delete, so an existing
    // bookmark gives `result` 0 with a false status whatever else was asked.
    DbFirst held = db.first("SELECT id FROM activities_collect WHERE actid = ? AND vyid = ? LIMIT 1", {actid, vyid});
    if (!held.ok) return answer(Value::of({{"result", held.error}, {"status", false}}));
    if (held.row.is_present()) return answer(Value::of({{"result", 0}, {"status", false}}));
    // An unknown edit type on an activity not yet bookmarked ends here with an empty value, and
    // nothing is stored.
    if (edittype != kEditAdd) return Value();
    // The unique (actid, vyid) key settles parallel adds: the one that stores no row lost.
    DbResult added = db.exec(insert_ignore(db.dialect()) + " activities_collect (actid, vyid, status) VALUES (?, ?, 0)",
                             {actid, vyid});
    // No stored row without an error means the key was already taken, so the loser of a parallel
    // add gets the same answer as a repeat.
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
    // A missing activity has its own code, answered before the permission check, which needs the
    // row.
    if (found.row.is_absent()) return Value::of({{"result", kMissingActivity}, {"status", false}});
    Value activity = found.row;
    Value ext = extension_row(db, sid);
    // Nothing about sign-ups, bookmarks or totals is read for a viewer who is not admitted.
    if (!admitted(call, activity, ext)) return permission_denied();

    // Should the viewer have several sign-ups, the one with the lowest id is taken, so repeated
    // reads name the same one.
    DbFirst joined = db.first(
        "SELECT sid FROM activities_join WHERE actid = ? AND joinvyid = ? AND signup = 1 ORDER BY id LIMIT 1",
        {sid, viewer});
    if (!joined.ok) throw std::runtime_error("the sign-up cannot be read: " + joined.error);
    MineFavorite favorite = getminefavorites(db, viewer, sid);
    activity.set("favorites", favorite.favorited);
    // `favoritessid` is present only when `favorites` is true, so clients must test that first.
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
    // The texts are the names the operations are registered under, so they must stay put even if a
    // C++ function is renamed.
    return {{"activities_getlist", activities_getlist},
            {"activities_set", activities_set},
            {"activities_collect", activities_collect},
            {"activities_get", activities_get},
            {"activities_type_getlist", activities_type_getlist}};
}

}  // namespace vy
