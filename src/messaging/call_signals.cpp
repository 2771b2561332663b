#include "messaging/call_signals.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/random.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/message_codes.h"
#include "messaging/send.h"

namespace vy {

namespace {

using namespace msg_type;

constexpr const char* kJoinLinkPrefix = "点击链接加入会议： ";
constexpr int64_t kDefaultMaxReceivers = 100;
constexpr int64_t kNoCallRecord = 0;

enum class Carries { NewCallId, CallId, MeetingId, Invitation };
enum class Receivers { List, One, None };
enum class ReplyField { Roomsid, Roomid };

struct SignalRow {
    std::string_view op;
    int64_t code;  // unused for Receivers::None
    Carries carries;
    Receivers receivers;
    int64_t record;  // the call record after each signal and to the acting user, or kNoCallRecord
    ReplyField reply;
};

using enum Carries;
using enum Receivers;
using enum ReplyField;

constexpr SignalRow kSignals[] = {
    {"msg_video", kVideoCallOffer, NewCallId, List, kNoCallRecord, Roomsid},
    {"msg_videoclose", kVideoCallHungUp, CallId, List, kVideoCallRecord, Roomsid},
    {"msg_videoclose1", kVideoCallConnected, CallId, List, kNoCallRecord, Roomsid},
    {"msg_videoclose2", kVideoCallNotConnected, CallId, List, kNoCallRecord, Roomsid},
    {"msg_audio", kAudioCallOffer, NewCallId, List, kNoCallRecord, Roomsid},
    {"msg_audioclose", kAudioCallHungUp, CallId, List, kAudioCallRecord, Roomsid},
    {"msg_audioclose1", kAudioCallConnected, CallId, List, kNoCallRecord, Roomsid},
    {"msg_audioclose2", kAudioCallNotConnected, CallId, List, kNoCallRecord, Roomsid},
    {"msg_group_video", kGroupVideoInvitation, Invitation, List, kNoCallRecord, Roomid},
    {"msg_group_videoclose", 0, MeetingId, None, kNoCallRecord, Roomid},
    {"msg_group_videojoin", kGroupVideoJoined, MeetingId, List, kNoCallRecord, Roomid},
    {"msg_group_videorefused", kGroupVideoRefused, MeetingId, One, kNoCallRecord, Roomid},
    {"msg_group_audio", kGroupAudioInvitation, Invitation, List, kNoCallRecord, Roomid},
    {"msg_group_audioclose", 0, MeetingId, None, kNoCallRecord, Roomid},
    {"msg_group_audiojoin", kGroupAudioJoined, MeetingId, List, kNoCallRecord, Roomid},
    {"msg_group_audiorefused", kGroupAudioRefused, MeetingId, One, kNoCallRecord, Roomid},
    {"msg_control_request", kRemoteControlRequested, MeetingId, One, kNoCallRecord, Roomid},
    {"msg_control_agreed", kRemoteControlRequestAgreed, MeetingId, One, kNoCallRecord, Roomid},
    {"msg_control_refused", kRemoteControlRefusedOrQuit, MeetingId, One, kNoCallRecord, Roomid},
    {"msg_control_quit", kRemoteControlRefusedOrQuit, MeetingId, One, kNoCallRecord, Roomid},
    {"msg_control_initiate", kRemoteControlInitiated, MeetingId, One, kNoCallRecord, Roomid},
    {"msg_control_agreed1", kRemoteControlAgreed, MeetingId, One, kNoCallRecord, Roomid},
    {"msg_control_refused1", kRemoteControlRefused, MeetingId, One, kNoCallRecord, Roomid},
};

const SignalRow& signal_row(std::string_view op) {
    const SignalRow* row = std::find_if(std::begin(kSignals), std::end(kSignals),
                                        [op](const SignalRow& r) { return r.op == op; });
    if (row == std::end(kSignals)) throw std::runtime_error(std::string(op) + " is no signalling operation");
    return *row;
}

// The local date as eight digits and ten random ones: eighteen characters.
std::string new_call_id() {
    return local_date_digits(std::time(nullptr)) + std::to_string(random_between(1000000000, 9999999999));
}

// `vyidlist` must be a list; entries that are no numbers are left out.
std::vector<int64_t> listed_receivers(const Value& list) {
    if (!list.is_record() || !list.is_sequence()) throw std::runtime_error("vyidlist is not a list");
    std::vector<int64_t> receivers;
    for (size_t i = 1; i <= list.seq_len(); ++i)
        if (int64_t receiver = numint(list[int64_t(i)]); receiver != 0) receivers.push_back(receiver);
    return receivers;
}

std::vector<int64_t> receivers_of(const SignalRow& row, const Value& data) {
    switch (row.receivers) {
    case List: return listed_receivers(data["vyidlist"]);
    case One: return {numint(data["tovyid"])};
    case None: break;
    }
    return {};
}

struct Signal {
    Value text;             // the signal's body
    std::string join_link;  // meeting invitations: the type-0 text that follows
    Value call_record;      // hang-ups: the record's text
};

Signal signal_of(const SignalRow& row, const Value& data, const Value& call_id) {
    Signal s;
    switch (row.carries) {
    case NewCallId:
    case CallId: s.text = call_id; break;
    case MeetingId: s.text = data["roomid"]; break;
    case Invitation:
        s.text = data;
        s.join_link = kJoinLinkPrefix + request_text(data.get("urlinfo", ""));
        break;
    }
    if (row.record != kNoCallRecord) s.call_record = data.get("callmsg", "");
    return s;
}

bool exceeds_message_limit(const Settings& settings, const Signal& s) {
    int64_t limit = message_text_limit(settings);
    return exceeds(s.text, limit) || exceeds(s.join_link, limit) || exceeds(s.call_record, limit);
}

void send_from(Node& node, int64_t from, int64_t to, int64_t type, const Value& msg) {
    msg_send_internal(node,
                      Value::of({{"vyid", from}, {"tovyid", to}, {"msg_type", type}, {"msg", msg}, {"op_type", "msg"}}));
}

Value success(const SignalRow& row, const Value& data, const Value& call_id) {
    Value reply = Value::of({{"result", 0}, {"status", true}});
    if (row.reply == Roomsid)
        reply.set("roomsid", call_id);
    else
        reply.set("roomid", data.get("roomid", ""));
    return reply;
}

}  // namespace

Value call_signal(Call& call) {
    const SignalRow& row = signal_row(call.op);
    const Value& data = call.data;
    std::vector<int64_t> receivers = receivers_of(row, data);
    if (int64_t(receivers.size()) > call.node.settings.number("messaging", "max_signal_receivers", kDefaultMaxReceivers))
        return Value::of({{"result", -3}, {"status", false}, {"msg", "too many receivers"}});
    Value call_id = row.carries == NewCallId ? Value(new_call_id()) : data["roomsid"];
    Signal signal = signal_of(row, data, call_id);
    if (exceeds_message_limit(call.node.settings, signal)) return text_too_long();

    int64_t actor = numint(acting_user(call, "vyid"));
    for (int64_t receiver : receivers) {
        send_from(call.node, actor, receiver, row.code, signal.text);
        if (row.carries == Invitation) send_from(call.node, actor, receiver, kText, signal.join_link);
        if (row.record != kNoCallRecord) send_from(call.node, actor, receiver, row.record, signal.call_record);
    }
    if (row.record != kNoCallRecord) send_from(call.node, actor, actor, row.record, signal.call_record);
    return success(row, data, call_id);
}

}  // namespace vy
