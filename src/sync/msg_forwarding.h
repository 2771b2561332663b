// The message-forwarding middleware (command word "msgsync"): forwards a TCP message to the
// peer servers of `route_server.transto` under one message id, processes each id once,
// drops frames that claim to come from this node, gathers the peers' answers until one
// succeeds or all have come, and sweeps records older than one to two minutes.
//
// The node core wires no middleware chain and no timer list: whoever runs it hands in the
// received frames (`filter`) and the second count (`ontimer`).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/lib/host_api.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

class MsgSync;

// What the filters add for the protocols that run after them.
struct FilterContext {
    MsgSync* msgsync = nullptr;
};

// The most message ids remembered at once (`route_server.history_max`); a forward that
// finds the history full is dropped.
constexpr int64_t kMsgSyncHistoryMaxDefault = 100000;

// What a send gives when no link to the peer opens or the frame cannot be sent.
constexpr int64_t kMsgSyncSendFailed = -1;

class MsgSync {
public:
    MsgSync(HostApi& host, const Settings& settings);

    // Puts this module into `context` and gives the message for the next filter and the
    // protocols, or absent when the frame is consumed or dropped. Envelopes count only from
    // links whose peer is a `transto` entry, and only with a `from_server` other than this
    // node's `selfhost`.
    Value filter(const Value& link_record, const Value& message, FilterContext& context);

    // Pushes the message to every peer under one id (its own `syncmsgid`, else a new one);
    // 0 when every send succeeded, else the last failed send's result.
    int64_t broadcast(const Value& requester, const Value& message, const Value& extra);
    // Forwards ("pushmsg") or pulls ("pullmsg") through the peer named in `transto`; the
    // host's send result (above 0), or kMsgSyncSendFailed.
    int64_t push(const Value& requester, const Value& message, const std::string& peer,
                 const std::optional<std::string>& id, const Value& extra);
    int64_t pull(const Value& requester, const Value& message, const std::string& peer,
                 const std::optional<std::string>& id, const Value& extra);
    // Answers a forwarded message on the caller's link: in an answer envelope when the id's
    // envelope is remembered, else the answer itself. The answer carries the `syncmsgid`.
    int64_t send(const Value& caller, const Value& answer, const Value& extra);

    // At a second count that is a multiple of 60: stamps new records and removes those
    // stamped at least 60 seconds before, handing a requester that got no answer yet the
    // last failed answer, or a time-out answer when none came.
    void ontimer(int64_t seconds);

private:
    struct Record {
        int64_t send_count = 0;
        int64_t recv_count = 0;
        Value cmsg;  // the requester's link record; absent once an answer was delivered
        Value lmsg;  // the last envelope sent or the one received
        std::optional<int64_t> last_update_time;
    };
    struct Delivery {
        int64_t link = 0;
        std::string text;
    };

    int64_t send_under(const std::string& op, const Value& requester, const Value& message, const std::string& peer,
                       const std::optional<std::string>& id, const Value& extra);
    Value envelope_of(const std::string& op, const Value& requester, const Value& message, const std::string& id,
                      const Value& extra) const;
    // Counts `sends` sends under the id, the requester and the envelope into its record.
    void count_sends(const std::string& id, const Value& requester, const Value& envelope, int64_t sends);
    // Sends the envelope on the peer's link; a failed link is forgotten and closed.
    int64_t transmit(const std::string& peer, const Value& envelope);
    // The link to the peer, opened when there is none; 0 when none opens.
    int64_t link_to(const std::string& peer, const Value& peer_settings);
    void forget_link(const std::string& peer, int64_t link);
    bool from_listed_peer(const Value& link_record) const;
    bool is_self(const Value& server) const;
    Value pushmsg(const Value& link_record, const Value& envelope);
    Value pushmsg_back(const Value& envelope);
    Value selfhost() const;
    Value origin() const;

    HostApi& host_;
    const Settings& settings_;
    const int64_t history_max_;
    std::mutex lock_;  // guards the history and the peers' links
    std::map<std::string, Record> history_;
    std::map<std::string, int64_t> links_;  // peer name -> link id
};

}  // namespace vy
