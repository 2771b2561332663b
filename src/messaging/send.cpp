/*
 * Turns request fields into one message, stores it together with its push entry and sends frames
 * to both ends. Calls through dispatch and calls by the node itself are both read into an
 * `Outgoing` and meet in `send`, which refuses bad input first and then fixes id, time and body
 * once in a `StoredMessage`. Rows, chain record and frame are built from these two, so they agree
 * on the id. The statements are gathered in a vector and run as one transaction, and frames go out
 * after its commit.
 */
#include "messaging/send.h"

#include <ctime>
#include <initializer_list>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/profile.h"
#include "core/lib/push.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/chain_copy.h"
#include "messaging/delivery.h"
#include "messaging/frames.h"
#include "messaging/friend_rows.h"
#include "messaging/message_codes.h"
#include "messaging/replies.h"

namespace vy {

namespace {

constexpr const char* kPushTitleSuffix = "给你发送了一条消息";

struct Outgoing {
    int64_t sender = 0;
    int64_t receiver = 0;
    int64_t type = 0;
    Value msg;
    int64_t iflag = 0;
    std::string parent;
    std::string op;
    bool chain_asked = false;
    Value websocket_name;
};

Outgoing read_outgoing(const Value& data, const Value& sender) {
    Outgoing m;
    m.sender = numint(sender);
    m.receiver = numint(data["tovyid"]);
    m.type = numint(data["msg_type"]);
    m.msg = data.get("msg", "");
    m.iflag = numint(data["iflag"]);
    m.parent = request_text(data["parent_msgid"]);
    // Only a missing `op_type` becomes `kNoRecord`; one that was sent, even as empty text, keeps
    // what `request_text` makes of it.
    m.op = data["op_type"].is_absent() ? kNoRecord : request_text(data["op_type"]);
    m.chain_asked = data["ischainsql"].truthy();
    m.websocket_name = data["websocket_name"];
    return m;
}

// Records and JSON bodies are stored as their JSON text; text and numbers as they are.
Value stored_body(const Outgoing& m) {
    // JSON types are encoded whatever form `msg` has, so `pushed_body` can decode the stored text
    // of these types without a further test.
    if (is_json_body_type(m.type)) return json_write(m.msg);
    // With `iflag` 0 a card is encoded even when `msg` is no record; with another `iflag` the last
    // line decides, which encodes a record and leaves text or a number alone.
    if (m.type == msg_type::kCard && m.iflag == 0) return json_write(m.msg);
    return m.msg.is_record() ? Value(json_write(m.msg)) : m.msg;
}

// What the frames and the push entry carry: JSON bodies decoded again, else the body as given.
Value pushed_body(const Outgoing& m, const Value& stored) {
    if (is_json_body_type(m.type)) return json_read(stored.as_text()).value;
    // A card travels as its stored text; its resolved content goes separately as `listinfo`.
    if (m.type == msg_type::kCard) return stored;
    return m.msg;
}

// Both ends of a chat between two users keep the conversation; everything else is one copy.
bool is_conversation(const Outgoing& m) { return is_chat_type(m.type) && m.sender != m.receiver; }

struct StoredMessage {
    std::string msgid;
    Value body;
    std::string from_user;
    int64_t ischain = 0;
    std::string time;
};

// Describes the sender's copy even when a conversation stores two, so one message makes one chain
// request.
Value chain_record(const Outgoing& m, const StoredMessage& s) {
    return Value::of({{"msgid", s.msgid},
                      {"sendvyid", std::to_string(m.sender)},
                      {"tovyid", std::to_string(m.receiver)},
                      {"message", request_text(s.body)},
                      {"type", std::to_string(m.type)},
                      {"status", "0"},
                      {"from_user", s.from_user},
                      {"op", m.op},
                      {"parent", m.parent},
                      {"sendtype", kSenderCopy}});
}

// One VALUES group per row of a multi-row INSERT.
void add_row(Statement& insert, std::string_view row, std::vector<Value> values) {
    // Earlier parameters are the sign of an earlier row. The statement must therefore start
    // without parameters, each row must bring at least one, and the values must match the question
    // marks in `row`, or those of later rows would shift.
    if (!insert.params.empty()) insert.sql += ", ";
    insert.sql.append(row);
    insert.params.insert(insert.params.end(), std::make_move_iterator(values.begin()),
                         std::make_move_iterator(values.end()));
}

// The copies of the message in one statement, in the order of `sendtypes`.
Statement copies_insert(const Outgoing& m, const StoredMessage& s, std::initializer_list<int64_t> sendtypes) {
    Statement insert{"INSERT INTO message (msgid, sendvyid, tovyid, message, type, status, from_user, op, parent, "
                     "sendtype, ischain, created) VALUES ",
                     {}};
    // The copies share the msgid and differ in `sendtype` alone, so a lookup by msgid can meet two
    // rows.
    for (int64_t sendtype : sendtypes)
        add_row(insert, "(?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)",
                {s.msgid, m.sender, m.receiver, s.body, m.type, s.from_user, m.op, m.parent, sendtype, s.ischain,
                 s.time});
    return insert;
}

// Both conversation rows in one statement, in key order, so two messages between the same two
// users in opposite directions take their locks in the same order. Each row that stands has
// its count raised by one, so concurrent messages raise it by exactly their number.
Statement list_upserts(Database& db, const Outgoing& m, const StoredMessage& s) {
    Statement upsert{"INSERT INTO message_list (msglistid, sendvyid, tovyid, message, lastmsgid, type, unreaded, "
                     "from_user, favorite_type, updated) VALUES ",
                     {}};
    // If the key of (5, 9) sorts before that of (9, 5), a message from 5 to 9 gives first 5,
    // second 9. A message from 9 to 5 finds `sender_first` false and takes the receiver first,
    // which is 5 again.
    bool sender_first = conversation_key(m.sender, m.receiver) < conversation_key(m.receiver, m.sender);
    int64_t first = sender_first ? m.sender : m.receiver;
    int64_t second = sender_first ? m.receiver : m.sender;
    // `sendvyid` holds the owner of the row here, not the author: when 5 writes to 9, the row
    // owned by 9 has sendvyid 9 and tovyid 5.
    for (auto [owner, partner] : {std::pair{first, second}, std::pair{second, first}})
        add_row(upsert, "(?, ?, ?, ?, ?, ?, 1, ?, '', ?)",
                {conversation_key(owner, partner), owner, partner, s.body, s.msgid, m.type, s.from_user, s.time});
    // The 1 in the VALUES group is the count of a new row; on a key clash the standing count is
    // raised instead. `from_user` and `favorite_type` are left out of the update, so a standing
    // row keeps its own.
    upsert.sql += db.is_mysql()
                      ? " ON DUPLICATE KEY UPDATE message = VALUES(message), lastmsgid = VALUES(lastmsgid), "
                        "type = VALUES(type), updated = VALUES(updated), unreaded = unreaded + 1"
                      : " ON CONFLICT(msglistid) DO UPDATE SET message = excluded.message, "
                        "lastmsgid = excluded.lastmsgid, type = excluded.type, updated = excluded.updated, "
                        "unreaded = message_list.unreaded + 1";
    return upsert;
}

// The rows of the message: its copies, then for a conversation both conversation rows.
std::vector<Statement> message_rows(Database& db, const Outgoing& m, const StoredMessage& s) {
    if (!is_conversation(m)) return {copies_insert(m, s, {kSenderCopy})};
    return {copies_insert(m, s, {kSenderCopy, kReceiverCopy}), list_upserts(db, m, s)};
}

// A system sender gets 1 without a friend lookup; for others the mark is 1 when `keeps_friend`
// holds for the two in this order, else 0.
int64_t stranger_mark(Database& db, int64_t sender, int64_t receiver) {
    if (is_system_account(sender)) return 1;
    return keeps_friend(db, sender, receiver) ? 1 : 0;
}

// Size is tested before the word filter, so the filter scans only bodies within the limit, and the
// two ids come last: an overlong body without a receiver is answered as too long. The steps after
// that depend on their order, since body and id must exist before the chain record, and `ischain`
// before the rows.
Value send(Node& node, const Outgoing& m) {
    StoredMessage s;
    s.time = now_text();
    if (exceeds(m.msg, message_text_limit(node.settings))) return text_too_long_code();
    if (HasFilterStr(request_text(m.msg)) == 1) return refused_words_reply();
    if (m.sender == 0 || m.receiver == 0) return code_reply(-1);

    // Read once and used twice, for `from_user` in the rows and for the receiver's frame after the
    // commit.
    Value receiver_online = node.host.cache_get(online_key(m.receiver));
    s.from_user = receiver_online.is_text() ? receiver_online.as_text() : kNoRecord;
    s.body = stored_body(m);
    Value listinfo;
    if (m.type == msg_type::kCard) listinfo = extmsgget(node.db, s.body, m.sender);
    s.msgid = vycuuid();
    if (m.chain_asked) {
        s.ischain = 1;
        ask_chain_copy(node.settings, "message", chain_record(m, s));
    }

    DirectMessage frame;
    // Indexing with [] leaves an entry for both ids even when no profile was found, so
    // `quoted_message` takes either user from the map instead of asking the database again.
    std::map<int64_t, Value> profiles = getvyidinfos(node.db, {m.sender, m.receiver});
    frame.vyidinfo = profiles[m.sender];
    frame.tovyidinfo = profiles[m.receiver];
    frame.sendtime = s.time;
    frame.listinfo = listinfo;
    frame.vyid = m.sender;
    frame.tovyid = m.receiver;
    frame.msg = pushed_body(m, s.body);
    frame.msgid = s.msgid;
    frame.pid = m.parent;
    frame.type = m.type;
    frame.strangermsg = stranger_mark(node.db, m.sender, m.receiver);
    frame.websocket_name = m.websocket_name;
    frame.ischain = s.ischain;
    frame.parentmsg = quoted_message(node.db, m.parent, m.sender, profiles);

    // The push entry is queued with the rows, so it exists exactly when the message does.
    std::vector<Statement> rows = message_rows(node.db, m, s);
    std::string title = frame.vyidinfo["svyname"].as_text() + kPushTitleSuffix;
    rows.push_back(pushmsg_insert(json_write(Value::of({{"vyid", m.receiver}, {"msg", frame.msg}, {"title", title}}))));
    if (!node.db.transaction(rows).committed) return code_reply(-2);

    // Call records are not echoed to the sender but still go to an online receiver. A message to
    // oneself can leave through this line only, since the next condition excludes it.
    if (!is_call_record(m.type)) deliver(node.host, m.sender, message_frame(frame, m.sender), Copy::ForActingUser);
    if (receiver_online.is_present() && m.receiver != m.sender)
        deliver_online(node.host, m.receiver, receiver_online, message_frame(frame, m.receiver));

    if (m.type != msg_type::kCard) return code_reply(0);
    return Value::of({{"code", 0}, {"msg_type", m.type}, {"listinfo", listinfo}, {"strangermsg", frame.strangermsg}});
}

}  // namespace

// A parent counts only in a conversation the quoting user is a party of.
Value quoted_message(Database& db, const std::string& parent, int64_t quoter, const std::map<int64_t, Value>& known) {
    // An empty parent is the normal case of a message that quotes nothing and costs no query. A
    // foreign or unknown msgid ends in the same absent value, so the caller cannot tell the two
    // apart.
    if (parent.empty()) return {};
    DbFirst row = db.first(
        "SELECT msgid, sendvyid, status, message, type, op, created FROM message WHERE msgid = ? "
        "AND (sendvyid = ? OR tovyid = ?) LIMIT 1",
        {parent, quoter, quoter});
    if (row.row.is_absent()) return {};
    int64_t author = numint(row.row["sendvyid"]);
    auto read = known.find(author);
    return parent_message(row.row, read != known.end() ? read->second : getvyidinfo(db, author), false);
}

// The type is tested before `send`, so a client's refused type stores nothing and is answered by
// the refusal alone, whatever else is wrong with the request.
Value msg_send(Call& call) {
    Outgoing m = read_outgoing(call.data, acting_user(call, "vyid"));
    if (from_client(call) && !client_may_send_type(m.type)) return permission_denied_code();
    return send(call.node, m);
}

// No type test here, and the sender is taken from `fields` as given, so the caller must set `vyid`
// itself; a sender of 0 is answered with code -1.
Value msg_send_internal(Node& node, const Value& fields) { return send(node, read_outgoing(fields, fields["vyid"])); }

}  // namespace vy
