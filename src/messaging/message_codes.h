// What every sender of messages shares: the message type codes and what each carries, the
// status and copy codes, the operations' code reply and the system accounts.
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

// The key of the owner's conversation row with the partner: "12>34".
inline std::string conversation_key(int64_t owner, int64_t partner) {
    return std::to_string(owner) + ">" + std::to_string(partner);
}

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

}  // namespace vy
