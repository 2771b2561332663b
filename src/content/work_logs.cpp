/*
 * Serves the commands on work logs: listing, adding, editing, deleting and opening them, and
 * liking or commenting on them. Each handler reads the acting user and the request fields, settles
 * who may act, writes or reads the `dailylog` row, and then builds its reply. The older handlers
 * also keep referred users and reviews in tables of their own, and both generations save a log's
 * audience only after its row is written. The like and comment counts on a log are recounted from
 * its review rows after a review request, not stepped up or down.
 */
#include "content/work_logs.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "content/list_item.h"
#include "content/work_items.h"
#include "content/work_rewards.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/paging.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/scope.h"
#include "core/lib/tabletext.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

constexpr const char* kModule = "dailylog";
// The `reviewtype` of a like; the recount takes type 1 as a comment.
constexpr int64_t kLike = 0;

// Newer logs carry their app id on the row; older ones only on their plugin rows.
const ItemTable kLogs{.table = "dailylog", .key_column = "logid", .appid_column = "appid"};
const ItemTable kFlatLogs{.table = "dailylog", .key_column = "logid"};

const ListItemShape kLogItem{.cmd = kModule,
                             .caption_column = "logtitle",
                             .itype_column = "logtype",
                             .with_readcount = false,
                             .added = {{"logtoday", "logtoday"}, {"logtodo", "logtodo"}}};

// One list covers the text fields of logs and reviews, so a handler need not say which of them it
// stores.
bool texts_exceed(const Settings& settings, const Value& data) {
    return fields_exceed(settings, data, {"logtitle", "logtoday", "logtodo", "file", "reviewtxt"});
}

// The attachments as stored: a list sent as JSON is kept as its JSON text.
std::string files_of(const Value& field, const char* when_absent) {
    std::string files = field.is_record() ? json_write(field) : request_text(field);
    // The older handlers pass an empty text and the newer ones "[]", so a newer log without
    // attachments still holds a JSON list in its `file` column.
    return files.empty() ? when_absent : files;
}

// `logrefer`: record-notation text holding a sequence of user numbers, at most a page's worth.
std::optional<std::vector<int64_t>> referred_users(const Settings& settings, const Value& field) {
    if (!field.is_text()) return std::nullopt;
    Parsed parsed = tabletext_read(field.as_text());
    if (!parsed.ok() || !parsed.value.is_record() || !parsed.value.is_sequence()) return std::nullopt;
    // The length is tested before any element is read, so an oversized list is refused whole
    // rather than cut.
    if (int64_t(parsed.value.seq_len()) > max_list_rows(settings)) return std::nullopt;
    std::vector<int64_t> users;
    // Sequences count from 1, hence the bounds. A single element that is not an integer voids the
    // whole list, so a log is never stored with only some of its referred users.
    for (size_t i = 1; i <= parsed.value.seq_len(); ++i) {
        const Value& user = parsed.value[int64_t(i)];
        if (!user.is_integer()) return std::nullopt;
        users.push_back(user.as_integer());
    }
    return users;
}

// Recounts a log's likes and comments onto its row in one statement: 0 done, 1 failed.
int64_t totalreview(Database& db, const std::string& logid) {
    // Counting afresh makes a repeated call harmless and corrects a count that had drifted. With
    // three rows of type 0 and two of type 1, all with `istatus` 0, the log gets `praisecount` 3
    // and `reviewcount` 2; a row of another type or status counts towards neither.
    DbResult counted = db.exec(
        "UPDATE dailylog SET "
        "praisecount = (SELECT COUNT(*) FROM dailylog_review r WHERE r.logid = ? AND r.istatus = 0 AND r.reviewtype = 0), "
        "reviewcount = (SELECT COUNT(*) FROM dailylog_review r WHERE r.logid = ? AND r.istatus = 0 AND r.reviewtype = 1) "
        "WHERE logid = ?",
        {logid, logid, logid});
    return counted.ok ? 0 : 1;
}

