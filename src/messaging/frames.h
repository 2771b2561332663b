// The push frames (`cmd` "msg") that go to the websocket links of the users concerned, and
// the records inside them. Absent fields are left out of a frame.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/json.h"
#include "core/lib/value.h"

namespace vy {

// ---- Records inside frames ----

// The quoted message {msgid, sendvyid, status, message, type, op, created, sendinfo} from its
// stored row (the body as stored, never decoded), plus `roomid` for a room message.
Value parent_message(const Value& row, const Value& sendinfo, bool room);

// ---- Frames ----

// A direct message. `ws_vyid` is set per copy by message_frame.
struct DirectMessage {
    Value vyidinfo;
    Value tovyidinfo;
    std::string sendtime;
    Value listinfo;  // type 21 only
    int64_t vyid = 0;
    int64_t tovyid = 0;
    Value msg;
    std::string msgid;
    std::string pid;
    int64_t type = 0;
    int64_t strangermsg = 0;
    Value websocket_name;
    int64_t ischain = 0;
    Value parentmsg;  // only when the quoted message exists
};
// "msg": the copy of the message for user `ws_vyid`.
Value message_frame(const DirectMessage& message, int64_t ws_vyid);

// A room message. The member fields are set per copy by room_message_frame.
struct RoomMessage {
    Value vyidinfo;
    std::string sendtime;
    Value roominfo;
    int64_t ischain = 0;
    Value listinfo;
    int64_t vyid = 0;
    int64_t roomid = 0;
    Value msg;
    std::string msgid;
    std::string pid;
    int64_t type = 0;
    Value parentmsg;
};
struct RoomMember {
    int64_t vyid = 0;
    Value shield;
    Value disturbing;
};
// "roommsg": the copy of the room message for one member.
Value room_message_frame(const RoomMessage& message, const RoomMember& member);
// The JSON texts of one room message's copies, written once for the message with each member's
// own fields filled in per member: text(member) is json_write(room_message_frame(message, member)).
class RoomMessageTexts {
public:
    explicit RoomMessageTexts(const RoomMessage& message);
    std::string text(const RoomMember& member) const;

private:
    JsonSlots slots_;
};

// "msgstatus" of one direct message, to its sender.
Value message_status_frame(int64_t type, int64_t status, int64_t sender, int64_t receiver, std::string_view msgid);
// "msgstatus" of a whole conversation, to the partner whose messages the reader raised.
Value conversation_status_frame(int64_t status, int64_t reader, int64_t partner);
// "roommsgstatus" of one room message read by one member, to its sender.
Value room_message_status_frame(int64_t status, int64_t member, int64_t roomid, std::string_view msgid);
// "roommsgstatus" of one message of a page a member read, to its sender.
Value room_page_status_frame(int64_t status, int64_t sender, int64_t member, int64_t roomid, std::string_view msgid);
// "roommsgstatus" of a whole room read by one member, to member `to`.
Value room_status_frame(int64_t status, int64_t to, int64_t reader, int64_t roomid);

// "msgcancel": a direct message recalled by `vyid`.
Value message_cancel_frame(std::string_view sendtime, int64_t vyid, int64_t tovyid, std::string_view msgid,
                           const Value& websocket_name);
// "roommsgcancel": a room message recalled by `vyid`.
Value room_message_cancel_frame(std::string_view sendtime, int64_t vyid, int64_t roomid, std::string_view msgid,
                                const Value& websocket_name);
// "msgischain": a direct message marked for a chain copy.
Value message_chain_frame(std::string_view sendtime, int64_t vyid, int64_t tovyid, std::string_view msgid,
                          const Value& websocket_name);
// "roommsgischain": a room message marked for a chain copy; the members' copies add `status`.
Value room_message_chain_frame(std::string_view sendtime, int64_t vyid, int64_t roomid, std::string_view msgid,
                               const Value& websocket_name, bool member_copy);

}  // namespace vy
