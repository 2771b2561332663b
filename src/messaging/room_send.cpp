#include "messaging/room_send.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/chain_copy.h"
#include "messaging/delivery.h"
#include "messaging/frames.h"
#include "messaging/message_codes.h"
#include "messaging/replies.h"
#include "messaging/room_roles.h"

namespace vy {

namespace {

// Delivery rows go in multi-row inserts of at most this many rows: few round trips, and
// few distinct statement texts for the prepared-statement cache.
constexpr size_t kRowsPerInsert = 100;
constexpr size_t kDeliveryColumns = 7;

struct RoomPost {
    int64_t sender = 0;
    int64_t roomid = 0;
    int64_t type = 0;
    Value msg;
    int64_t iflag = 0;
    std::string parent;
    std::string op;
    bool chain_asked = false;
};

RoomPost read_post(const Value& data, const Value& sender) {
    RoomPost p;
    p.sender = numint(sender);
    p.roomid = numint(data["roomid"]);
    p.type = numint(data["msg_type"]);
    p.msg = data.get("msg", "");
    p.iflag = numint(data["iflag"]);
    p.parent = request_text(data["parent_msgid"]);
    p.op = request_text(data["op_type"]);
    p.chain_asked = data["ischainsql"].truthy();
    return p;
}

// A forwarded card carries the forwarder. A forwarded text that holds no JSON record is kept
// as it came; the card lookup then gives its failure record.
Value forwarded_card(const Value& msg, int64_t forwarder) {
    Value card = msg.is_record() ? msg : json_read(request_text(msg)).value;
    if (!card.is_record()) return msg;
    card.set("vyid", forwarder);
    return json_write(card);
}

// Cards and records are stored as JSON text; everything else as it came.
Value stored_body(const RoomPost& p) {
    if (p.type == msg_type::kCard) return p.iflag == 0 ? Value(json_write(p.msg)) : forwarded_card(p.msg, p.sender);
    return p.msg.is_record() ? Value(json_write(p.msg)) : p.msg;
}

Value chain_record(const RoomPost& p, const std::string& msgid, const Value& body) {
    return Value::of({{"msgid", msgid},
                      {"sendvyid", std::to_string(p.sender)},
                      {"roomid", std::to_string(p.roomid)},
                      {"message", request_text(body)},
                      {"type", std::to_string(p.type)},
                      {"status", "0"},
                      {"from_user", kNoRecord},
                      {"op", p.op},
                      {"parent", p.parent},
                      {"sendtype", kSenderCopy}});
}

// A setting column as the frame carries it: a number, absent when unset.
Value setting(const Value& column) { return column.is_absent() ? Value() : numresult(column); }

struct Recipient {
    RoomMember member;
    Value online;          // the online entry, read only when the member does not shield the group
    bool reached = false;  // online and not shielding the group: gets the frame now
};

// The members that frames and delivery rows are for: those that are not a server's stand-in.
std::vector<Recipient> recipients(Node& node, int64_t roomid) {
    std::vector<Recipient> found;
    DbResult rows = node.db.exec(
        "SELECT vyid, shield, disturbing FROM roomuser WHERE roomid = ? AND (servertype IS NULL OR servertype = 0)",
        {roomid});
    if (!rows.ok) return found;
    for (const Value& row : rows.records()) {
        Recipient r;
        r.member = {numint(row["vyid"]), setting(row["shield"]), setting(row["disturbing"])};
        if (numint(r.member.shield) != 1) r.online = online_entry(node.host, r.member.vyid);
        r.reached = r.online.is_text();
        found.push_back(std::move(r));
    }
    return found;
}

// One row per member but the sender: delivered (1, with its delivery time) or stored (0).
std::vector<Statement> delivery_inserts(const RoomPost& p, const std::string& msgid,
                                        const std::vector<Recipient>& members, const std::string& time) {
    std::vector<Statement> inserts;
    std::vector<Value> params;
    auto flush = [&] {
        if (params.empty()) return;
        inserts.push_back({delivery_insert_sql(params.size() / kDeliveryColumns), std::move(params)});
        params.clear();
    };
    for (const Recipient& r : members) {
        if (r.member.vyid == p.sender) continue;
        int64_t status = r.reached ? msg_status::kDelivered : msg_status::kStored;
        params.insert(params.end(), {msgid, p.sender, p.roomid, r.member.vyid, status, time,
                                     r.reached ? Value(time) : Value()});
        if (params.size() == kRowsPerInsert * kDeliveryColumns) flush();
    }
    flush();
    return inserts;
}

// The message, the unread raise of every member who has not shielded the group (the sender
// included, whatever the member's servertype), and the delivery rows.
std::vector<Statement> post_rows(const RoomPost& p, const std::string& msgid, const Value& body, int64_t ischain,
                                 const std::string& time, const std::vector<Recipient>& members) {
    std::vector<Statement> rows{
        {"INSERT INTO roommessage (msgid, sendvyid, roomid, message, type, status, from_user, op, parent, sendtype, "
         "ischain, created) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, 0, ?, ?)",
         {msgid, p.sender, p.roomid, body, p.type, kNoRecord, p.op, p.parent, ischain, time}},
        {"UPDATE roomuser SET unreaded = COALESCE(unreaded, 0) + 1 WHERE roomid = ? AND shield = 0", {p.roomid}}};
    for (Statement& insert : delivery_inserts(p, msgid, members, time)) rows.push_back(std::move(insert));
    return rows;
}

Value room_row(Database& db, int64_t roomid) {
    return db.first("SELECT * FROM room WHERE roomid = ? LIMIT 1", {roomid}).row;
}

Value post(Node& node, const RoomPost& p) {
    std::string time = now_text();
    if (exceeds(p.msg, message_text_limit(node.settings))) return text_too_long_code();
    if (HasFilterStr(request_text(p.msg)) == 1) return refused_words_reply();
    if (p.roomid == 0 || p.sender == 0) return code_reply(-1);

    Value body = stored_body(p);
    Value listinfo;
    if (p.type == msg_type::kCard) listinfo = extmsgget(node.db, body, p.sender);
    std::string msgid = vycuuid();
    int64_t ischain = 0;
    if (p.chain_asked) {
        ischain = 1;
        ask_chain_copy(node.settings, "roommessage", chain_record(p, msgid, body));
    }
    std::vector<Recipient> members = recipients(node, p.roomid);
    if (!node.db.transaction(post_rows(p, msgid, body, ischain, time, members)).committed) return code_reply(-2);

    RoomMessage message;
    message.vyidinfo = getvyidinfo(node.db, p.sender);
    message.sendtime = time;
    message.roominfo = room_row(node.db, p.roomid);
    message.ischain = ischain;
    message.listinfo = listinfo;
    message.vyid = p.sender;
    message.roomid = p.roomid;
    message.msg = p.type == msg_type::kCard ? body : p.msg;
    message.msgid = msgid;
    message.pid = p.parent;
    message.type = p.type;
    message.parentmsg = quoted_room_message(node.db, p.parent, p.sender);
    RoomMessageTexts texts(message);
    WsBatch batch;
    batch.reserve(members.size() * 2);  // most members have one or two links
    for (const Recipient& r : members) {
        if (!r.reached) continue;
        Push push{std::make_shared<const std::string>(texts.text(r.member)),
                  [&] { return room_message_frame(message, r.member); }};
        deliver_online(node.host, r.member.vyid, r.online, push, batch);
    }
    node.host.send_ws_batch(std::move(batch));

    if (p.type != msg_type::kCard) return code_reply(0);
    return Value::of({{"code", 0}, {"msg_type", p.type}, {"listinfo", listinfo}});
}

}  // namespace

std::string delivery_insert_sql(size_t rows) {
    std::string sql =
        "INSERT INTO roommessagelist (msgid, sendvyid, roomid, tovyid, status, senddate, recvdate) VALUES ";
    for (size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?, ?, ?)";
    return sql;
}

Value quoted_room_message(Database& db, const std::string& parent, int64_t quoter) {
    if (parent.empty()) return {};
    DbFirst row = db.first(
        "SELECT msgid, sendvyid, roomid, status, message, type, op, created FROM roommessage m WHERE msgid = ? AND "
        "(sendvyid = ? OR EXISTS (SELECT 1 FROM roomuser u WHERE u.roomid = m.roomid AND u.vyid = ?)) LIMIT 1",
        {parent, quoter, quoter});
    if (row.row.is_absent()) return {};
    return parent_message(row.row, getvyidinfo(db, numint(row.row["sendvyid"])), true);
}

Value msg_room(Call& call) {
    RoomPost p = read_post(call.data, acting_user(call, "vyid"));
    if (from_client(call) && !client_may_send_type(p.type)) return permission_denied_code();
    bool named = p.roomid != 0 && p.sender != 0;
    if (named && !acting_user_may(call, p.roomid, Standing::Member)) return permission_denied_code();
    return post(call.node, p);
}

Value msg_room_internal(Node& node, const Value& fields) { return post(node, read_post(fields, fields["vyid"])); }

}  // namespace vy