// ---- The older handlers: flat scope fields, "dailylog" the default app ----

SqlFragment own_or_others(const Value& data, int64_t viewer) {
    // `type` 0 picks the viewer's own logs and any other number everyone else's. Audience is not
    // considered here; the caller joins this with the list filter that does that. A `logtype` of 0
    // leaves all categories in.
    SqlFragment where{numint(data["type"]) == 0 ? "a.vyid = ?" : "a.vyid <> ?", {viewer}};
    if (int64_t logtype = numint(data["logtype"]); logtype != 0) {
        where.sql += " AND a.logtype = ?";
        where.params.emplace_back(logtype);
    }
    return where;
}

// Reads one page of rows, then adds what the row itself lacks: the writer's name, the extension
// record and, in lists of others' logs, a `minezan` of 0. An empty `appid` falls back to the
// module's own name.
Value dailylog_getlist(Call& call) {
    const Value& data = call.data;
    Database& db = call.node.db;
    ListPage page = read_list_page(call.node.settings, data, 0);
    std::string appid = request_text(data["appid"]);
    if (appid.empty()) appid = kModule;
    int64_t viewer = numint(acting_user(call, "vyid"));
    ItemPage rows = read_item_page(
        db, {kFlatLogs, flat_list_filter(db, viewer, data, appid, kFlatLogs.key_column), own_or_others(data, viewer)},
        page);
    // Writers and log ids are gathered first so that names and extension rows are each fetched
    // with one call for the page instead of one per row.
    std::vector<int64_t> writers;
    std::vector<Value> ids;
    for (const Value& row : rows.rows) {
        writers.push_back(numint(row["vyid"]));
        ids.push_back(row["logid"]);
    }
    std::map<int64_t, Value> names = getvyidinfos(db, writers);
    std::map<std::string, Value> extensions = extension_rows(db, ids);
    bool others = numint(data["type"]) != 0;
    for (Value& row : rows.rows) {
        // Looking up an unknown writer in the map yields an absent value, so that row simply goes
        // without a name.
        if (Value name = names[numint(row["vyid"])]["svyname"]; name.is_present()) row.set("svyname", name);
        if (others) row.set("minezan", 0);
        if (auto extension = extensions.find(request_text(row["logid"])); extension != extensions.end())
            row.set("ext", extension->second);
    }
    // `total` carries a number of pages here, while the newer list reply is given the number of
    // records.
    return Value::of({{"loglist", row_list(rows.rows)},
                      {"page", page.page},
                      {"pagesize", page.pagesize},
                      {"total", page_count(rows.recordcount, page.pagesize)}});
}

// A new log with its referred users, all or nothing. The statement's error when it fails.
std::optional<std::string> add_flat_log(Database& db, const std::string& id, int64_t writer,
                                        const std::vector<int64_t>& referred, const Value& data) {
    // One timestamp serves the log and all its referral rows, so they carry the same moment.
    std::string now = now_text();
    std::vector<Statement> steps;
    for (int64_t user : referred)
        steps.push_back({"INSERT INTO dailylog_refer (logid, logrefid, tovyid, status, editdate) VALUES (?, ?, ?, 0, ?)",
                         {id, uuid(), user, now}});
    steps.push_back({"INSERT INTO dailylog (logid, orgid, vyid, logtype, logtoday, logtodo, createdate, status, file, "
                     "praisecount, reviewcount) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, 0, 0)",
                     {id, numint(data["orgid"]), writer, numint(data["logtype"]), request_text(data["logtoday"]),
                      request_text(data["logtodo"]), now, files_of(data["file"], "")}});
    // The referral rows and the log go in as one transaction; if any statement fails, none of them
    // stays and the caller gets the error text.
    TransactionResult done = db.transaction(steps);
    if (!done.committed) return done.error;
    return std::nullopt;
}

