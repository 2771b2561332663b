/*
 * Serves the posts of the "dynamic" table: lists, writes and deletes them, lists their categories
 * and counts what is new for a user. Listing and saving go through the shared item steps, steered
 * by kMoments for the table and kMomentItem for the reply's fields. Both demand `permissions` and
 * take the app id from it, whereas the activity counts read `appid` from the request itself. A
 * save makes its checks before it writes the row, and stores the plugin rows after it. The counts
 * are limited by the viewer's newest time in plugin_lastreadtime.
 */
#include "content/moments.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "content/list_item.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/paging.h"
#include "core/lib/request_fields.h"
#include "core/lib/scope.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

constexpr int64_t kDefaultPageSize = 10;
// Values of plugin_comments.itype: likes and comments share that table, and fill_list_items looks
// for the viewer's likes under the same 0.
constexpr int64_t kLike = 0;
constexpr int64_t kComment = 1;

const ItemTable kMoments{
    .table = "dynamic", .key_column = "sid", .appid_column = "appid", .author_column = "createvyid"};

const ListItemShape kMomentItem{.cmd = "dynamic",
                                .creator_column = "createvyid",
                                .publisher_from_release = true,
                                .caption_column = "content",
                                .abstract_column = "content",
                                .itype_column = "dynamictype",
                                .added = {{"files", "files"}}};


// Condition and values are appended together, so the nth placeholder gets the nth value. After the
// app id, type 2 with item x and a keyword add a.type, a.item and a.content in that order, bound
// as 2, x and the pattern.
void narrow(SqlFragment& where, const std::string& condition, std::vector<Value> params) {
    where.sql += (where.sql.empty() ? "" : " AND ") + condition;
    where.params.insert(where.params.end(), std::make_move_iterator(params.begin()),
                        std::make_move_iterator(params.end()));
}

// Writes the moment's row for an add or an edit; the -6 refusal when the statement fails.
std::optional<Value> write_moment(Database& db, int64_t operid, const std::string& sid, const std::string& appid,
                                  int64_t author, const Value& d, const std::string& files) {
    std::string content = request_text(d["content"]);
    int64_t type = numint(d["type"], 0);
    std::string item = request_text(d["item"]);
    int64_t category = numint(d["dynamictype"], 0);
    DbResult written;
    // Only the add stores app id, author and creation date. The update leaves them out, so an
    // administrator's edit changes neither the owner nor the place in the newest-first order.
    if (operid == kEditAdd)
        written = db.exec(
            "INSERT INTO dynamic (sid, appid, type, item, content, files, createdate, createvyid, dynamictype) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {sid, appid, type, item, content, files, now_text(), author, category});
    else if (operid == kEditChange)
        written =
            db.exec("UPDATE dynamic SET type = ?, item = ?, content = ?, files = ?, dynamictype = ? WHERE sid = ?",
                    {type, item, content, files, category, sid});
    else return std::nullopt;  // another edit type writes the scope only
    if (!written.ok) return refusal_code(-6).set("msg", written.error);
    return std::nullopt;
}

// The first column of the first row of a count; 0 when the statement fails.
int64_t count_or_zero(Database& db, const std::string& sql, const std::vector<Value>& params) {
    DbResult counted = db.exec(sql, params);
    // A failed statement and an empty result both read as 0, so one failed count does not cost the
    // caller the others.
    if (!counted.ok || counted.rows.empty() || counted.rows.front().empty()) return 0;
    return numint(counted.rows.front().front());
}

}  // namespace

