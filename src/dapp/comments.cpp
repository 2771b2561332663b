#include "dapp/comments.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/named_lock.h"
#include "core/lib/paging.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"

namespace vy {

namespace {

enum Kind : int64_t { kLike = 0, kComment = 1, kUpVote = 2, kDownVote = 3 };
constexpr int64_t kDelete = 2;
constexpr int64_t kNoEdit = -1;
constexpr int64_t kDefaultPageSize = 10;
// How long a toggle waits for another toggle of the same user on the same item or comment.
constexpr int64_t kToggleLockSeconds = 10;

struct Reaction {
    std::string sid, dappid, dappuuid, stext, parentid;
    int64_t itype = kLike;
    int64_t vyid = 0;
    int64_t edittype = kNoEdit;
};

Reaction read_reaction(const Call& call) {
    const Value& d = call.data;
    return {request_text(d["sid"]),
            request_text(d["dappid"]),
            request_text(d["dappuuid"]),
            request_text(d["stext"]),
            request_text(d["parentid"]),
            numint(d["itype"]),
            numint(acting_user(call, "vyid")),
            numint(d["edittype"], kNoEdit)};
}

// A statement's outcome as replies carry it: the rows it wrote, or the database's error text.
Value outcome_of(const DbResult& result) { return result.ok ? Value(result.count) : Value(result.error); }

DbResult failed(std::string error) {
    DbResult result;
    result.error = std::move(error);
    return result;
}

int64_t count_of(Database& db, std::string_view sql, const std::vector<Value>& params) {
    return numint(db.rowsa(sql, params).front()["n"]);
}

DbResult insert_reaction(Database& db, const Reaction& r, HeldConnection* held = nullptr) {
    return db.exec(
        "INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, stext, vyid, createdate, status, "
        "parentid) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?)",
        {uuid(), r.dappid, r.dappuuid, r.itype, r.stext, r.vyid, now_text(), r.parentid}, held);
}

// A second like withdraws the first (every like of the user on the item).
DbResult toggle_like(Database& db, const Reaction& r, HeldConnection* held) {
    DbFirst mine = db.first("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ? AND itype = ? AND vyid = ?",
                            {r.dappuuid, kLike, r.vyid}, held);
    if (!mine.ok) return failed(mine.error);
    if (numint(mine.row["n"]) > 0)
        return db.exec("DELETE FROM plugin_comments WHERE dappuuid = ? AND itype = ? AND vyid = ?",
                       {r.dappuuid, kLike, r.vyid}, held);
    return insert_reaction(db, r, held);
}

// The same vote again withdraws it; the other vote replaces it.
DbResult toggle_vote(Database& db, const Reaction& r, HeldConnection* held) {
    DbFirst same = db.first("SELECT COUNT(*) AS n FROM plugin_comments WHERE parentid = ? AND itype = ? AND vyid = ?",
                            {r.parentid, r.itype, r.vyid}, held);
    if (!same.ok) return failed(same.error);
    DbResult withdrawn = db.exec("DELETE FROM plugin_comments WHERE parentid = ? AND itype IN (?, ?) AND vyid = ?",
                                 {r.parentid, kUpVote, kDownVote, r.vyid}, held);
    if (!withdrawn.ok || numint(same.row["n"]) > 0) return withdrawn;
    return insert_reaction(db, r, held);
}

Value changed_reply(const Reaction& r, const Value& result, bool status, const Value& reviewresult) {
    return Value::of({{"result", result},
                      {"status", status},
                      {"sid", r.sid},
                      {"edittype", r.edittype},
                      {"dappid", r.dappid},
                      {"dappuuid", r.dappuuid},
                      {"reviewresult", reviewresult}});
}

// A lock per user and what the toggle is on, named short enough for MariaDB's named locks.
std::string toggle_lock_name(const Reaction& r) {
    bool like = r.itype == kLike;
    std::string target = like ? r.dappuuid : r.parentid;
    return std::string(like ? "cl." : "cv.") + md5_hex(std::to_string(r.vyid) + "/" + target).substr(0, 24);
}

// MariaDB: the toggle is one step under the user's lock, statement by statement, so that
// toggles of different users never meet in index gap locks; the recount is a step of its own
// per item.
Value toggled_under_lock(Database& db, const Reaction& r) {
    DbResult last;
    {
        NamedLock lock(db, toggle_lock_name(r), kToggleLockSeconds);
        if (!lock.locked()) return changed_reply(r, lock.error(), false, Value());
        last = r.itype == kLike ? toggle_like(db, r, lock.connection()) : toggle_vote(db, r, lock.connection());
    }
    if (!last.ok) return changed_reply(r, last.error, false, Value());
    return changed_reply(r, last.count, true, setcommentscount(db, r.dappid, r.dappuuid));
}

// The toggle as two statements that decide by the rows they find: the new reaction inserted
// unless the user already has the same one, then the user's other reactions of the kind
// deleted (the like withdrawn, the vote withdrawn or replaced).
std::vector<Statement> toggle_statements(const Reaction& r, const std::string& sid) {
    const bool like = r.itype == kLike;
    std::vector<Value> inserted{sid, r.dappid, r.dappuuid, r.itype, r.stext, r.vyid, now_text(), r.parentid};
    for (const Value& v : {Value(like ? r.dappuuid : r.parentid), Value(r.itype), Value(r.vyid)}) inserted.push_back(v);
    Statement insert{std::string("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, stext, vyid, createdate, "
                                 "status, parentid) SELECT ?, ?, ?, ?, ?, ?, ?, 0, ? WHERE NOT EXISTS (SELECT 1 FROM "
                                 "plugin_comments WHERE ") +
                         (like ? "dappuuid" : "parentid") + " = ? AND itype = ? AND vyid = ?)",
                     inserted};
    Statement others = like ? Statement{"DELETE FROM plugin_comments WHERE dappuuid = ? AND itype = ? AND vyid = ? "
                                        "AND sid <> ?",
                                        {r.dappuuid, kLike, r.vyid, sid}}
                            : Statement{"DELETE FROM plugin_comments WHERE parentid = ? AND itype IN (?, ?) AND vyid = ? "
                                        "AND sid <> ?",
                                        {r.parentid, kUpVote, kDownVote, r.vyid, sid}};
    return {insert, others};
}

// SQLite: one writer runs every transaction in turn, so the toggle and the recount as one
// transaction are one step without a lock.
Value toggled_in_transaction(Database& db, const Reaction& r) {
    std::vector<Statement> steps = toggle_statements(r, uuid());
    for (Statement& step : sqlite_commentscount_statements(r.dappid, r.dappuuid)) steps.push_back(std::move(step));
    TransactionResult step = db.transaction(steps);
    if (!step.committed) return changed_reply(r, step.error, false, Value());
    const int64_t inserted = step.results[0].count, deleted = step.results[1].count;
    return changed_reply(r, inserted > 0 ? inserted : deleted, true, step.results.back().count > 0 ? 1 : -5);
}

Value commented(Database& db, const Reaction& r) {
    DbResult inserted = insert_reaction(db, r);
    return changed_reply(r, outcome_of(inserted), inserted.ok, setcommentscount(db, r.dappid, r.dappuuid));
}

// Deletes the reaction when it is the acting user's (any for administrators), then recounts
// the item it was on.
Value deleted(Call& call, const Reaction& r) {
    Database& db = call.node.db;
    Value stored = first_row_or_throw(db, "SELECT vyid, dappid, dappuuid FROM plugin_comments WHERE sid = ? LIMIT 1", {r.sid});
    bool admin = caller_is_admin(call);
    if (stored.is_present() && numint(stored["vyid"]) != r.vyid && !admin) return permission_denied();
    DbResult removed = admin ? db.exec("DELETE FROM plugin_comments WHERE sid = ?", {r.sid})
                             : db.exec("DELETE FROM plugin_comments WHERE sid = ? AND vyid = ?", {r.sid, r.vyid});
    if (removed.ok && removed.count > 0)
        setcommentscount(db, request_text(stored["dappid"]), request_text(stored["dappuuid"]));
    return Value::of(
        {{"result", outcome_of(removed)}, {"status", removed.ok}, {"sid", r.sid}, {"edittype", r.edittype}});
}

}  // namespace

Value comments_set(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"sid", "dappid", "dappuuid", "stext", "parentid"}))
        return text_too_long();
    Reaction r = read_reaction(call);
    if (r.edittype == kDelete) return deleted(call, r);
    if (r.itype == kLike || r.itype == kUpVote || r.itype == kDownVote)
        return call.node.db.is_mysql() ? toggled_under_lock(call.node.db, r) : toggled_in_transaction(call.node.db, r);
    return commented(call.node.db, r);
}

