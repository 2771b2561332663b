/*
 * Builds the records pushed to users' links when a message is sent, read, recalled or marked, and
 * the quoted message that can sit inside one. The frame builders start from one small helper that
 * sets `cmd` and `op`, then add their fields; they only assemble values, so reading rows and
 * sending stay with the caller. A direct message is built once per copy, while a room message can
 * go through RoomMessageTexts, which prepares the JSON once and fills in the fields that differ
 * per member. Recalls and chain markings share a single builder and differ in `op`, party key and
 * `status`.
 */
#include "messaging/frames.h"

#include "core/lib/helpers.h"

namespace vy {

namespace {

Value frame(std::string_view op) { return Value::of({{"cmd", "msg"}, {"op", op}}); }

}  // namespace

Value parent_message(const Value& row, const Value& sendinfo, bool room) {
    // Ids and codes pass through numint so that they leave as numbers however the row holds them;
    // the body, `op` and `created` go out as stored.
    Value parent = Value::of({{"msgid", row["msgid"]},
                              {"sendvyid", numint(row["sendvyid"])},
                              {"status", numint(row["status"])},
                              {"message", row["message"]},
                              {"type", numint(row["type"])},
                              {"op", row["op"]},
                              {"created", row["created"]},
                              {"sendinfo", sendinfo}});
    // A direct message gets no `roomid` key at all, rather than one of 0.
    if (room) parent.set("roomid", numint(row["roomid"]));
    return parent;
}

Value message_frame(const DirectMessage& message, int64_t ws_vyid) {
    Value f = frame("msg");
    f.set("vyidinfo", message.vyidinfo);
    f.set("tovyidinfo", message.tovyidinfo);
    f.set("sendtime", message.sendtime);
    f.set("listinfo", message.listinfo);
    f.set("vyid", message.vyid);
    f.set("tovyid", message.tovyid);
    f.set("msg", message.msg);
    f.set("msgid", message.msgid);
    f.set("pid", message.pid);
    f.set("type", message.type);
    f.set("strangermsg", message.strangermsg);
    // The one field that differs between two copies of the same message: `vyid` and `tovyid` keep
    // naming sender and receiver, while this names the user the copy is for.
    f.set("ws_vyid", ws_vyid);
    f.set("code", 0);
    f.set("websocket_name", message.websocket_name);
    f.set("ischain", message.ischain);
    f.set("parentmsg", message.parentmsg);
    return f;
}

Value room_message_frame(const RoomMessage& message, const RoomMember& member) {
    Value f = frame("roommsg");
    f.set("vyidinfo", message.vyidinfo);
    f.set("sendtime", message.sendtime);
    f.set("roominfo", message.roominfo);
    f.set("ischain", message.ischain);
    f.set("listinfo", message.listinfo);
    f.set("vyid", message.vyid);
    // The member fills both `tovyid` and `ws_vyid`, while `vyid` stays the sender. A field added
    // here that varies per member must also become a slot in RoomMessageTexts, or every text would
    // carry the placeholder's value.
    f.set("tovyid", member.vyid);
    f.set("roomid", message.roomid);
    f.set("msg", message.msg);
    f.set("msgid", message.msgid);
    f.set("pid", message.pid);
    f.set("type", message.type);
    f.set("ws_vyid", member.vyid);
    f.set("seecount", 0);
    f.set("parentmsg", message.parentmsg);
    f.set("shield", member.shield);
    f.set("disturbing", member.disturbing);
    return f;
}

// The member fields hold placeholders that only mark their places.
RoomMessageTexts::RoomMessageTexts(const RoomMessage& message)
    : slots_(room_message_frame(message, {0, 0, 0}), {"tovyid", "ws_vyid", "shield", "disturbing"}) {}

std::string RoomMessageTexts::text(const RoomMember& member) const {
    // Values are matched to slots by position, so this order must stay that of the names given in
    // the constructor. Member 9 fills the first two slots with 9, then come his `shield` and
    // `disturbing`.
    return slots_.write({member.vyid, member.vyid, member.shield, member.disturbing});
}

// `vyid` and `tovyid` keep the roles they had in the message: when 9 reads what 7 sent, the frame
// says `vyid` 7 and `tovyid` 9.
Value message_status_frame(int64_t type, int64_t status, int64_t sender, int64_t receiver, std::string_view msgid) {
    Value f = frame("msgstatus");
    f.set("type", type);
    f.set("status", status);
    f.set("vyid", sender);
    f.set("tovyid", receiver);
    f.set("msgid", msgid);
    return f;
}

// Here the pair runs the other way from message_status_frame: when 9 reads the conversation with
// 7, `vyid` is 9 and `tovyid` is 7. There is no `msgid`, since the whole conversation is meant.
Value conversation_status_frame(int64_t status, int64_t reader, int64_t partner) {
    Value f = frame("msgstatus");
    f.set("status", status);
    f.set("vyid", reader);
    f.set("tovyid", partner);
    return f;
}

// The reader is in `tovyid`, and no `vyid` is set; room_page_status_frame is the same frame with
// the sender added.
Value room_message_status_frame(int64_t status, int64_t member, int64_t roomid, std::string_view msgid) {
    Value f = frame("roommsgstatus");
    f.set("status", status);
    f.set("tovyid", member);
    f.set("roomid", roomid);
    f.set("msgid", msgid);
    return f;
}

Value room_page_status_frame(int64_t status, int64_t sender, int64_t member, int64_t roomid, std::string_view msgid) {
    Value f = frame("roommsgstatus");
    f.set("status", status);
    f.set("vyid", sender);
    f.set("tovyid", member);
    f.set("roomid", roomid);
    f.set("msgid", msgid);
    return f;
}

// `vyid` is the member being told and `tovyid` the one who read, so the frame must be built anew
// for each addressee. The missing `msgid` sets it apart from the frames about one message.
Value room_status_frame(int64_t status, int64_t to, int64_t reader, int64_t roomid) {
    Value f = frame("roommsgstatus");
    f.set("status", status);
    f.set("vyid", to);
    f.set("tovyid", reader);
    f.set("roomid", roomid);
    return f;
}

namespace {

// What a recall or a chain marking tells: who did it to which message, in a conversation with
// `tovyid` or in group `roomid` (`party_key`), from which link.
Value message_change_frame(std::string_view op, std::string_view sendtime, int64_t vyid, std::string_view party_key,
                           int64_t party, std::string_view msgid, const Value& websocket_name) {
    // The caller picks `party_key`, so a frame names either a partner or a room, not both.
    // `status` is left to the callers because not all of them send it.
    Value f = frame(op);
    f.set("sendtime", sendtime);
    f.set("vyid", vyid);
    f.set(std::string(party_key), party);
    f.set("msgid", msgid);
    f.set("code", 0);
    f.set("websocket_name", websocket_name);
    return f;
}

}  // namespace

Value message_cancel_frame(std::string_view sendtime, int64_t vyid, int64_t tovyid, std::string_view msgid,
                           const Value& websocket_name) {
    Value f = message_change_frame("msgcancel", sendtime, vyid, "tovyid", tovyid, msgid, websocket_name);
    f.set("status", true);
    return f;
}

Value room_message_cancel_frame(std::string_view sendtime, int64_t vyid, int64_t roomid, std::string_view msgid,
                                const Value& websocket_name) {
    Value f = message_change_frame("roommsgcancel", sendtime, vyid, "roomid", roomid, msgid, websocket_name);
    f.set("status", true);
    return f;
}

Value message_chain_frame(std::string_view sendtime, int64_t vyid, int64_t tovyid, std::string_view msgid,
                          const Value& websocket_name) {
    return message_change_frame("msgischain", sendtime, vyid, "tovyid", tovyid, msgid, websocket_name);
}

Value room_message_chain_frame(std::string_view sendtime, int64_t vyid, int64_t roomid, std::string_view msgid,
                               const Value& websocket_name, bool member_copy) {
    Value f = message_change_frame("roommsgischain", sendtime, vyid, "roomid", roomid, msgid, websocket_name);
    // Only the members' copies hold `status`; in the other copy the key is missing, not false.
    if (member_copy) f.set("status", true);
    return f;
}

}  // namespace vy