Value dynamic_getlist(Call& call) {
    const Value& d = call.data;
    const Value& permissions = require_permissions(d);
    Database& db = call.node.db;
    std::string appid = request_text(permissions["appid"]);
    int64_t viewer = numint(acting_user(call, "vyid"));
    int64_t type = numint(d["type"], 0);
    std::string item = request_text(d["item"]);
    // Type and item are matched as a pair below, so a type without an item is refused. With type 0
    // neither is tested.
    if (type > 0 && item.empty()) return refusal_code(-2);
    ListPage page = read_list_page(call.node.settings, d, kDefaultPageSize);
    std::string keyword = request_text(d["keyword"]);
    if (exceeds(keyword, search_text_limit(call.node.settings))) return text_too_long();

    // Unindexed, so that SQLite drives the list from the viewer's visible items.
    SqlFragment where{"+a.appid = ?", {appid}};
    if (type > 0) narrow(where, "a.type = ? AND a.item = ?", {type, item});
    if (!keyword.empty()) narrow(where, "a.content LIKE ? ESCAPE '!'", {contains_pattern(keyword)});
    std::string sid = request_text(d["sid"]);
    if (!sid.empty()) narrow(where, "a.sid = ?", {sid});
    int64_t category = numint(d["glisttype"], 0);
    if (category > 0) narrow(where, "a.dynamictype = ?", {category});

    // The audience filter is part of the statement, so the count and the page numbers cover only
    // what the viewer may see.
    ItemPage rows = read_item_page(
        db,
        {.items = kMoments,
         .restriction = protocol3_list_filter(db, viewer, permissions, d["constraints"], kMoments.key_column),
         .where = std::move(where)},
        page);
    ListContext context{
        .viewer = viewer, .moduleid = request_text(permissions["modid"]), .appid = appid, .one_item = !sid.empty()};
    Value glist = fill_list_items(db, kMoments, kMomentItem, context, rows.rows);
    Value reply = Value::of({{"result", 1}, {"status", true}, {"glist", std::move(glist)}});
    // A one-item reply carries no paging fields. In the list reply `total` is in pages and
    // `record.ct` in moments.
    if (!sid.empty()) return reply;
    return reply.set("page", page.page)
        .set("pagesize", page.pagesize)
        .set("total", page_count(rows.recordcount, page.pagesize))
        .set("record", Value::of({{"ct", rows.recordcount}}));
}

Value dynamic_set(Call& call) {
    const Value& d = call.data;
    const Value& permissions = require_permissions(d);
    Database& db = call.node.db;
    std::string appid = request_text(permissions["appid"]);
    int64_t operid = numint(permissions["operid"], kEditAdd);
    int64_t user = numint(acting_user(call, "vyid"));
    bool admin = caller_is_admin(call);
    std::string sid = request_text(d["sid"]);

    // Settled before the test for an empty app id: changeable_item finds nothing under an empty
    // one, so such a delete gets the permission refusal, not -1.
    if (operid == kEditDelete) {
        if (changeable_item(db, kMoments, sid, appid, user, admin).is_absent()) return permission_denied();
        return delete_item(db, kMoments, sid).set("sid", sid).set("edittype", operid);
    }
    if (appid.empty()) return refusal_code(-1);
    std::optional<int64_t> saved_as = saving_author(db, kMoments, operid, sid, appid, user, admin);
    if (!saved_as) return permission_denied();
    int64_t author = *saved_as;
    const Value& files = d["files"];
    // Either text or files will do; files that are absent or an empty text count as none.
    if (request_text(d["content"]).empty() && (files.is_absent() || (files.is_text() && files.as_text().empty())))
        return refusal_code(-4);
    if (numint(d["dynamictype"], 0) == 0) return refusal_code(-5);
    int64_t limit = message_text_limit(call.node.settings);
    if (exceeds(d["content"], limit) || exceeds(files, limit)) return text_too_long();

    // A sid sent with an add is replaced by a new one, so an add does not land on an existing
    // moment.
    if (operid == kEditAdd) sid = vycuuid();
    // Absent files are stored as the JSON of an empty text, so the column gets JSON in either
    // case.
    std::string files_text = json_write(files.is_present() ? files : Value(""));
    if (std::optional<Value> failed = write_moment(db, operid, sid, appid, author, d, files_text)) return *failed;
    // Saved under the author, not the acting user, so an administrator's edit leaves the audience
    // with its owner. The step's codes are passed on in `constraints`; `result` stays 0 whatever
    // they say.
    Value constraints = save_protocol3_scope(db, sid, author, permissions, d["constraints"], admin);
    return Value::of(
        {{"result", 0}, {"status", true}, {"sid", sid}, {"edittype", operid}, {"constraints", std::move(constraints)}});
}

