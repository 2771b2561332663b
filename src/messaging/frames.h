// What every sender of messages shares: the message type codes and what each carries, the
// status and copy codes, the system accounts, and the push frames (`cmd` "msg") that go to
// the websocket links of the users concerned. Absent fields are left out of a frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

// ---- Message type codes ----

namespace msg_type {
constexpr int64_t kText = 0;
constexpr int64_t kPayment = 7;
constexpr int64_t kCard = 21;
constexpr int64_t kInvitation = 23;
constexpr int64_t kVideoCallRecord = 25;
constexpr int64_t kAudioCallRecord = 26;
constexpr int64_t kFriendAgreed = 91;
constexpr int64_t kRoomNotice = 92;
constexpr int64_t kJsonPayload = 260;
constexpr int64_t kFriendApplication = 101;
constexpr int64_t kFriendRefused = 102;
constexpr int64_t kWechatBinding = 109;
constexpr int64_t kRoomJoinApplication = 111;
constexpr int64_t kRoomJoinAgreed = 112;
constexpr int64_t kRoomJoinRefused = 113;
constexpr int64_t kOrgJoinApplication = 121;
constexpr int64_t kOrgJoinApproved = 122;
constexpr int64_t kOrgJoinRefused = 123;
constexpr int64_t kOrgLinkApplication = 131;
constexpr int64_t kOrgLinkAgreed = 132;
constexpr int64_t kOrgLinkRefused = 133;
constexpr int64_t kVideoCallOffer = 201;
constexpr int64_t kVideoCallHungUp = 202;
constexpr int64_t kVideoCallConnected = 203;
constexpr int64_t kVideoCallNotConnected = 204;
constexpr int64_t kGroupVideoInvitation = 221;
constexpr int64_t kGroupVideoJoined = 223;
constexpr int64_t kGroupVideoRefused = 224;
constexpr int64_t kAudioCallOffer = 301;
constexpr int64_t kAudioCallHungUp = 302;
constexpr int64_t kAudioCallConnected = 303;
constexpr int64_t kAudioCallNotConnected = 304;
constexpr int64_t kGroupAudioInvitation = 321;
constexpr int64_t kGroupAudioJoined = 323;
constexpr int64_t kGroupAudioRefused = 324;
constexpr int64_t kRemoteControlRequested = 401;
constexpr int64_t kRemoteControlRequestAgreed = 402;
constexpr int64_t kRemoteControlRefusedOrQuit = 403;
constexpr int64_t kRemoteControlInitiated = 405;
constexpr int64_t kRemoteControlAgreed = 406;
constexpr int64_t kRemoteControlRefused = 407;
}  // namespace msg_type

struct MessageTypeInfo {
    int64_t code;
    std::string_view meaning;
};

// Every code the system gives a meaning, in code order.
std::span<const MessageTypeInfo> listed_message_types();
bool is_listed_message_type(int64_t code);
// Codes below 100: between two users they get a receiver's copy and conversation rows.
constexpr bool is_chat_type(int64_t code) { return code < 100; }
// Types 7 and 260: the body is stored as JSON text and pushed decoded.
constexpr bool is_json_body_type(int64_t code) { return code == msg_type::kPayment || code == msg_type::kJsonPayload; }
// Call records reach the receiver only, never the sender's own devices.
constexpr bool is_call_record(int64_t code) {
    return code == msg_type::kVideoCallRecord || code == msg_type::kAudioCallRecord;
}
// What a client may send itself: text, cards, JSON payloads and codes the system gives no
// meaning; the listed others are sent only by the node's own handlers.
bool client_may_send_type(int64_t code);

// ---- Status and copy codes ----

namespace msg_status {
constexpr int64_t kStored = 0;
constexpr int64_t kDelivered = 1;
constexpr int64_t kSeen = 2;
constexpr int64_t kFileDownloaded = 3;
constexpr int64_t kRecalled = 4;
}  // namespace msg_status

constexpr int64_t kSenderCopy = 0;
constexpr int64_t kReceiverCopy = 1;

// ---- Replies and stored placeholders ----

// {code N}: how the message operations answer.
inline Value code_reply(int64_t code) { return Value::of({{"code", code}}); }
// What `from_user` and `op` hold when there is nothing to store.
constexpr const char* kNoRecord = "nil";

// ---- System accounts ----

constexpr int64_t kWelcomeAccount = 109;
constexpr int64_t kRechargeNoticeAccount = 501;
constexpr int64_t kLogNoticeAccount = 101;
constexpr int64_t kLastSystemAccount = 1000;
constexpr bool is_system_account(int64_t vyid) { return vyid >= 1 && vyid <= kLastSystemAccount; }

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
