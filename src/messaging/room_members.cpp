/*
 * Changes who belongs to a group and in which role, and lists the members. The changing handlers
 * read the request, test the acting user's standing, write, and answer with a small status record.
 * Roles live in `roomuser.usertype`, while the owner also stands in `room.createvyid`, so a
 * hand-over writes both tables in one transaction. Manager changes go through updates that cannot
 * touch the owner's row. Where the group is told of a change, the notice is posted after the
 * writes.
 */
#include "messaging/room_members.h"

#include <algorithm>
#include <ctime>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/schema.h"
#include "core/lib/sql_text.h"
#include "messaging/message_codes.h"
#include "messaging/room_roles.h"
#include "messaging/room_send.h"

namespace vy {

namespace {

constexpr const char* kManagersNoticeSuffix = "变更为群管理员!";
constexpr const char* kNewOwnerNoticeSuffix = "成为新群主!";
// Ids per removal statement, well below every driver's limit of bound parameters.
constexpr size_t kIdsPerStatement = 500;

// Keeps the first of each number in its place: {5, 3, 5} becomes {5, 3}. is_leaving relies on
// this, since a user who lists themselves twice must still count as one person leaving.
std::vector<int64_t> without_repeats(std::vector<int64_t> ids) {
    std::vector<int64_t> kept;
    for (int64_t id : ids)
        if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
    return kept;
}

// An insert that the (roomid, vyid) key skips when the user is in the group already, so two
// adds at once never make a second row.
DbResult add_member(Database& db, int64_t roomid, int64_t vyid, const std::string& now) {
    // A skipped insert leaves the existing row as it is, so adding a manager again does not turn
    // them into a plain member.
    return db.exec(insert_ignore(db.dialect()) +
                       " roomuser (roomid, vyid, usertype, edittype, createdate, editdate) VALUES (?, ?, ?, 0, ?, ?)",
                   {roomid, vyid, room_role::kMember, now, now});
}

// Needs `from + count` within the list, as the index is not checked, and a count of at least 1, so
// that the IN list is not empty. The loop in room_set_user ensures both.
DbResult remove_members(Database& db, int64_t roomid, const std::vector<int64_t>& ids, size_t from, size_t count) {
    std::vector<Value> params{roomid};
    for (size_t i = from; i < from + count; ++i) params.push_back(ids[i]);
    return db.exec("DELETE FROM roomuser WHERE roomid = ? AND vyid IN (" + placeholders(count) + ")", params);
}

// Goes by the role in the membership rows, not by `room.createvyid`. One match is enough, wherever
// it stands in the list.
bool names_the_owner(Database& db, int64_t roomid, const std::vector<int64_t>& ids) {
    for (const Value& row : db.rowsa("SELECT vyid FROM roomuser WHERE roomid = ? AND usertype = ?",
                                     {roomid, room_role::kOwner}))
        if (std::find(ids.begin(), ids.end(), numint(row["vyid"])) != ids.end()) return true;
    return false;
}

// True only for a list of exactly the acting user. For user 5, {5} is leaving, but {5, 8} also
// removes someone else and needs a manager's standing.
bool is_leaving(const Call& call, const std::vector<int64_t>& ids) {
    return ids.size() == 1 && ids.front() == numint(acting_user(call, "vyid"));
}

// The order of the tests matters. The owner test comes before the leaving test, so an owner cannot
// leave from a client before handing the group over. One owner in the list refuses the whole
// removal, the other names included.
bool may_change_members(const Call& call, int64_t roomid, bool adding, const std::vector<int64_t>& ids) {
    if (!from_client(call)) return true;
    if (adding) return acting_user_may(call, roomid, Standing::Runner);
    if (names_the_owner(call.node.db, roomid, ids)) return false;
    return is_leaving(call, ids) || acting_user_may(call, roomid, Standing::Runner);
}

// The owner test is part of the update itself, so no hand-over can slip in between a check and the
// write. A user without a membership row matches nothing: this changes roles but never adds
// anyone.
DbResult set_role_unless_owner(Database& db, int64_t roomid, int64_t vyid, int64_t usertype, const std::string& now) {
    return db.exec("UPDATE roomuser SET usertype = ?, edittype = 1, editdate = ? WHERE roomid = ? AND vyid = ? "
                   "AND usertype <> ?",
                   {usertype, now, roomid, vyid, room_role::kOwner});
}

std::string display_name(Database& db, int64_t vyid) { return getvyidinfo(db, vyid)["svyname"].as_text(); }

}  // namespace

// A record is read at positions 1 to its sequence length, and anything else is taken as a single
// entry. Negative numbers are dropped along with 0, so {4, 0, -2, 4} gives {4, 4}.
std::vector<int64_t> listed_users(const Value& field) {
    std::vector<int64_t> ids;
    auto keep = [&ids](const Value& entry) {
        int64_t id = numint(entry);
        if (id > 0) ids.push_back(id);
    };
    if (!field.is_record()) {
        keep(field);
        return ids;
    }
    for (int64_t i = 1; i <= int64_t(field.seq_len()); ++i) keep(field[i]);
    return ids;
}

// The result of the send is not passed on, so a caller's reply speaks only of the membership
// change.
void post_room_notice(Node& node, int64_t sender, int64_t roomid, const std::string& text) {
    msg_room_internal(node, Value::of({{"vyid", sender},
                                       {"roomid", roomid},
                                       {"msg_type", msg_type::kRoomNotice},
                                       {"msg", text},
                                       {"op_type", "roommsg"}}));
}

Value room_set_user(Call& call) {
    int64_t roomid = numint(call.data["roomid"]);
    int64_t edittype = numint(call.data["edittype"]);
    bool adding = edittype == 0;
    std::vector<int64_t> ids = without_repeats(listed_users(call.data["vyid"]));
    if (!may_change_members(call, roomid, adding, ids)) return permission_denied();

    Database& db = call.node.db;
    Value status;
    if (adding) {
        std::string now = now_text();
        for (int64_t vyid : ids) status = add_member(db, roomid, vyid, now).ok;
    } else {
        // Works through the list in slices: 1200 users take three statements of 500, 500 and 200.
        // An empty list runs none, which leaves `status` unset.
        for (size_t from = 0; from < ids.size(); from += kIdsPerStatement)
            status = remove_members(db, roomid, ids, from, std::min(kIdsPerStatement, ids.size() - from)).ok;
    }
    return Value::of({{"result", 0}, {"status", status}, {"roomid", roomid}, {"edittype", edittype}});
}

Value room_set_manager(Call& call) {
    int64_t roomid = numint(call.data["roomid"]);
    int64_t edittype = numint(call.data["edittype"]);
    if (!acting_user_may(call, roomid, Standing::Owner)) return permission_denied();
    int64_t usertype = edittype == 0 ? room_role::kManager : room_role::kMember;
    Value reply = statement_reply(
        set_role_unless_owner(call.node.db, roomid, numint(call.data["vyid"]), usertype, now_text()));
    reply.set("roomid", roomid);
    reply.set("edittype", edittype);
    return reply;
}

Value room_set_allmanager(Call& call) {
    int64_t roomid = numint(call.data["roomid"]);
    if (!acting_user_may(call, roomid, Standing::Owner)) return permission_denied();
    Database& db = call.node.db;
    std::string now = now_text();
    // Demotion must come before the promotions, or it would undo them. With managers 3 and 4 and
    // the list {4, 9}, both are demoted, then 4 and 9 are promoted and 3 stays a plain member. The
    // reply is built from this statement.
    Value reply = statement_reply(db.exec(
        "UPDATE roomuser SET usertype = ?, edittype = 1, editdate = ? WHERE roomid = ? AND usertype = ?",
        {room_role::kMember, now, roomid, room_role::kManager}));

    std::string names;
    for (int64_t vyid : listed_users(call.data["vyidlist"])) {
        set_role_unless_owner(db, roomid, vyid, room_role::kManager, now);
        if (!names.empty()) names += ",";
        names += display_name(db, vyid);
    }
    post_room_notice(call.node, numint(acting_user(call, "vyid")), roomid, names + kManagersNoticeSuffix);
    reply.set("roomid", roomid);
    return reply;
}

Value room_edit_createuser(Call& call) {
    int64_t roomid = numint(call.data["roomid"]);
    int64_t new_owner = numint(call.data["desvyid"]);
    Database& db = call.node.db;
    // A client may name only someone already in the group: the promotion below updates an existing
    // row, so for an outsider the old owner would step down with nobody taking the role.
    if (from_client(call) &&
        (!acting_user_may(call, roomid, Standing::Owner, true) || !member_role(db, roomid, new_owner)))
        return permission_denied();

    // One transaction, so that two hand-overs at once never leave two owners.
    std::string now = now_text();
    // The old owner is demoted before the new one is promoted. If the group is handed to its
    // present owner, the second statement demotes them and the third restores them; in the reverse
    // order the group would end up without an owner.
    TransactionResult outcome = db.transaction(
        {{"UPDATE room SET createvyid = ?, editdate = ?, iversion = iversion + 1 WHERE roomid = ?",
          {new_owner, now, roomid}},
         {"UPDATE roomuser SET usertype = ?, editdate = ? WHERE roomid = ? AND usertype = ?",
          {room_role::kMember, now, roomid, room_role::kOwner}},
         {"UPDATE roomuser SET usertype = ?, editdate = ? WHERE roomid = ? AND vyid = ?",
          {room_role::kOwner, now, roomid, new_owner}}});
    // The last result is the promotion's, so moving the statements would change what the reply
    // reports.
    Value reply = outcome.committed ? statement_reply(outcome.results.back())
                                    : Value::of({{"result", outcome.error}, {"status", false}});
    if (outcome.committed)
        post_room_notice(call.node, new_owner, roomid, display_name(db, new_owner) + kNewOwnerNoticeSuffix);
    reply.set("roomid", roomid);
    return reply;
}

// Looks up the profile of each member separately, so the cost grows with the size of the group.
// `name` and `id` repeat values already present in `userinfo` and `vyid`.
Value room_get_roomuser(Call& call) {
    Database& db = call.node.db;
    Value members = Value::record();
    for (const Value& row : db.rowsa("SELECT DISTINCT vyid, usertype, gagorder, shield, disturbing FROM roomuser "
                                     "WHERE roomid = ?",
                                     {numint(call.data["roomid"])})) {
        int64_t vyid = numint(row["vyid"]);
        Value userinfo = getvyidinfo(db, vyid);
        members.push(Value::of({{"vyid", vyid},
                                {"usertype", numint(row["usertype"], room_role::kMember)},
                                {"gagorder", numint(row["gagorder"])},
                                {"shield", numint(row["shield"])},
                                {"disturbing", numint(row["disturbing"])},
                                {"userinfo", userinfo},
                                {"name", userinfo["svyname"]},
                                {"id", vyid}}));
    }
    return Value::of({{"roomuser", members}});
}

FunctionTable room_member_functions() {
    return {{"room_set_user", room_set_user},
            {"room_set_manager", room_set_manager},
            {"room_set_allmanager", room_set_allmanager},
            {"room_edit_createuser", room_edit_createuser},
            {"room_get_roomuser", room_get_roomuser}};
}

}  // namespace vy
