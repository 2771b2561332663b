/*
 * Stores requests to join a chat group and carries each one from request to answer. The rows are
 * keyed by applicant and group, so the answer finds the application by that pair and not by an id
 * of its own. Both writing handlers look up the group's creator before they store anything,
 * because the messages go to or come from that user; without a group row they stop there. The list
 * handler reads the rows back grouped by day.
 */
#include "messaging/room_applications.h"

#include <ctime>
#include <optional>
#include <string>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/applications.h"
#include "messaging/message_codes.h"
#include "messaging/room_members.h"
#include "messaging/room_roles.h"
#include "messaging/send.h"

namespace vy {

namespace {

using application_status::kAgreed;
using application_status::kPending;
constexpr const char* kJoinedNoticeSuffix = " 加入群聊!";


std::optional<int64_t> group_owner(Database& db, int64_t roomid) {
    DbFirst row = db.first("SELECT createvyid FROM room WHERE roomid = ? LIMIT 1", {roomid});
    if (row.row.is_absent()) return std::nullopt;
    return numint(row.row["createvyid"]);
}

// `result` is a Value because it carries either a number or, for a failed statement, the error
// text.
Value pair_reply(Value result, Value status, int64_t vyid, int64_t roomid) {
    return Value::of(
        {{"result", std::move(result)}, {"status", std::move(status)}, {"vyid", vyid}, {"roomid", roomid}});
}

// The owner is the sender even when somebody else gave the answer, and the message carries a type
// but not the answer's text.
void send_answer(Node& node, int64_t owner, int64_t to, int64_t type) {
    msg_send_internal(node, Value::of({{"vyid", owner}, {"tovyid", to}, {"msg_type", type}, {"op_type", "msg"}}));
}

Value application_entry(Database& db, const Value& row) {
    int64_t applicant = numint(row["vyid"]);
    int64_t roomid = numint(row["roomid"]);
    Value entry = Value::of({{"vyid", applicant}, {"roomid", roomid}});
    add_application_columns(entry, row);
    entry.set("vyidinfo", getvyidinfo(db, applicant));
    entry.set("roominfo", getroominfo(db, roomid));
    return entry;
}

}  // namespace

Value room_setuserapply(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"msg", "desname", "applyfrom"})) return text_too_long();
    Database& db = call.node.db;
    Value fields = call.data;
    int64_t applicant = numint(acting_user(call, "vyid"));
    int64_t roomid = numint(fields["roomid"]);
    std::optional<int64_t> owner = group_owner(db, roomid);
    if (!owner) return pair_reply(-1, false, applicant, roomid);
    DbResult inserted =
        insert_application(db, kGroupApplications, applicant, roomid, request_text(fields["desname"]), fields);

    // The insert above has used the fields as sent. From here our own values replace `vyid`,
    // `tovyid`, `msg_type` and `op_type`, so values sent under those names do not reach the
    // message; the other fields go along unchanged.
    fields.set("vyid", applicant);
    fields.set("tovyid", *owner);
    fields.set("msg_type", msg_type::kRoomJoinApplication);
    fields.set("op_type", "msg");
    msg_send_internal(call.node, fields);
    Value reply = statement_reply(inserted);
    return pair_reply(reply["result"], reply["status"], applicant, roomid);
}

Value room_setroomanswer(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"msg"})) return text_too_long();
    Database& db = call.node.db;
    // `vyid` names the applicant here, not the person answering, so it is read directly and the
    // acting user is left to the permission check.
    int64_t applicant = numint(call.data["vyid"]);
    int64_t roomid = numint(call.data["roomid"]);
    int64_t status = numint(call.data["status"]);
    if (applicant == 0) return pair_reply(-1, false, applicant, roomid);
    std::optional<int64_t> owner = group_owner(db, roomid);
    if (!owner) return pair_reply(-2, false, applicant, roomid);
    bool client = from_client(call);
    if (client && (status == kPending || !acting_user_may(call, roomid, Standing::Runner, true)))
        return permission_denied();

    DbResult answered =
        mark_answered(db, kGroupApplications, applicant, roomid, status, request_text(call.data["msg"]), client);
    if (!answered.ok) return pair_reply(answered.error, false, applicant, roomid);
    // Zero rows marked for a client means there was no application it could decide, so the call
    // ends before any notice or join. An internal caller goes on with zero rows and can still add
    // the applicant.
    if (client && answered.count == 0) return permission_denied();

    bool agreed = status == kAgreed;
    if (agreed) {
        // The notice goes out before the join, so the new member does not get it.
        post_room_notice(call.node, *owner, roomid,
                         getvyidinfo(db, applicant)["svyname"].as_text() + kJoinedNoticeSuffix);
        // The join is a call of its own on the internal road with just these three fields, so
        // nothing else from the request reaches room_set_user.
        Call join{call.node, Road::Internal, "room", "room_set_user",
                  Value::of({{"roomid", roomid}, {"edittype", 0}, {"vyid", applicant}})};
        // -3 ends the call before either answer message is sent.
        if (room_set_user(join)["status"] != Value(true)) return pair_reply(-3, false, applicant, roomid);
    }
    int64_t type = agreed ? msg_type::kRoomJoinAgreed : msg_type::kRoomJoinRefused;
    send_answer(call.node, *owner, *owner, type);
    send_answer(call.node, *owner, applicant, type);
    return pair_reply(0, true, applicant, roomid);
}

Value room_getroomapplylist(Call& call) {
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    NewestRows found =
        newest_applications(db, call.node.settings, kGroupApplications,
                            "vyid = ? OR roomid IN (SELECT roomid FROM room WHERE createvyid = ?)", {viewer, viewer});
    Value days = Value::record();
    for (const DayGroup& day : group_by_day(found.rows)) {
        Value list = Value::record();
        for (const Value& row : day.rows) list.push(application_entry(db, row));
        // `count` covers the rows fetched for that day, so when the row limit cuts the list, the
        // counts of all days add up to less than `total`.
        days.push(Value::of({{"cdate", day.cdate},
                             {"roomid", list[1]["roomid"]},
                             {"datelist", list},
                             {"count", int64_t(day.rows.size())}}));
    }
    return Value::of({{"slist", days}, {"total", found.total}});
}

FunctionTable room_application_functions() {
    return {{"room_setuserapply", room_setuserapply},
            {"room_setroomanswer", room_setroomanswer},
            {"room_getroomapplylist", room_getroomapplylist}};
}

}  // namespace vy
