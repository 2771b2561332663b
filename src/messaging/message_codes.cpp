/*
 * Holds the table of known message types and answers two questions from it: whether a code is
 * listed, and whether a client may send it. The table is fixed at compile time and shared by all
 * three functions, so one entry changes the listing and the sending rule together.
 */
#include "messaging/message_codes.h"

#include <algorithm>
#include <array>

namespace vy {

namespace {

using namespace msg_type;

// Adding an entry does more than describe a type: it also closes that code to clients, because
// `client_may_send_type` lets unlisted codes through. A new type that clients should send must be
// named there as well.
constexpr std::array kListedTypes{
    MessageTypeInfo{kText, "text"},
    MessageTypeInfo{kPayment, "payment or transfer"},
    MessageTypeInfo{kCard, "extension card"},
    MessageTypeInfo{kInvitation, "invitation"},
    MessageTypeInfo{kVideoCallRecord, "video call record"},
    MessageTypeInfo{kAudioCallRecord, "audio call record"},
    MessageTypeInfo{kFriendAgreed, "friend application agreed"},
    MessageTypeInfo{kRoomNotice, "room notice"},
    MessageTypeInfo{kFriendApplication, "friend application"},
    MessageTypeInfo{kFriendRefused, "friend application refused"},
    MessageTypeInfo{kWechatBinding, "WeChat binding result"},
    MessageTypeInfo{kRoomJoinApplication, "chat group join application"},
    MessageTypeInfo{kRoomJoinAgreed, "join application agreed"},
    MessageTypeInfo{kRoomJoinRefused, "join application refused"},
    MessageTypeInfo{kOrgJoinApplication, "organisation join application"},
    MessageTypeInfo{kOrgJoinApproved, "organisation join approved"},
    MessageTypeInfo{kOrgJoinRefused, "organisation join refused"},
    MessageTypeInfo{kOrgLinkApplication, "organisation link application or invitation"},
    MessageTypeInfo{kOrgLinkAgreed, "organisation link agreed"},
    MessageTypeInfo{kOrgLinkRefused, "organisation link refused"},
    MessageTypeInfo{kVideoCallOffer, "video call offer"},
    MessageTypeInfo{kVideoCallHungUp, "video call hung up"},
    MessageTypeInfo{kVideoCallConnected, "video call connected"},
    MessageTypeInfo{kVideoCallNotConnected, "video call not connected"},
    MessageTypeInfo{kGroupVideoInvitation, "group video invitation"},
    MessageTypeInfo{kGroupVideoJoined, "joined a group video"},
    MessageTypeInfo{kGroupVideoRefused, "refused a group video"},
    MessageTypeInfo{kJsonPayload, "JSON payload"},
    MessageTypeInfo{kAudioCallOffer, "audio call offer"},
    MessageTypeInfo{kAudioCallHungUp, "audio call hung up"},
    MessageTypeInfo{kAudioCallConnected, "audio call connected"},
    MessageTypeInfo{kAudioCallNotConnected, "audio call not connected"},
    MessageTypeInfo{kGroupAudioInvitation, "group audio invitation"},
    MessageTypeInfo{kGroupAudioJoined, "joined a group audio"},
    MessageTypeInfo{kGroupAudioRefused, "refused a group audio"},
    MessageTypeInfo{kRemoteControlRequested, "remote control requested"},
    MessageTypeInfo{kRemoteControlRequestAgreed, "remote control request agreed"},
    MessageTypeInfo{kRemoteControlRefusedOrQuit, "remote control request refused, and control quit"},
    MessageTypeInfo{kRemoteControlInitiated, "remote control initiated"},
    MessageTypeInfo{kRemoteControlAgreed, "remote control agreed"},
    MessageTypeInfo{kRemoteControlRefused, "remote control refused"},
};

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it without copying.
std::span<const MessageTypeInfo> listed_message_types() { return kListedTypes; }

// A linear scan over the codes, so the order of the entries has no effect on the result.
bool is_listed_message_type(int64_t code) {
    return std::any_of(kListedTypes.begin(), kListedTypes.end(),
                       [code](const MessageTypeInfo& info) { return info.code == code; });
}

// Three listed types are open to clients, and so is every code outside the table. `kText` passes
// by the first test; `kVideoCallOffer` is listed and none of the three, so it gives false; a code
// with no entry fails the first three tests and passes by the last. The listed rest, such as room
// notices and application results, is therefore closed to clients.
bool client_may_send_type(int64_t code) {
    return code == kText || code == kCard || code == kJsonPayload || !is_listed_message_type(code);
}

}  // namespace vy