Value dynamic_getdynamiclist(Call& call) {
    std::vector<Value> rows = call.node.db.rowsa("SELECT * FROM dynamictype ORDER BY iorder, id");
    int64_t total = static_cast<int64_t>(rows.size());
    return Value::of({{"dynamiclist", row_list(rows)}, {"total", total}});
}

Value dynamic_getdynamicaction(Call& call) {
    Database& db = call.node.db;
    std::string appid = request_text(call.data["appid"]);
    if (appid.empty()) return refusal_code(-1);
    int64_t viewer = numint(acting_user(call, "vyid"));

    // MAX yields a row even when nothing matches, with a null time. `since` is then absent, and
    // the counts below have no lower time limit.
    Value since = first_row_or_throw(
        db, "SELECT MAX(lastreadtime) AS lastreadtime FROM plugin_lastreadtime WHERE vyid = ? AND appid = ?",
        {viewer, appid})["lastreadtime"];
    // Returns the condition and pushes its value in one step. It has to be called last, once the
    // values for the placeholders already in the text are in `params`; without `since` it adds
    // neither.
    auto after = [&](const std::string& column, std::vector<Value>& params) {
        if (since.is_absent()) return std::string();
        params.push_back(since);
        return " AND " + column + " > ?";
    };

    int64_t dycount = 0;
    try {
        SqlFragment visible = getconstraintsql(db, viewer, appid);
        std::vector<Value> params = visible.params;
        params.emplace_back(appid);
        std::string sql = "SELECT COUNT(*) FROM dynamic a JOIN (" + visible.sql +
                          ") vyvisible ON vyvisible.dappuuid = a.sid WHERE +a.appid = ?";
        sql += after("a.lastreadtime", params);
        dycount = count_or_zero(db, sql, params);
    } catch (const std::runtime_error&) {
        // The viewer's codes could not be read: the count stays 0, as for a failed count.
    }
    auto on_own_moments = [&](int64_t itype) {
        std::vector<Value> params{appid, viewer, itype};
        std::string sql =
            "SELECT COUNT(*) FROM plugin_comments c JOIN dynamic d ON d.sid = c.dappuuid "
            "WHERE d.appid = ? AND d.createvyid = ? AND c.itype = ?";
        sql += after("c.createdate", params);
        return count_or_zero(db, sql, params);
    };
    // The viewer comes first here and the app id second, as the inner query has them. That query
    // collects the viewer's own entries, and the outer one counts those that point to them through
    // `parentid`.
    std::vector<Value> params{viewer, appid};
    std::string answers =
        "SELECT COUNT(*) FROM plugin_comments c WHERE c.parentid IN "
        "(SELECT m.sid FROM plugin_comments m WHERE m.vyid = ? AND m.dappid = ?)";
    answers += after("c.createdate", params);
    return Value::of({{"dycount", dycount},
                      {"dyzan", on_own_moments(kLike)},
                      {"dypl", on_own_moments(kComment)},
                      {"dyplmine", count_or_zero(db, answers, params)}});
}

Value dynamic_setdynamiclastreadtime(Call& call) {
    std::string sid = request_text(call.data["sid"]);
    if (sid.empty()) return refusal_code(-1);
    DbResult stamped = call.node.db.exec("UPDATE dynamic SET lastreadtime = ? WHERE sid = ?", {now_text(), sid});
    if (!stamped.ok) return Value::of({{"result", stamped.error}, {"status", false}});
    // The update succeeds even when no row has that sid, so the row count is what reveals an
    // unknown moment.
    if (stamped.count == 0) return refusal_code(-2);
    return Value::of({{"result", 1}, {"status", true}});
}

FunctionTable moment_functions() {
    return {{"dynamic_getlist", dynamic_getlist},
            {"dynamic_set", dynamic_set},
            {"dynamic_getdynamiclist", dynamic_getdynamiclist},
            {"dynamic_getdynamicaction", dynamic_getdynamicaction},
            {"dynamic_setdynamiclastreadtime", dynamic_setdynamiclastreadtime}};
}

}  // namespace vy
