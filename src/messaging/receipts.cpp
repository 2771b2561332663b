/*
 * Changes the stored state of messages and then tells the people concerned through frames. The
 * operations share one course: find the message, check that the user has a part in it, write, and
 * deliver after a successful write. Direct messages are matched by `msgid` across their copies,
 * while a room message has one row in `roommessage` and a row per reader in `roommessagelist`, so
 * status raises and recalls of room messages write to different tables.
 */
#include "messaging/receipts.h"

#include <ctime>
#include <optional>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/sql_text.h"
#include "messaging/chain_copy.h"
#include "messaging/delivery.h"
#include "messaging/frames.h"
#include "messaging/message_codes.h"
#include "messaging/room_roles.h"

namespace vy {

namespace {

// The seconds since the stored local time; nullopt for a time that cannot be read.
std::optional<int64_t> age_seconds(const Value& created) {
    std::optional<int64_t> stored = datestrtotime(created.as_text());
    if (!stored) return std::nullopt;
    return int64_t(std::time(nullptr)) - *stored;
}

// A time that cannot be read counts as closed, so such a message cannot be recalled. An age of
// exactly 120 seconds is still open; 121 is closed.
bool recall_window_closed(const Value& created) {
    std::optional<int64_t> age = age_seconds(created);
    return !age || *age > kRecallSeconds;
}

// The members a room-wide frame reaches: those that are not a server's stand-in.
std::vector<int64_t> room_members(Database& db, int64_t roomid) {
    DbResult rows =
        db.exec("SELECT vyid FROM roomuser WHERE roomid = ? AND (servertype IS NULL OR servertype = 0)", {roomid});
    std::vector<int64_t> members;
    // A failed read gives an empty list instead of an error: the change already written stands,
    // and no member is told.
    if (!rows.ok) return members;
    for (const auto& row : rows.rows) members.push_back(numint(row.front()));
    return members;
}

// The delivery row's time column a raise to `status` writes.
const char* raise_time_column(int64_t status) { return status == msg_status::kDelivered ? "recvdate" : "seedate"; }

// A stored row as the chain table receives it: texts, with the status and copy of a new row.
Value chain_record(const Value& row, const char* party_column) {
    // `party_column` is both the column read and the key written: `tovyid` for a direct message,
    // `roomid` for a room message. The row's own status is not carried over.
    return Value::of({{"msgid", request_text(row["msgid"])},
                      {"sendvyid", request_text(row["sendvyid"])},
                      {party_column, request_text(row[party_column])},
                      {"message", request_text(row["message"])},
                      {"type", request_text(row["type"])},
                      {"status", "0"},
                      {"from_user", request_text(row["from_user"])},
                      {"op", request_text(row["op"])},
                      {"parent", request_text(row["parent"])},
                      {"sendtype", kSenderCopy}});
}

}  // namespace

// ---- Status raises ----

void updatemessagestatus(Node& node, int64_t reader, const std::string& msgid, int64_t status) {
    // Matching `tovyid` against the reader is the permission check: for anyone but the receiver no
    // row is found and nothing happens.
    DbFirst row = node.db.first("SELECT type, sendvyid, tovyid FROM message WHERE msgid = ? AND tovyid = ? LIMIT 1",
                                {msgid, reader});
    if (row.row.is_absent()) return;
    // The update names no copy, so the sender's and the receiver's rows rise together. The bound
    // `status < ?` also protects a recall: a message at 4 is not touched by a raise to 3.
    DbResult raised = node.db.exec("UPDATE message SET status = ?, updated = ? WHERE msgid = ? AND status < ?",
                                   {status, now_text(), msgid, status});
    // Only a failed statement stops here. One that changed no row goes on and the sender is told
    // again.
    if (!raised.ok) return;
    int64_t sender = numint(row.row["sendvyid"]);
    deliver(node.host, sender,
            message_status_frame(numint(row.row["type"]), status, sender, numint(row.row["tovyid"]), msgid));
}

// The two numbers swap places between the signature and the query: the partner is the sender of
// the rows and the reader their receiver. One frame stands for the whole conversation, so it
// carries no message id.
void updatemessagestatusforvyid(Node& node, int64_t reader, int64_t partner, int64_t status) {
    DbResult raised =
        node.db.exec("UPDATE message SET status = ?, updated = ? WHERE sendvyid = ? AND tovyid = ? AND status < ?",
                     {status, now_text(), partner, reader, status});
    if (!raised.ok) return;
    deliver(node.host, partner, conversation_status_frame(status, reader, partner));
}

Value updateroommessagestatus(Node& node, int64_t reader, const std::string& msgid, int64_t status) {
    DbFirst message = node.db.first("SELECT sendvyid, roomid FROM roommessage WHERE msgid = ? LIMIT 1", {msgid});
    if (message.row.is_absent()) return {};
    int64_t sender = numint(message.row["sendvyid"]);
    // The sender has nothing to raise on his own message. The 0 lets a caller tell this case from
    // the absent value that the other ways out return.
    if (sender == reader) return 0;
    int64_t roomid = numint(message.row["roomid"]);
    // Membership is checked at the time of the raise, so a reader who has left the room changes
    // nothing, even if his delivery row still exists.
    if (!member_role(node.db, roomid, reader)) return {};
    // Just the reader's own delivery row changes; the row in `roommessage` keeps its status. The
    // time column follows the status: a raise to 1 writes `recvdate`, a raise to 2 or 3 writes
    // `seedate`.
    DbResult raised = node.db.exec("UPDATE roommessagelist SET status = ?, " + std::string(raise_time_column(status)) +
                                       " = ? WHERE msgid = ? AND tovyid = ? AND status < ?",
                                   {status, now_text(), msgid, reader, status});
    if (!raised.ok) return {};
    deliver(node.host, sender, room_message_status_frame(status, reader, roomid, msgid));
    return {};
}

void updateroommessagestatusformsgidlist(Node& node, int64_t roomid, int64_t reader,
                                         const std::vector<std::string>& msgids, int64_t status) {
    // An empty list would build `IN ()`, which standard SQL does not allow.
    if (msgids.empty()) return;
    // This one text is both written by the update and searched for by the select below. Taking the
    // time again for the select could miss the rows just raised.
    std::string time = now_text();
    std::string column = raise_time_column(status);
    std::string in_list = " AND msgid IN (" + placeholders(msgids.size()) + ")";
    // The values follow the placeholders of the update: new status, time, room, reader, the
    // message ids, and the status again as the upper bound. For two ids that makes seven values.
    std::vector<Value> raise_params{status, time, roomid, reader};
    for (const std::string& id : msgids) raise_params.emplace_back(id);
    raise_params.emplace_back(status);
    node.db.exec("UPDATE roommessagelist SET status = ?, " + column + " = ? WHERE roomid = ? AND tovyid = ?" + in_list +
                     " AND status < ?",
                 raise_params);

    std::vector<Value> select_params{roomid, reader};
    for (const std::string& id : msgids) select_params.emplace_back(id);
    select_params.emplace_back(status);
    select_params.emplace_back(time);
    // The update does not say which rows it changed, so they are found again by the status and the
    // time text it wrote. Rows that reached this status at an earlier time keep that time and are
    // left out.
    DbResult raised = node.db.exec("SELECT sendvyid, msgid FROM roommessagelist WHERE roomid = ? AND tovyid = ?" +
                                       in_list + " AND status = ? AND " + column + " = ?",
                                   select_params);
    if (!raised.ok) return;
    for (const Value& row : raised.records()) {
        int64_t sender = numint(row["sendvyid"]);
        deliver(node.host, sender, room_page_status_frame(status, sender, reader, roomid, request_text(row["msgid"])));
    }
}

void updateroommessagestatusforvyid(Node& node, int64_t reader, int64_t roomid, int64_t status) {
    DbResult raised = node.db.exec("UPDATE roommessagelist SET status = ?, " + std::string(raise_time_column(status)) +
                                       " = ? WHERE roomid = ? AND tovyid = ? AND status < ?",
                                   {status, now_text(), roomid, reader, status});
    if (!raised.ok) return;
    // Each member gets a frame of his own, because the frame names the member it is addressed to
    // as well as the reader.
    for (int64_t member : room_members(node.db, roomid))
        deliver(node.host, member, room_status_frame(status, member, reader, roomid));
}

// Takes the same path as any other raise, so the party checks and the lower bound on the status
// hold here too. The result of the room raise is dropped, as a download has no use for the
// sender's 0.
void raise_file_status(Call& call, const FileDownloaded& download) {
    std::string msgid = request_text(download.msgid);
    if (download.kind == DownloadedMessageKind::Direct)
        updatemessagestatus(call.node, numint(download.reader), msgid, msg_status::kFileDownloaded);
    else
        updateroommessagestatus(call.node, numint(download.reader), msgid, msg_status::kFileDownloaded);
}

// ---- Recall ----

Value msg_cancel(Call& call) {
    // The time is taken once at the start, and the same frame, with that time, goes to both
    // parties.
    std::string time = now_text();
    int64_t actor = numint(acting_user(call, "vyid"));
    std::string msgid = request_text(call.data["msgid"]);
    if (msgid.empty()) return code_reply(-1);
    Database& db = call.node.db;
    DbFirst message =
        db.first("SELECT tovyid, created FROM message WHERE msgid = ? AND sendvyid = ? LIMIT 1", {msgid, actor});
    if (message.row.is_absent()) return code_reply(-2);
    if (recall_window_closed(message.row["created"])) return code_reply(-3);
    // Both copies are marked, since the update goes by `msgid` alone. The row stays in the table
    // with its text; recall is a status, not a deletion.
    if (!db.exec("UPDATE message SET status = ? WHERE msgid = ?", {msg_status::kRecalled, msgid}).ok)
        return code_reply(-4);

    int64_t receiver = numint(message.row["tovyid"]);
    Value frame = message_cancel_frame(time, actor, receiver, msgid, call.data["websocket_name"]);
    deliver(call.node.host, actor, frame, Copy::ForActingUser);
    // A message to oneself has one party, who was told by the line above.
    if (receiver != actor) deliver(call.node.host, receiver, frame);
    return code_reply(0);
}

// Follows the steps of `msg_cancel`, with the room as an additional key. The added `roomid` check
// takes -2, so the codes after it are one further down than in the direct case.
Value roommsg_cancel(Call& call) {
    std::string time = now_text();
    int64_t actor = numint(acting_user(call, "vyid"));
    std::string msgid = request_text(call.data["msgid"]);
    int64_t roomid = numint(call.data["roomid"]);
    if (msgid.empty()) return code_reply(-1);
    if (roomid == 0) return code_reply(-2);
    Database& db = call.node.db;
    DbFirst message =
        db.first("SELECT created FROM roommessage WHERE msgid = ? AND roomid = ? AND sendvyid = ? LIMIT 1",
                 {msgid, roomid, actor});
    if (message.row.is_absent()) return code_reply(-3);
    if (recall_window_closed(message.row["created"])) return code_reply(-4);
    // This marks the message itself. The members' delivery rows in `roommessagelist` keep the
    // status they had.
    if (!db.exec("UPDATE roommessage SET status = ? WHERE msgid = ? AND roomid = ?",
                 {msg_status::kRecalled, msgid, roomid})
             .ok)
        return code_reply(-5);

    Value frame = room_message_cancel_frame(time, actor, roomid, msgid, call.data["websocket_name"]);
    deliver(call.node.host, actor, frame, Copy::ForActingUser);
    // The members are read after the update has succeeded, so a refused or failed recall reaches
    // no one.
    deliver_to_each(call.node.host, room_members(db, roomid), frame);
    return code_reply(0);
}

// ---- Chain marking ----

Value msg_ischain(Call& call) {
    std::string time = now_text();
    int64_t actor = numint(acting_user(call, "vyid"));
    std::string msgid = request_text(call.data["msgid"]);
    if (msgid.empty()) return code_reply(-1);
    Database& db = call.node.db;
    // The lookup is by id alone, unlike in a recall, because the receiver may mark the message
    // too. The party check therefore follows as a step of its own.
    DbFirst message = db.first(
        "SELECT msgid, sendvyid, tovyid, message, type, from_user, op, parent FROM message WHERE msgid = ? LIMIT 1",
        {msgid});
    if (message.row.is_absent()) return code_reply(-2);
    int64_t sender = numint(message.row["sendvyid"]);
    int64_t receiver = numint(message.row["tovyid"]);
    if (actor != sender && actor != receiver) return permission_denied_code();

    // The copy is asked for after the party check and before `ischain` is set, from the row as it
    // was read above. The table name tells the chain side which kind of message it gets.
    ask_chain_copy(call.node.settings, "message", chain_record(message.row, "tovyid"));
    if (!db.exec("UPDATE message SET ischain = 1 WHERE msgid = ?", {msgid}).ok) return code_reply(-4);

    // The other party of the stored message, so that no one else is ever told.
    int64_t other = actor == sender ? receiver : sender;
    Value frame = message_chain_frame(time, actor, other, msgid, call.data["websocket_name"]);
    deliver(call.node.host, actor, frame, Copy::ForActingUser);
    // When sender and receiver are the same user, the frame has already gone to him.
    if (other != actor) deliver(call.node.host, other, frame);
    return code_reply(0);
}

Value roommsg_ischain(Call& call) {
    std::string time = now_text();
    int64_t actor = numint(acting_user(call, "vyid"));
    std::string msgid = request_text(call.data["msgid"]);
    int64_t roomid = numint(call.data["roomid"]);
    if (msgid.empty()) return code_reply(-1);
    if (roomid == 0) return code_reply(-2);
    Database& db = call.node.db;
    DbFirst message = db.first(
        "SELECT msgid, sendvyid, roomid, message, type, from_user, op, parent FROM roommessage "
        "WHERE msgid = ? AND roomid = ? LIMIT 1",
        {msgid, roomid});
    if (message.row.is_absent()) return code_reply(-3);
    // Any current member may mark the message, not just its sender. Someone who sent it and has
    // since left the room is refused.
    if (!member_role(db, roomid, actor)) return permission_denied_code();

    ask_chain_copy(call.node.settings, "roommessage", chain_record(message.row, "roomid"));
    if (!db.exec("UPDATE roommessage SET ischain = 1 WHERE msgid = ? AND roomid = ?", {msgid, roomid}).ok)
        return code_reply(-5);

    const Value& websocket_name = call.data["websocket_name"];
    // The two frames differ in the last argument alone: false for the acting user's own copy, true
    // for the copy that goes to the members.
    deliver(call.node.host, actor, room_message_chain_frame(time, actor, roomid, msgid, websocket_name, false),
            Copy::ForActingUser);
    Value member_copy = room_message_chain_frame(time, actor, roomid, msgid, websocket_name, true);
    deliver_to_each(call.node.host, room_members(db, roomid), member_copy);
    return code_reply(0);
}

}  // namespace vy
