/*
 * Records friend applications, answers them and lists them for either party. An application
 * becomes a row and then a message to the user asked; an answer updates the pair's application,
 * adds the friend rows when it agrees, and sends a notice in both directions. Calls from a client
 * pass extra checks in the answer, while internal calls go on whatever the update gave. The list
 * reads the same applications back, grouped by day.
 */
#include "messaging/friend_applications.h"

#include <ctime>
#include <string>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/applications.h"
#include "messaging/message_codes.h"
#include "messaging/friend_rows.h"
#include "messaging/listing.h"
#include "messaging/room_members.h"
#include "messaging/room_roles.h"
#include "messaging/send.h"

namespace vy {

namespace {

using application_status::kAgreed;
using application_status::kPending;


// The account's own name; empty when there is no account row.
std::string account_name(Database& db, int64_t vyid) {
    return request_text(db.first("SELECT svyname FROM userreg WHERE vyid = ? LIMIT 1", {vyid}).row["svyname"]);
}

Value pair_reply(const DbResult& result, int64_t vyid, int64_t tovyid) {
    Value reply = statement_reply(result);
    reply.set("vyid", vyid);
    reply.set("tovyid", tovyid);
    return reply;
}

void send_notice(Node& node, int64_t from, int64_t to, int64_t type, const std::string& text) {
    msg_send_internal(
        node, Value::of({{"vyid", from}, {"tovyid", to}, {"msg_type", type}, {"msg", text}, {"op_type", "msg"}}));
}

// Both directions, each on its own, so a friendship the applicant kept one way is completed.
void befriend(Database& db, int64_t applicant, int64_t answerer, const Value& remarkname) {
    // Each name is the one its owner's row shows for the other: `answerer_name` is what the
    // answerer calls the applicant, `applicant_name` what the applicant calls the answerer.
    std::string answerer_name = request_text(remarkname);
    if (answerer_name.empty()) answerer_name = account_name(db, applicant);
    // The name the applicant chose when applying, taken from his newest application, with the
    // higher id winning between equal dates. It stays empty when the pair has no application row.
    std::string applicant_name = request_text(
        db.first("SELECT desname FROM userfriendapply WHERE vyid = ? AND tovyid = ? ORDER BY createdate DESC, id DESC "
                 "LIMIT 1",
                 {applicant, answerer})
            .row["desname"]);
    std::string now = now_text();
    add_friend_row(db, {applicant, answerer, "", applicant_name, ""}, now);
    add_friend_row(db, {answerer, applicant, "", answerer_name, ""}, now);
}

Value application_entry(Database& db, const Value& row, int64_t viewer) {
    Value entry = with_numbers(row, {"id", "vyid", "tovyid", "status", "answerunread", "applyunread"});
    int64_t applicant = numint(entry["vyid"]);
    // Shows the party who is not the viewer. For a row from 5 to 9, viewer 5 gets the card of 9
    // and viewer 9 the card of 5.
    entry.set("vyidinfo", getvyidinfo(db, applicant == viewer ? numint(entry["tovyid"]) : applicant));
    return entry;
}

}  // namespace

Value sys_user_setfriendapply(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"msg", "desname", "applyfrom"})) return text_too_long();
    Database& db = call.node.db;
    Value fields = call.data;
    int64_t applicant = numint(acting_user(call, "vyid"));
    int64_t asked = numint(fields["tovyid"]);
    std::string desname = request_text(fields["desname"]);
    if (desname.empty()) desname = account_name(db, asked);
    DbResult inserted = insert_application(db, kFriendApplications, applicant, asked, desname, fields);

    // The message reuses the caller's fields, so sender and type are overwritten here: whatever
    // the call held, it goes out from the acting user as a friend application.
    fields.set("vyid", applicant);
    fields.set("msg_type", msg_type::kFriendApplication);
    fields.set("op_type", "msg");
    msg_send_internal(call.node, fields);
    return pair_reply(inserted, applicant, asked);
}

Value sys_user_setfriendanswer(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"msg", "remarkname"})) return text_too_long();
    Database& db = call.node.db;
    int64_t applicant = numint(call.data["vyid"]);
    // The acting user is the one who answers, so he is resolved from `tovyid`; `vyid` names the
    // applicant and is taken from the fields as given.
    int64_t answerer = numint(acting_user(call, "tovyid"));
    int64_t status = numint(call.data["status"]);
    if (applicant == 0)
        return Value::of({{"result", -1}, {"status", false}, {"vyid", applicant}, {"tovyid", answerer}});
    bool client = from_client(call);
    if (client && status == kPending) return permission_denied();

    DbResult answered =
        mark_answered(db, kFriendApplications, applicant, answerer, status, request_text(call.data["msg"]), client);
    // A failed statement is told apart from an update that matched no row: the first returns its
    // own result, the second is a refusal. Both return before any friend row or notice, which
    // keeps a repeated client answer from sending notices twice.
    if (client && !answered.ok) return pair_reply(answered, applicant, answerer);
    if (client && answered.count == 0) return permission_denied();

    // Any status other than kAgreed counts as a refusal from here on, so an internal call with a
    // status of 2, for example, sends the refusal notices and adds no friend rows.
    bool agreed = status == kAgreed;
    if (agreed) befriend(db, applicant, answerer, call.data["remarkname"]);
    int64_t type = agreed ? msg_type::kFriendAgreed : msg_type::kFriendRefused;
    std::string text = agreed ? kFriendAgreedText : kFriendRefusedText;
    send_notice(call.node, applicant, answerer, type, text);
    send_notice(call.node, answerer, applicant, type, text);
    return pair_reply(answered, applicant, answerer);
}

Value sys_user_getfriendapplylist(Call& call) {
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    NewestRows found =
        newest_applications(db, call.node.settings, kFriendApplications, "vyid = ? OR tovyid = ?", {viewer, viewer});
    Value days = Value::record();
    for (const DayGroup& day : group_by_day(found.rows)) {
        Value list = Value::record();
        for (const Value& row : day.rows) list.push(application_entry(db, row, viewer));
        // `count` covers the rows listed under this day. As the rows are capped, the oldest day
        // may be cut short, and the counts can add up to less than `total`.
        days.push(Value::of({{"cdate", day.cdate}, {"datelist", list}, {"count", int64_t(day.rows.size())}}));
    }
    return Value::of({{"slist", days}, {"total", found.total}});
}

FunctionTable friend_application_functions() {
    return {{"sys_user_setfriendapply", sys_user_setfriendapply},
            {"sys_user_setfriendanswer", sys_user_setfriendanswer},
            {"sys_user_getfriendapplylist", sys_user_getfriendapplylist}};
}

}  // namespace vy