// Adds, changes or deletes a log according to `edittype`, then saves its audience. For an existing
// log the permission check comes before any write. An `edittype` that is neither add, delete nor
// change passes that check and then rewrites only the audience, leaving the log row as it was.
Value dailylog_set(Call& call) {
    const Value& data = call.data;
    Database& db = call.node.db;
    FlatScope scope = read_flat_scope(data, kModule, caller_is_admin(call));
    int64_t user = numint(acting_user(call, "vyid"));
    std::string id = request_text(data["logid"]);
    // The reply starts out as a success; the branches overwrite `result` and `status` when a
    // statement fails.
    Value reply = Value::of({{"result", 0}, {"status", true}, {"logid", id}, {"edittype", scope.edittype}});

    // The user is the writer only of a new log. For an existing one the writer is taken from the
    // row below, so when administrator 7 changes a log of user 42, the audience is still saved for
    // 42.
    int64_t writer = user;
    if (scope.edittype == kEditAdd) {
        std::optional<std::vector<int64_t>> referred = referred_users(call.node.settings, data["logrefer"]);
        // Thrown before anything is written, so a bad referral list leaves no log behind. Only
        // adding reads this field.
        if (!referred) throw std::invalid_argument("logrefer is not a sequence of user numbers");
        if (texts_exceed(call.node.settings, data)) return text_too_long();
        // A new log gets a fresh id, and a `logid` sent with the request is ignored; the reply was
        // built with the sent one, so it is set again.
        id = uuid();
        reply.set("logid", id);
        if (std::optional<std::string> error = add_flat_log(db, id, writer, *referred, data))
            return reply.set("result", *error).set("status", false);
    } else {
        // The row comes back only if this user may change it under this app. An absent row may
        // mean a missing log or a forbidden one, and both get the same refusal.
        Value row = changeable_item(call.node.db, kFlatLogs, id, scope.appid, user, caller_is_admin(call));
        if (row.is_absent()) return permission_denied();
        writer = numint(row["vyid"]);
        if (scope.edittype == kEditDelete) {
            // Returns at once, so no audience is saved for a log that has just been deleted.
            Value deleted = delete_item(db, kFlatLogs, id, {.comments = false, .extension = false});
            return reply.set("result", deleted["result"]).set("status", deleted["status"]);
        }
        if (texts_exceed(call.node.settings, data)) return text_too_long();
        if (scope.edittype == kEditChange) {
            // `status` goes from the 0 of a new log to 1, and `editdate` is set while `createdate`
            // and the writer stay as they were.
            DbResult edited = db.exec(
                "UPDATE dailylog SET logtype = ?, logtoday = ?, logtodo = ?, editdate = ?, status = 1, file = ? "
                "WHERE logid = ?",
                {numint(data["logtype"]), request_text(data["logtoday"]), request_text(data["logtodo"]), now_text(),
                 files_of(data["file"], ""), id});
            if (!edited.ok) return reply.set("result", edited.error).set("status", false);
        }
    }
    // These codes go into the reply beside `result`, which speaks for the log row alone.
    Value codes = save_flat_scope(db, scope, writer, id);
    for (const char* code : {"constraint", "release", "examine"}) reply.set(code, codes[code]);
    return reply;
}

