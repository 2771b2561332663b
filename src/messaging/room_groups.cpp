/*
 * Creates, edits, deletes and lists chat groups together with their members and notices. A new
 * group passes through read_new_group, which turns request fields into a NewGroup, and
 * create_group, which takes a number from a counter and writes the group, its owner and its
 * members in that order. Changes to an existing group check the acting user's standing before they
 * write, and edits of the group's row share one helper that also raises its version. A user has
 * one notice per group, so writing again replaces the text.
 */
#include "messaging/room_groups.h"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/counter.h"
#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/room_members.h"
#include "messaging/room_roles.h"
#include "messaging/room_send.h"

namespace vy {

namespace {

constexpr const char* kDefaultLogo = "/img/group.png";
constexpr const char* kWelcomeStart = "欢迎大家加入";
constexpr const char* kWelcomeEnd = "！";
constexpr const char* kRoomMessageOp = "roommsg";
constexpr int64_t kTextMessage = 0;
constexpr int64_t kNoticePageSize = 20;

// These values go back to the caller as `edittype`, so they are part of the reply format.
enum EditType : int64_t { kCreated = 0, kEdited = 1, kDeleted = 2 };

int64_t request_roomid(const Call& call) { return numint(call.data["roomid"]); }

// The pair a statement gives: the rows it changed and true, or its error text and false.
Value statement_reply(const DbResult& result, int64_t roomid) {
    return Value::of({{"result", result.ok ? Value(result.count) : Value(result.error)},
                      {"status", result.ok},
                      {"roomid", roomid}});
}

Value edit_reply(const DbResult& result, int64_t roomid, int64_t edittype) {
    Value reply = statement_reply(result, roomid);
    reply.set("edittype", edittype);
    return reply;
}

DbResult insert_group_row(Database& db, const NewGroup& g, int64_t roomid, const std::string& time) {
    return db.exec(
        "INSERT INTO room (roomid, roomtype, roomtypeinfo, roomname, createvyid, createdate, editdate, iversion, "
        "roomproperty, usercount, roomremark, logopath, istatus, searchmsg) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?, 1, ?, ?, 0, ?)",
        {roomid, g.roomtype, g.roomtypeinfo, g.name, g.owner, time, time, g.roomproperty, g.roomremark, g.logopath,
         g.searchmsg});
}

// A plain INSERT, unlike add_member_once: the owner goes first into a freshly numbered group, so a
// duplicate here is an error to report, not something to ignore.
DbResult insert_owner(Database& db, int64_t roomid, int64_t owner, const std::string& time) {
    return db.exec(
        "INSERT INTO roomuser (roomid, vyid, usertype, edittype, createdate, editdate) VALUES (?, ?, ?, 0, ?, ?)",
        {roomid, owner, room_role::kOwner, time, time});
}

void post_welcome(Node& node, int64_t roomid, const NewGroup& g) {
    msg_room_internal(node, Value::of({{"vyid", g.owner},
                                       {"roomid", roomid},
                                       {"msg_type", kTextMessage},
                                       {"msg", kWelcomeStart + g.name + kWelcomeEnd},
                                       {"op_type", kRoomMessageOp}}));
}

// The group's rows, each table in the order the failure codes number them.
std::vector<Statement> group_rows(int64_t roomid) {
    // room_delete reads the results by position, so reordering these changes both the failure
    // codes and the row kNoticeStep points at.
    return {{"DELETE FROM roommessage WHERE roomid = ?", {roomid}},
            {"DELETE FROM roomuser WHERE roomid = ?", {roomid}},
            {"DELETE FROM room WHERE roomid = ?", {roomid}},
            {"DELETE FROM roomnotice WHERE roomid = ?", {roomid}},
            {"DELETE FROM roommessagelist WHERE roomid = ?", {roomid}}};
}
// The reply counts the notices removed.
constexpr size_t kNoticeStep = 3;

// The steps answer -1 to -5 in order. A failure to begin or to commit removed nothing either
// and answers as the first step does.
int64_t failed_step_code(const TransactionResult& outcome) { return -int64_t(outcome.failed_step.value_or(0)) - 1; }

// One update of the group row, raising its version; `column` is one of our own names.
Value edit_group(Call& call, const std::string& column, const Value& value, std::optional<int64_t> edittype) {
    if (exceeds(value, client_text_limit(call.node.settings))) return text_too_long();
    int64_t roomid = request_roomid(call);
    if (!acting_user_may(call, roomid, Standing::Runner, true)) return permission_denied();
    // A column name cannot be bound, so `column` is joined into the SQL and must not come from a
    // request. The version is raised inside the statement, with no earlier read that another edit
    // could make stale.
    DbResult edited = call.node.db.exec(
        "UPDATE room SET " + column + " = ?, editdate = ?, iversion = iversion + 1 WHERE roomid = ?",
        {value, now_text(), roomid});
    return edittype ? edit_reply(edited, roomid, *edittype) : statement_reply(edited, roomid);
}

DbResult update_notice(Database& db, int64_t roomid, int64_t author, const std::string& text,
                       const std::string& time) {
    // Leaves `noticeid` and `createdate` alone, so an edited notice keeps its identity and its
    // place in the list, which is sorted by creation.
    return db.exec("UPDATE roomnotice SET notice = ?, editdate = ? WHERE roomid = ? AND vyid = ?",
                   {text, time, roomid, author});
}

// A notice written at the same moment by another request wins the insert; this one then
// updates the row that won.
DbResult write_notice(Database& db, int64_t roomid, int64_t author, const std::string& text) {
    std::string time = now_text();
    DbFirst existing =
        db.first("SELECT noticeid FROM roomnotice WHERE roomid = ? AND vyid = ? LIMIT 1", {roomid, author});
    if (existing.row.is_present()) return update_notice(db, roomid, author, text, time);
    DbResult inserted = db.exec(insert_ignore(db.dialect()) +
                                    " roomnotice (noticeid, roomid, vyid, notice, createdate, editdate) "
                                    "VALUES (?, ?, ?, ?, ?, ?)",
                                {uuid(), roomid, author, text, time, time});
    if (inserted.ok && inserted.count == 0) return update_notice(db, roomid, author, text, time);
    return inserted;
}

Value membership_entry(const Value& row) {
    return Value::of({{"roomid", stored_number(row["roomid"])},
                      {"roomtype", stored_number(row["roomtype"])},
                      {"roomname", row["roomname"]},
                      {"createvyid", stored_number(row["createvyid"])},
                      {"logopath", row["logopath"]},
                      {"istatus", stored_number(row["istatus"])},
                      {"searchmsg", stored_number(row["searchmsg"])},
                      {"usercheck", stored_number(row["usercheck"])},
                      {"roomgagorder", numint(row["roomgagorder"])},
                      {"gagorder", numint(row["gagorder"])},
                      {"shield", numint(row["shield"])},
                      {"disturbing", numint(row["disturbing"])}});
}

struct NoticePage {
    int64_t page = 0;
    int64_t pagesize = kNoticePageSize;
    // Rows skipped; none when the page lies before the first or beyond any row count.
    std::optional<int64_t> offset() const { return page_offset(page, pagesize); }
};

NoticePage read_notice_page(const Value& data) {
    NoticePage p;
    p.page = numint(data["page"]);
    int64_t pagesize = numint(data["pagesize"]);
    // A size of 0 or -5 leaves the default of 20 in place, so the LIMIT and the page count work
    // with a positive size.
    if (pagesize > 0) p.pagesize = pagesize;
    return p;
}

Value notice_entry(Database& db, const Value& row) {
    int64_t author = numint(row["vyid"]);
    return Value::of({{"vyid", author},
                      {"noticeid", row["noticeid"]},
                      {"notice", row["notice"]},
                      {"createdate", row["createdate"]},
                      {"userinfo", getvyidinfo(db, author)}});
}

}  // namespace

int64_t allocate_roomid(Database& db) {
    int64_t roomid = raise_counter(db, "maxroomid");
    // 0 is taken as failure; stopping here keeps a group from being stored under number 0.
    if (roomid == 0) throw std::runtime_error("the group number counter maxroomid cannot be raised");
    return roomid;
}

// The unique (roomid, vyid) key makes the test and the insert one statement.
DbResult add_member_once(Database& db, int64_t roomid, int64_t vyid, int64_t usertype) {
    std::string time = now_text();
    // An existing member keeps their row, role included. That shows as success with a count of 0,
    // which the department join uses to tell that the user was in already.
    return db.exec(insert_ignore(db.dialect()) +
                       " roomuser (roomid, vyid, usertype, edittype, createdate, editdate) VALUES (?, ?, ?, 0, ?, ?)",
                   {roomid, vyid, usertype, time, time});
}

Value sys_org_getroomid(Call& call) { return allocate_roomid(call.node.db); }

// Checks no lengths: create_group does that, so its check also covers callers that change the
// result first, as room_dept_create does.
NewGroup read_new_group(const Call& call) {
    const Value& data = call.data;
    NewGroup g;
    g.owner = numint(acting_user(call, "createvyid"));
    g.name = request_text(data["roomname"]);
    g.members = listed_users(data["userlist"]);
    g.roomtype = numint(data["roomtype"]);
    g.roomtypeinfo = request_text(data["roomtypeinfo"]);
    g.logopath = request_text(data.get("logopath", kDefaultLogo));
    g.searchmsg = numint(data["searchmsg"]);
    g.roomproperty = numint(data["roomproperty"], 1);
    // The name stands in only for an absent remark; a remark that was sent is used even when
    // empty.
    g.roomremark = data["roomremark"].is_absent() ? g.name : request_text(data["roomremark"]);
    return g;
}

Value create_group(Node& node, const NewGroup& g, bool post_welcome_message) {
    Database& db = node.db;
    int64_t limit = client_text_limit(node.settings);
    // Checked before the counter is raised, so a refused request uses up no group number.
    for (const std::string* text : {&g.name, &g.roomtypeinfo, &g.logopath, &g.roomremark})
        if (exceeds(*text, limit)) return text_too_long();
    int64_t roomid = allocate_roomid(db);
    std::string time = now_text();

    DbResult group = insert_group_row(db, g, roomid, time);
    // Without the group row nothing else is written, so no membership points to a group that was
    // not stored.
    if (!group.ok) return edit_reply(group, roomid, kCreated);
    DbResult owner = insert_owner(db, roomid, g.owner, time);
    // The owner's row is already there, so an owner also named in `userlist` is ignored here and
    // keeps the owner role, and a user listed twice is added once. A 0 is skipped as no user.
    for (int64_t member : g.members)
        if (member != 0) add_member_once(db, roomid, member, room_role::kMember);
    if (post_welcome_message) post_welcome(node, roomid, g);
    // `result` and `status` are those of the owner's insert; the member inserts and the welcome do
    // not enter the reply.
    return edit_reply(owner, roomid, kCreated);
}

Value room_create(Call& call) { return create_group(call.node, read_new_group(call), true); }

Value room_delete(Call& call) {
    int64_t roomid = request_roomid(call);
    if (!acting_user_may(call, roomid, Standing::Owner, true)) return permission_denied();
    // The deletes run as one transaction, so a failure leaves all the rows in place. If the third
    // one (`room`, index 2) fails, the result is -3.
    TransactionResult outcome = call.node.db.transaction(group_rows(roomid));
    if (!outcome.committed)
        return Value::of({{"result", failed_step_code(outcome)}, {"status", false}, {"roomid", roomid}});
    // A group with 4 notices answers result 4, however many messages and members went with it.
    return edit_reply(outcome.results[kNoticeStep], roomid, kDeleted);
}

Value room_edit_roomname(Call& call) {
    return edit_group(call, "roomname", request_text(call.data["roomname"]), kEdited);
}

Value room_edit_roomlogo(Call& call) {
    return edit_group(call, "logopath", request_text(call.data["roomlogo"]), kEdited);
}

Value room_edit_usercheck(Call& call) {
    return edit_group(call, "usercheck", numint(call.data["usercheck"]), std::nullopt);
}

Value room_set_notice(Call& call) {
    int64_t roomid = request_roomid(call);
    // Member standing is enough, where edits of the group need a Runner, because the write touches
    // only the author's own notice.
    if (!acting_user_may(call, roomid, Standing::Member)) return permission_denied();
    int64_t author = numint(acting_user(call, "vyid"));
    std::string notice = request_text(call.data["notice"]);
    if (exceeds(notice, client_text_limit(call.node.settings))) return text_too_long();
    DbResult written = write_notice(call.node.db, roomid, author, notice);
    return edit_reply(written, roomid, kEdited);
}

Value room_del_notice(Call& call) {
    int64_t roomid = request_roomid(call);
    int64_t author = numint(call.data["vyid"]);
    // `vyid` names the notice's author, who need not be the acting user. Authors delete their own
    // notice without further standing; removing another's needs a Runner. The test for 0 keeps a
    // missing author from matching a caller without a user.
    bool own = author != 0 && author == numint(acting_user(call, "vyid"));
    if (!own && !acting_user_may(call, roomid, Standing::Runner)) return permission_denied();
    DbResult deleted = call.node.db.exec("DELETE FROM roomnotice WHERE roomid = ? AND vyid = ?", {roomid, author});
    return statement_reply(deleted, roomid);
}

Value room_get_roomlist(Call& call) {
    int64_t vyid = numint(acting_user(call, "vyid"));
    // The LEFT JOIN keeps a membership whose group has no `room` row; the group's columns are then
    // null. Both tables have a `gagorder`, so the group's is renamed to keep it apart from the
    // member's own.
    std::vector<Value> rows = call.node.db.rowsa(
        "SELECT u.roomid, r.roomtype, r.roomname, r.createvyid, r.logopath, r.istatus, r.searchmsg, r.usercheck, "
        "r.gagorder AS roomgagorder, u.gagorder, u.shield, u.disturbing "
        "FROM roomuser u LEFT JOIN room r ON r.roomid = u.roomid WHERE u.vyid = ?",
        {vyid});
    Value list = Value::record();
    for (const Value& row : rows) list.push(membership_entry(row));
    return Value::of({{"roomlist", list}});
}

Value room_get_room(Call& call) {
    Database& db = call.node.db;
    int64_t roomid = request_roomid(call);
    int64_t vyid = numint(acting_user(call, "vyid"));
    // Stays empty when there is no user or no membership; the two flags are then read from an
    // absent value and the group's information is still returned.
    Value flags;
    if (vyid != 0)
        flags = db.first("SELECT shield, disturbing FROM roomuser WHERE roomid = ? AND vyid = ? LIMIT 1", {roomid, vyid})
                    .row;
    return Value::of({{"roominfo", getroominfo(db, roomid)},
                      {"status", true},
                      {"shield", numint(flags["shield"])},
                      {"disturbing", numint(flags["disturbing"])}});
}

Value room_get_roomnotice(Call& call) {
    Database& db = call.node.db;
    int64_t roomid = request_roomid(call);
    NoticePage p = read_notice_page(call.data);
    // Counted apart from the page, so the total is given even when the offset is empty and no
    // notices are read.
    int64_t count = numint(db.rowsa("SELECT COUNT(*) AS n FROM roomnotice WHERE roomid = ?", {roomid}).front()["n"]);
    Value notices = Value::record();
    if (std::optional<int64_t> offset = p.offset()) {
        // Notices with the same `createdate` are ordered by `id`, which keeps their order fixed
        // from one page to the next.
        std::vector<Value> rows = db.rowsa(
            "SELECT vyid, noticeid, notice, createdate FROM roomnotice WHERE roomid = ? "
            "ORDER BY createdate DESC, id DESC LIMIT ? OFFSET ?",
            {roomid, p.pagesize, *offset});
        for (const Value& row : rows) notices.push(notice_entry(db, row));
    }
    return Value::of({{"roomnotice", notices},
                      {"page", p.page},
                      {"pagesize", p.pagesize},
                      {"total", page_count(count, p.pagesize)}});
}

FunctionTable room_group_functions() {
    return {{"sys_org_getroomid", sys_org_getroomid},
            {"room_create", room_create},
            {"room_delete", room_delete},
            {"room_edit_roomname", room_edit_roomname},
            {"room_edit_roomlogo", room_edit_roomlogo},
            {"room_edit_usercheck", room_edit_usercheck},
            {"room_set_notice", room_set_notice},
            {"room_del_notice", room_del_notice},
            {"room_get_roomlist", room_get_roomlist},
            {"room_get_room", room_get_room},
            {"room_get_roomnotice", room_get_roomnotice}};
}

}  // namespace vy