Value comment_page(Node& node, const Value& request) {
    Database& db = node.db;
    const std::string dappuuid = request_text(request["dappuuid"]);
    const int64_t viewer = numint(request["vyid"]);
    const int64_t page = numint(request["page"]);
    const int64_t pagesize = bounded_page_size(node.settings, numint(request["pagesize"], kDefaultPageSize));
    const int64_t total = count_of(db, "SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ? AND itype = ?",
                                   {dappuuid, kComment});
    const int64_t liked =
        count_of(db, "SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ? AND itype = ? AND vyid = ?",
                 {dappuuid, kLike, viewer});
    std::vector<Value> comments;
    if (std::optional<int64_t> offset = page_offset(page, pagesize)) {
        // The page's rows are picked from the index alone, so that the rows before it cost
        // neither lookups nor vote counts.
        comments = db.rowsa(
            "SELECT c.dappuuid, c.itype, c.sid, c.stext, c.createdate, c.status, c.vyid, u.svyname, "
            "COALESCE(NULLIF(u.avatar, ''), (SELECT MAX(w.headimgurl) FROM wxlogintmp w JOIN userauth a "
            "ON a.certitem = w.openid WHERE a.vyid = c.vyid AND a.certtype = 2)) AS avatar, "
            "(SELECT COUNT(*) FROM plugin_comments v WHERE v.parentid = c.sid AND v.itype = ? "
            "AND v.dappuuid = c.dappuuid) AS dingcount, "
            "(SELECT COUNT(*) FROM plugin_comments v WHERE v.parentid = c.sid AND v.itype = ? "
            "AND v.dappuuid = c.dappuuid) AS caicount, "
            "CASE WHEN EXISTS (SELECT 1 FROM plugin_comments v WHERE v.parentid = c.sid AND v.itype = ? AND v.vyid = ? "
            "AND v.dappuuid = c.dappuuid) THEN 1 ELSE 0 END AS mineding, "
            "CASE WHEN EXISTS (SELECT 1 FROM plugin_comments v WHERE v.parentid = c.sid AND v.itype = ? AND v.vyid = ? "
            "AND v.dappuuid = c.dappuuid) THEN 1 ELSE 0 END AS minecai "
            "FROM (SELECT id FROM plugin_comments WHERE dappuuid = ? AND itype = ? "
            "ORDER BY createdate DESC, id DESC LIMIT ? OFFSET ?) page "
            "JOIN plugin_comments c ON c.id = page.id LEFT JOIN userreg u ON u.vyid = c.vyid "
            "ORDER BY c.createdate DESC, c.id DESC",
            {kUpVote, kDownVote, kUpVote, viewer, kDownVote, viewer, dappuuid, kComment, pagesize, *offset});
        for (Value& comment : comments)
            comment =
                with_numbers(comment, {"itype", "status", "vyid", "dingcount", "caicount", "mineding", "minecai"});
    }
    return Value::of({{"slist", row_list(comments)},
                      {"page", page},
                      {"pagesize", pagesize},
                      {"total", total},
                      {"totalpage", page_count(total, pagesize)},
                      {"praisecount", liked},
                      {"code", 0}});
}

Value comments_getlist(Call& call) {
    Value request = call.data;
    request.set("vyid", acting_user(call, "vyid"));
    return comment_page(call.node, request);
}

}  // namespace vy