// A like taken back when the reviewer has one, else written; the test and the write hold the
// log's row, so one reviewer's likes of a log never race. {result, status}.
Value toggle_like(Database& db, const std::string& logid, int64_t reviewer, const Value& data) {
    // The id is made before the transaction because the last statement needs it to tell the like
    // just written from earlier ones.
    std::string id = uuid();
    // Some MySQL servers reject a SELECT that has WHERE but no FROM; DUAL is MySQL's dummy table
    // for that case.
    std::string no_table = db.is_mysql() ? " FROM DUAL" : "";
    // The first statement changes nothing and is there to take the row. Without an earlier like,
    // the insert writes one row and the delete, which spares the new id, removes none. With an
    // earlier like, the insert writes none and the delete removes the old one. The order matters:
    // deleting first would clear the old like and the insert would then write a new one, so a like
    // could never be taken back.
    TransactionResult done = db.transaction({
        {"UPDATE dailylog SET status = status WHERE logid = ?", {logid}},
        {"INSERT INTO dailylog_review (logreviewid, logid, reviewtype, reviewtxt, reviewvyid, createdate, istatus, "
         "parentreviewid) SELECT ?, ?, 0, ?, ?, ?, 0, ?" +
             no_table +
             " WHERE NOT EXISTS (SELECT 1 FROM dailylog_review r WHERE r.logid = ? AND r.reviewtype = 0 AND "
             "r.reviewvyid = ?)",
         {id, logid, request_text(data["reviewtxt"]), reviewer, now_text(), request_text(data["parentreviewid"]), logid,
          reviewer}},
        {"DELETE FROM dailylog_review WHERE logid = ? AND reviewtype = 0 AND reviewvyid = ? AND logreviewid <> ?",
         {logid, reviewer, id}},
    });
    if (!done.committed) return Value::of({{"result", done.error}, {"status", false}});
    // The results stand in statement order: 0 the touch, 1 the insert, 2 the delete. `result` is
    // thus 1 both when a like is written and when a single one is taken back, so it does not tell
    // the two apart.
    int64_t inserted = done.results[1].count;
    return Value::of({{"result", inserted == 1 ? inserted : done.results[2].count}, {"status", true}});
}

// Deletes a review, toggles a like or adds a comment, then recounts the log. Any `edittype` other
// than delete leads to a write, and `reviewtype` decides which kind.
Value dailylog_review_set(Call& call) {
    const Value& data = call.data;
    Database& db = call.node.db;
    int64_t edittype = numint(data["edittype"], -1);
    int64_t reviewtype = numint(data["reviewtype"]);
    int64_t reviewer = numint(acting_user(call, "reviewvyid"));
    std::string logid = request_text(data["logid"]);
    Value outcome;
    if (edittype == kEditDelete) {
        std::string reviewid = request_text(data["logreviewid"]);
        // The review is read first for two reasons: its reviewer decides who may delete it, and
        // its log id is gone once the row is deleted. When no such review exists the delete
        // matches nothing, and the recount uses the log id from the request.
        Value review = first_row_or_throw(
            db, "SELECT reviewvyid, logid FROM dailylog_review WHERE logreviewid = ? LIMIT 1", {reviewid});
        if (review.is_present() && !caller_is_admin(call) && numint(review["reviewvyid"]) != reviewer)
            return permission_denied();
        if (review.is_present()) logid = request_text(review["logid"]);  // the deleted review's own log is recounted
        outcome = statement_reply(db.exec("DELETE FROM dailylog_review WHERE logreviewid = ?", {reviewid}));
    } else if (first_row_or_throw(db, "SELECT logid FROM dailylog WHERE logid = ? LIMIT 1", {logid}).is_absent()) {
        return Value::of({{"result", -1}, {"status", false}, {"msg", "no such log"}, {"logid", logid}});
    } else if (reviewtype == kLike) {
        outcome = toggle_like(db, logid, reviewer, data);
    } else {
        if (texts_exceed(call.node.settings, data)) return text_too_long();
        outcome = statement_reply(
            db.exec("INSERT INTO dailylog_review (logreviewid, logid, reviewtype, reviewtxt, reviewvyid, createdate, "
                    "istatus, parentreviewid) VALUES (?, ?, ?, ?, ?, ?, 0, ?)",
                    {uuid(), logid, reviewtype, request_text(data["reviewtxt"]), reviewer, now_text(),
                     request_text(data["parentreviewid"])}));
    }
    // The recount runs while the reply is being built, after the write, so it sees the change. Its
    // 0 or 1 goes into `totalstatus`, apart from the outcome of the write itself.
    return Value::of({{"result", outcome["result"]},
                      {"status", outcome["status"]},
                      {"logid", logid},
                      {"edittype", edittype},
                      {"totalstatus", totalreview(db, logid)},
                      {"reviewtype", reviewtype}});
}

