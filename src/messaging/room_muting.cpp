/*
 * Changes and reports who is muted in a group, and sets a member's own flags for it.
 * room_set_gagorder checks the caller, has change_mutes update the gagorder columns of room or
 * roomuser, then posts a notice to the group. room_get_gagorder reads both columns back and
 * combines them through effectively_muted. setroomparameter updates one flag of the acting user
 * and sends that user a frame about it. The handlers share state only through the database.
 */
#include "messaging/room_muting.h"

#include <ctime>
#include <string>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "messaging/delivery.h"
#include "messaging/room_members.h"
#include "messaging/room_roles.h"

namespace vy {

namespace {

constexpr const char* kMuteNoticeSuffix = "对禁言进行了设置!";
constexpr const char* kNoSuchGroup = "群不存在！";
constexpr const char* kNotAMember = "用户不在此群中！";
constexpr const char* kNoSuchFlag = "no flag of this type";

// Only 1 counts as on. gagorder is stored as the request gave it, so a stored 2 reads as off.
bool flag_on(const Value& stored) { return numint(stored) == 1; }

// The usertype condition leaves the owner's row untouched even when the owner is listed.
DbResult set_member_gag(Database& db, int64_t roomid, int64_t vyid, int64_t gagorder, const std::string& now) {
    return db.exec("UPDATE roomuser SET gagorder = ?, editdate = ? WHERE roomid = ? AND vyid = ? AND usertype <> ?",
                   {gagorder, now, roomid, vyid, room_role::kOwner});
}

// Runs the change `edittype` names: {result, status} of the last statement, absent when none ran.
Value change_mutes(Database& db, int64_t edittype, int64_t roomid, const Value& data) {
    std::string now = now_text();
    int64_t gagorder = numint(data["gagorder"]);
    Value last;
    // Returns here, so `vyidlist` plays no part in a change of the group's flag.
    if (edittype == gag_edit::kWholeGroup)
        return statement_reply(
            db.exec("UPDATE room SET gagorder = ?, editdate = ?, iversion = iversion + 1 WHERE roomid = ?",
                    {gagorder, now, roomid}));
    // Clearing must come before the loop below, or it would wipe the new mutes. With 5 and 6 muted
    // and a list of 6 and 7, all are cleared first, then 6 and 7 are set and 5 stays off. An empty
    // list unmutes every non-owner.
    if (edittype == gag_edit::kMutedList) {
        last = statement_reply(db.exec(
            "UPDATE roomuser SET gagorder = 0, editdate = ? WHERE roomid = ? AND usertype <> ?",
            {now, roomid, room_role::kOwner}));
        // Overrides the request's `gagorder`: being on the list means muted in this mode.
        gagorder = 1;
    }
    for (int64_t vyid : listed_users(data["vyidlist"]))
        last = statement_reply(set_member_gag(db, roomid, vyid, gagorder, now));
    return last;
}

// A column name cannot be a bound parameter, so set_own_flag joins it into the SQL text; only
// these two literals can get there.
const char* flag_column(int64_t type) {
    if (type == 0) return "shield";
    if (type == 1) return "disturbing";
    return nullptr;
}

Value set_own_flag(Database& db, int64_t roomid, int64_t vyid, int64_t type, int64_t edittype,
                   const std::string& now) {
    const char* column = flag_column(type);
    if (!column) return Value::of({{"result", kNoSuchFlag}, {"status", false}});
    // Any nonzero `edittype` is stored as 1, because posting compares shield with exactly 0 and 1.
    return statement_reply(
        db.exec(std::string("UPDATE roomuser SET ") + column + " = ?, editdate = ? WHERE roomid = ? AND vyid = ?",
                {edittype == 0 ? 0 : 1, now, roomid, vyid}));
}

Value parameter_frame(const std::string& now, int64_t vyid, int64_t roomid, int64_t type, int64_t edittype,
                      const Value& websocket_name) {
    return Value::of({{"cmd", "msg"},
                      {"op", "setroomparameter"},
                      {"sendtime", now},
                      {"vyid", vyid},
                      {"code", 0},
                      {"roomid", roomid},
                      {"type", type},
                      {"edittype", edittype},
                      {"websocket_name", websocket_name}});
}

}  // namespace

// With the group's flag on and the own flag off, a member is muted and a manager is not. An
// unknown role counts as not muted.
bool effectively_muted(int64_t usertype, bool group_muted, bool own_muted) {
    switch (usertype) {
        case room_role::kOwner: return false;
        case room_role::kManager: return own_muted;
        case room_role::kMember: return group_muted || own_muted;
        default: return false;
    }
}

Value room_set_gagorder(Call& call) {
    int64_t edittype = numint(call.data["edittype"]);
    int64_t roomid = numint(call.data["roomid"]);
    if (!acting_user_may(call, roomid, Standing::Runner, true)) return permission_denied();
    // change_mutes runs its loop for everything but kWholeGroup, so an unknown `edittype` has to
    // stop here or it would act like kSingleUsers.
    if (edittype != gag_edit::kWholeGroup && edittype != gag_edit::kMutedList && edittype != gag_edit::kSingleUsers)
        return Value::of({{"result", false}, {"code", -1}, {"roomid", roomid}, {"edittype", edittype}});

    Value reply = change_mutes(call.node.db, edittype, roomid, call.data);
    int64_t actor = numint(acting_user(call, "vyid"));
    post_room_notice(call.node, actor, roomid, getvyidinfo(call.node.db, actor)["svyname"].as_text() + kMuteNoticeSuffix);
    reply.set("roomid", roomid);
    reply.set("edittype", edittype);
    return reply;
}

Value room_get_gagorder(Call& call) {
    int64_t roomid = numint(call.data["roomid"]);
    Database& db = call.node.db;
    // The group is looked up first so that a missing group (-1) is told apart from a missing
    // membership (-2).
    DbFirst group = db.first("SELECT gagorder FROM room WHERE roomid = ? LIMIT 1", {roomid});
    if (group.row.is_absent()) return Value::of({{"code", -1}, {"err", kNoSuchGroup}});
    DbFirst member = db.first("SELECT gagorder, usertype FROM roomuser WHERE roomid = ? AND vyid = ? LIMIT 1",
                              {roomid, numint(call.data["vyid"])});
    if (member.row.is_absent()) return Value::of({{"code", -2}, {"err", kNotAMember}});

    int64_t usertype = numint(member.row["usertype"], room_role::kMember);
    bool own = flag_on(member.row["gagorder"]);
    bool group_wide = flag_on(group.row["gagorder"]);
    // The two flags go out as stored, while `finally` is judged by flag_on: a member's own
    // gagorder of 2 in an unmuted group gives gagorder 2 and finally 0.
    return Value::of({{"code", 0},
                      {"gagorder", numint(member.row["gagorder"])},
                      {"roomgagorder", numint(group.row["gagorder"])},
                      {"usertype", usertype},
                      {"finally", effectively_muted(usertype, group_wide, own) ? 1 : 0}});
}

// Needs no role check, since the update is keyed by the acting user's own vyid; for a non-member
// it matches no row.
Value setroomparameter(Call& call) {
    int64_t roomid = numint(call.data["roomid"]);
    int64_t vyid = numint(acting_user(call, "vyid"));
    int64_t type = numint(call.data["type"]);
    int64_t edittype = numint(call.data["edittype"]);
    // Taken once, so the row's editdate and the frame's sendtime agree.
    std::string now = now_text();

    Value reply = set_own_flag(call.node.db, roomid, vyid, type, edittype, now);
    deliver(call.node.host, vyid, parameter_frame(now, vyid, roomid, type, edittype, call.data["websocket_name"]),
            Copy::ForActingUser);
    reply.set("roomid", roomid);
    reply.set("edittype", edittype);
    reply.set("type", type);
    return reply;
}

Value getroomparameter(Call&) { return {}; }

FunctionTable room_muting_functions() {
    return {{"room_set_gagorder", room_set_gagorder},
            {"room_get_gagorder", room_get_gagorder},
            {"setroomparameter", setroomparameter},
            {"getroomparameter", getroomparameter}};
}

}  // namespace vy