// The app a log's audience lives under: its own, else that of its audience rows.
std::string app_of_log(Database& db, const Value& log) {
    // A newer log answers from its own row without a further query. For an older one, any one of
    // its audience rows is enough to name the app.
    std::string appid = request_text(log["appid"]);
    if (!appid.empty()) return appid;
    Value audience =
        first_row_or_throw(db, "SELECT appid FROM plugin_constraint WHERE dappuuid = ? LIMIT 1", {log["logid"]});
    return request_text(audience["appid"]);
}

Value dailylog_get(Call& call) {
    Database& db = call.node.db;
    Value log = first_row_or_throw(db,
                                   "SELECT d.*, (SELECT u.svyname FROM userreg u WHERE u.vyid = d.vyid LIMIT 1) AS "
                                   "svyname FROM dailylog d WHERE d.logid = ? LIMIT 1",
                                   {request_text(call.data["logid"])});
    // Read out now because the log is moved into the reply at the end, where the writer is still
    // needed for `userinfo`.
    int64_t writer = numint(log["vyid"]);
    // The absence test must come first: it keeps the app lookup and the audience check from
    // running on a missing row. A missing log and one the viewer is not admitted to raise the same
    // error, so the reply does not reveal that a log exists.
    if (log.is_absent() || !audience_admits(call, numint(acting_user(call, "vyid")), writer, app_of_log(db, log),
                                            log["logid"].as_text()))
        throw std::invalid_argument("no such log");
    return Value::of({{"loginfo", std::move(log)}, {"userinfo", getvyidinfo(db, writer)}});
}

// ---- The newer handlers: type-3 requests answered with list items ----

Value log_items(Database& db, const ListContext& context, const std::vector<Value>& rows) {
    // Binds this module's table and item shape to the signature `work_item_list` expects; that is
    // a plain function pointer, which cannot carry them itself.
    return fill_list_items(db, kLogs, kLogItem, context, rows);
}

Value dailylog_getlist_mod(Call& call) { return work_item_list(call, kLogs, "logtype", log_items); }

// Writes the log, pays the day's reward if it is due, then saves the audience. The reward must
// follow the insert because it counts the writer's logs of the day and expects to find exactly
// this one.
Value dailylog_new_mod(Call& call) {
    const Value& data = call.data;
    const Value& permissions = require_permissions(data);
    Database& db = call.node.db;
    int64_t writer = numint(acting_user(call, "vyid"));
    if (writer == 0) return refusal_code(-1);
    if (texts_exceed(call.node.settings, data)) return text_too_long();
    std::string id = vycuuid();
    // The same text goes into `createdate` and to the reward, so a log written around midnight is
    // counted on the day its row shows.
    std::string now = now_text();
    DbResult added = db.exec(
        "INSERT INTO dailylog (logid, vyid, logtype, logtoday, logtodo, createdate, status, file, appid, logtitle, "
        "praisecount, reviewcount) VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, 0, 0)",
        {id, writer, numint(data["logtype"]), request_text(data["logtoday"]), request_text(data["logtodo"]), now,
         files_of(data["file"], "[]"), request_text(permissions["appid"]), request_text(data["logtitle"])});
    // A failed insert ends here, before any reward is paid or audience saved for a log that is not
    // there.
    if (!added.ok) return work_write_failure(added.error, "logid", id);
    reward_first_of_day(call.node, kLogReward, writer, id, now);
    Value constraints = save_protocol3_scope(db, id, writer, permissions, data["constraints"], caller_is_admin(call));
    return Value::of({{"result", 0}, {"status", true}, {"sid", id}, {"constraints", std::move(constraints)}});
}

// Rewrites the log's fields and its audience. The row fetched by the permission check also
// supplies the writer, so an administrator's edit saves the audience for the log's writer and not
// for the administrator.
Value dailylog_edit_mod(Call& call) {
    const Value& data = call.data;
    const Value& permissions = require_permissions(data);
    Database& db = call.node.db;
    int64_t user = numint(acting_user(call, "vyid"));
    std::string id = request_text(data["sid"]);
    if (user == 0) return refusal_code(-1);
    Value row = changeable_item(call.node.db, kLogs, id, request_text(permissions["appid"]), user, caller_is_admin(call));
    if (row.is_absent()) return permission_denied();
    if (texts_exceed(call.node.settings, data)) return text_too_long();
    DbResult edited = db.exec(
        "UPDATE dailylog SET logtype = ?, logtoday = ?, logtodo = ?, editdate = ?, status = 1, file = ?, logtitle = ? "
        "WHERE logid = ?",
        {numint(data["logtype"]), request_text(data["logtoday"]), request_text(data["logtodo"]), now_text(),
         files_of(data["file"], "[]"), request_text(data["logtitle"]), id});
    if (!edited.ok) return work_write_failure(edited.error, "logid", id);
    Value constraints =
        save_protocol3_scope(db, id, numint(row["vyid"]), permissions, data["constraints"], caller_is_admin(call));
    return Value::of({{"result", 0}, {"status", true}, {"sid", id}, {"constraints", std::move(constraints)}});
}

// Opens one log as a detail reply. The codes separate what is lacking: -1 the viewer, -2 the app
// id, -4 the log id, while -3 stands both for a log not found and for one the viewer may not open.
Value dailylog_info_mod(Call& call) {
    const Value& data = call.data;
    const Value& permissions = require_permissions(data);
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    std::string appid = request_text(permissions["appid"]);
    std::string id = request_text(data["sid"]);
    if (viewer == 0) return refusal_code(-1);
    if (appid.empty()) return refusal_code(-2);
    if (id.empty()) return refusal_code(-4);
    // The app id must match the row's, so a log of another app, or an older one without an app id
    // on its row, is not found here.
    Value log = first_row_or_throw(db, "SELECT * FROM dailylog WHERE logid = ? AND appid = ? LIMIT 1", {id, appid});
    if (log.is_absent() || !audience_admits(call, viewer, numint(log["vyid"]), appid, id)) return refusal_code(-3);
    ListContext context{
        .viewer = viewer, .moduleid = request_text(data["modid"]), .appid = appid, .one_item = true};
    // The single log is filled as a list of one, and its item is at index 1 because sequences
    // count from 1.
    return glist_detail(fill_list_items(db, kLogs, kLogItem, context, {log})[int64_t(1)]);
}

Value dailylog_del_mod(Call& call) {
    Database& db = call.node.db;
    std::string id = request_text(call.data["sid"]);
    if (id.empty()) return refusal_code(-4);
    Value log = first_row_or_throw(db, "SELECT vyid FROM dailylog WHERE logid = ? LIMIT 1", {id});
    // The absence test comes first, and a missing log gets the same refusal as someone else's.
    if (log.is_absent() || (!caller_is_admin(call) && numint(log["vyid"]) != numint(acting_user(call, "vyid"))))
        return permission_denied();
    Value deleted = delete_item(db, kLogs, id);
    return Value::of({{"sid", id}, {"result", deleted["result"]}, {"status", deleted["status"]}});
}

}  // namespace

// The keys are the command names of the module; those ending in `_mod` are the newer handlers. A
// handler not listed here cannot be reached, since all of them are local to this file.
FunctionTable work_log_functions() {
    return {{"dailylog_getlist", dailylog_getlist},       {"dailylog_set", dailylog_set},
            {"dailylog_review_set", dailylog_review_set}, {"dailylog_get", dailylog_get},
            {"dailylog_getlist_mod", dailylog_getlist_mod}, {"dailylog_new_mod", dailylog_new_mod},
            {"dailylog_edit_mod", dailylog_edit_mod},     {"dailylog_info_mod", dailylog_info_mod},
            {"dailylog_del_mod", dailylog_del_mod}};
}

}  // namespace vy
