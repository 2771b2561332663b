/*
 * Relays messages between nodes and brings the answers back, keyed by message id in a history
 * guarded by one lock. Outgoing messages are wrapped in an envelope, counted in the history and
 * then sent over one kept link per peer. Incoming frames go through filter, which unwraps a new
 * forward for the local protocols or matches an answer to its waiting requester; send wraps a
 * local answer for the way back. ontimer must be called with a running second count, or records
 * are never removed and unanswered requesters never hear of a time-out.
 */
#include "sync/msg_forwarding.h"

#include <utility>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/log.h"
#include "core/lib/tabletext.h"
#include "sync/peers.h"

namespace vy {

namespace {

// Both the interval between sweeps and the age, counted from its stamp, at which a record is
// removed.
constexpr int64_t kSweepSeconds = 60;

bool is_received_op(const Value& op) {
    return op == Value("pushmsg") || op == Value("pushmsg_back") || op == Value("pullmsg");
}

// Host and port as host text and port number, so that "10503" and 10503 are one port.
bool same_server(const Value& a, const Value& b) {
    // The port must be above 0, so two entries that both lack a usable port do not count as the
    // same server.
    return a["host"].is_text() && a["host"] == b["host"] && numint(a["port"]) == numint(b["port"]) &&
           numint(a["port"]) > 0;
}

std::string server_text(const Value& server) {
    return server["host"].as_text() + ":" + std::to_string(numint(server["port"]));
}

// An answer without a `code` is no success.
bool is_success(const Value& answer) { return answer["code"] == Value(0) || answer["code"] == Value("0"); }

// Replaces only the inner message; the other fields of `data` and of the envelope stay, so the
// result can still be routed.
Value with_inner(Value envelope, const Value& inner) {
    Value data = envelope["data"];
    data.set("trans_lmsg", inner);
    envelope.set("data", data);
    return envelope;
}

}  // namespace

// The history limit is read once here, while the server entries are looked up in the settings at
// each use.
MsgSync::MsgSync(HostApi& host, const Settings& settings)
    : host_(host),
      settings_(settings),
      history_max_(settings.number("route_server", "history_max", kMsgSyncHistoryMaxDefault)) {}

Value MsgSync::selfhost() const { return settings_.get("route_server", "selfhost"); }

// Carries host and port only. The pair travels unchanged with the envelope and its answer, and
// lets pushmsg_back see that an answer has reached the node where the message began.
Value MsgSync::origin() const {
    Value self = selfhost();
    return Value::of({{"host", self["host"]}, {"port", self["port"]}});
}

bool MsgSync::is_self(const Value& server) const { return same_server(server, selfhost()); }

bool MsgSync::from_listed_peer(const Value& link_record) const {
    const std::string address = host_.peer_address(numint(link_record["cid"]));
    if (address.empty()) return false;
    // Only the address is matched against the listed hosts; the entry's port plays no part, since
    // an incoming link normally comes from another port than the one the peer listens on.
    for (const auto& [name, peer] : settings_.get("route_server", "transto").as_record())
        if (peer["host"].is_text() && is_address_of(peer["host"].as_text(), address)) return true;
    return false;
}

Value MsgSync::filter(const Value& link_record, const Value& message, FilterContext& context) {
    // Set before any return, so later protocols find the module even for messages that have
    // nothing to do with it.
    context.msgsync = this;
    if (message["cmd"] != Value("msgsync") || !is_received_op(message["op"])) return message;
    if (!from_listed_peer(link_record)) {
        log_info() << "msgsync: drop package message from a link of no listed server";
        return {};
    }
    const Value& from = message["from_server"];
    if (!from.is_record()) {
        log_info() << "msgsync: drop package message without from_server";
        return {};
    }
    // Stops a frame this node sent from being processed again when it comes back.
    if (is_self(from)) {
        log_info() << "drop self package message " << server_text(from);
        return {};
    }
    if (message["op"] == Value("pushmsg")) return pushmsg(link_record, message);
    if (message["op"] == Value("pushmsg_back")) return pushmsg_back(message);
    log_info() << "msgsync.pullmsg";
    // A pull goes on in its whole envelope and is not entered in the history, unlike a push.
    return message;
}

Value MsgSync::pushmsg(const Value& link_record, const Value& envelope) {
    const std::string id = envelope["syncmsgid"].as_text();
    if (id.empty()) return {};
    {
        std::lock_guard guard(lock_);
        // The history also holds ids this node sent itself, so its own message returning by way of
        // another peer is dropped as a duplicate. At the limit even a new id is dropped.
        if (history_.count(id) || int64_t(history_.size()) >= history_max_) return {};
        // `send_count` stays 0 here, which is how ontimer tells a forward that came in from a
        // message sent out. The link and envelope are kept for routing the answer.
        Record& record = history_[id];
        record.lmsg = envelope;
        record.cmsg = link_record;
    }
    Value inner = envelope["data"]["trans_lmsg"];
    if (!inner.is_record()) inner = Value::record();
    // The local protocol sees only the inner message, so the id is put into it; its answer must
    // carry the id for send to find the envelope.
    inner.set("syncmsgid", id);
    return inner;
}

Value MsgSync::pushmsg_back(const Value& envelope) {
    const std::string id = envelope["syncmsgid"].as_text();
    log_info() << "send syncmsg back id:" << id;
    const Value& answer = envelope["data"]["trans_lmsg"];
    Delivery delivery;
    {
        std::lock_guard guard(lock_);
        auto found = history_.find(id);
        // An answer to an id not in the history is handed on to the next filter, not dropped.
        if (found == history_.end()) return envelope;
        Record& record = found->second;
        // An answer was already delivered for this id; later ones are swallowed.
        if (record.cmsg.is_absent()) return {};
        ++record.recv_count;
        // With 3 sends, a first and second failure are held back and the third is delivered, while
        // a success is delivered at once. The failure is kept in the envelope so that ontimer can
        // hand it over if the remaining answers never come.
        if (!is_success(answer) && record.recv_count < record.send_count) {
            record.lmsg = with_inner(record.lmsg, answer);
            return {};
        }
        Value back = envelope;
        // At the origin the requester gets the bare answer. On a node in between the envelope
        // travels on, with this node as its `from_server` and `origin_server` untouched.
        if (is_self(envelope["origin_server"])) {
            delivery.text = tabletext_write(answer);
        } else {
            back.set("from_server", selfhost());
            delivery.text = tabletext_write(back);
        }
        delivery.link = numint(record.cmsg["cid"]);
        // Sent under the lock, so that no sweep or later answer can deliver the id again.
        host_.send(delivery.link, delivery.text);
        // Clearing the requester marks the id as answered, while the record stays until the sweep
        // so that repeats of the id are still recognised.
        record.cmsg = Value();
        record.lmsg = Value();
    }
    return {};
}

int64_t MsgSync::broadcast(const Value& requester, const Value& message, const Value& extra) {
    std::string id = message["syncmsgid"].as_text();
    if (id.empty()) id = uuid();
    const Value& peers = settings_.get("route_server", "transto");
    if (peers.size() == 0) return 0;
    Value envelope = envelope_of("pushmsg", requester, message, id, extra);
    // Every send counts before the first leaves, or a quick answer could complete the count.
    count_sends(id, requester, envelope, int64_t(peers.size()));
    int64_t result = 0;
    for (const auto& [name, peer] : peers.as_record()) {
        log_info() << "broadcast " << name.as_text() << " " << tabletext_write(peer);
        int64_t sent = transmit(name.as_text(), envelope);
        // A later success does not clear a failure: sends giving 12, -1, 12 return -1.
        if (sent <= 0) result = sent;
    }
    return result;
}

int64_t MsgSync::push(const Value& requester, const Value& message, const std::string& peer,
                      const std::optional<std::string>& id, const Value& extra) {
    return send_under("pushmsg", requester, message, peer, id, extra);
}

int64_t MsgSync::pull(const Value& requester, const Value& message, const std::string& peer,
                      const std::optional<std::string>& id, const Value& extra) {
    return send_under("pullmsg", requester, message, peer, id, extra);
}

int64_t MsgSync::link_to(const std::string& peer, const Value& peer_settings) {
    {
        std::lock_guard guard(lock_);
        auto known = links_.find(peer);
        if (known != links_.end()) return known->second;
    }
    // Connecting may take seconds: never under the lock.
    int64_t link = host_.connect(peer_settings["host"].as_text(), numint(peer_settings["port"]));
    // Nothing is stored for a failed connection, so the next send tries again.
    if (link <= 0) return 0;
    std::lock_guard guard(lock_);
    // Another thread may have linked to the same peer meanwhile. Its link then wins and the new
    // one is closed, which keeps one link per peer.
    auto [known, added] = links_.emplace(peer, link);
    if (!added) host_.close(link);
    return known->second;
}

void MsgSync::forget_link(const std::string& peer, int64_t link) {
    {
        std::lock_guard guard(lock_);
        auto known = links_.find(peer);
        // The id is compared because another thread may already have put a new link in place of
        // the failed one; that one must stay.
        if (known != links_.end() && known->second == link) links_.erase(known);
    }
    if (link > 0) host_.close(link);
}

Value MsgSync::envelope_of(const std::string& op, const Value& requester, const Value& message, const std::string& id,
                           const Value& extra) const {
    // Only these four fields of the requester's link record leave the node.
    Value trans_cmsg = Value::of({{"cid", requester["cid"]}, {"flag", requester["flag"]}, {"ver", requester["ver"]},
                                  {"cmd", requester["cmd"]}});
    return Value::of({{"cmd", "msgsync"},
                      {"op", op},
                      {"data", Value::of({{"trans_cmsg", trans_cmsg}, {"trans_lmsg", message}, {"trans_ext", extra}})},
                      {"from_server", selfhost()},
                      {"origin_server", origin()},
                      {"syncmsgid", id}});
}

void MsgSync::count_sends(const std::string& id, const Value& requester, const Value& envelope, int64_t sends) {
    std::lock_guard guard(lock_);
    Record& record = history_[id];
    // Added, not set: when a received forward is sent on under its own id, its record is reused
    // and the pending sends add up. The sweep stamp is left as it is.
    record.send_count += sends;
    record.cmsg = requester;
    record.lmsg = envelope;
}

int64_t MsgSync::transmit(const std::string& peer, const Value& envelope) {
    const Value peer_settings = settings_.get("route_server", "transto")[peer];
    // A name that is not in `transto` gives link 0 and ends as a failed send.
    int64_t link = peer_settings.is_record() ? link_to(peer, peer_settings) : 0;
    int64_t sent = link > 0 ? host_.send(link, tabletext_write(envelope)) : 0;
    if (sent > 0) return sent;
    log_info() << "push message error, try reconnect... " << sent;
    // The envelope is not sent again here; forgetting the link makes the next transmit to this
    // peer open a new one.
    forget_link(peer, link);
    return kMsgSyncSendFailed;
}

int64_t MsgSync::send_under(const std::string& op, const Value& requester, const Value& message,
                            const std::string& peer, const std::optional<std::string>& id, const Value& extra) {
    // A given id takes precedence over the message's own. A given but empty id does not fall back
    // to the message's; it gets a new one.
    std::string message_id = id.value_or(message["syncmsgid"].as_text());
    if (message_id.empty()) message_id = uuid();
    Value envelope = envelope_of(op, requester, message, message_id, extra);
    // Counted before sending, so that a quick answer finds its record.
    count_sends(message_id, requester, envelope, 1);
    return transmit(peer, envelope);
}

int64_t MsgSync::send(const Value& caller, const Value& answer, const Value& extra) {
    const std::string id = answer["syncmsgid"].as_text();
    log_info() << "send syncmsg id:" << id;
    Value stored;
    {
        std::lock_guard guard(lock_);
        auto found = history_.find(id);
        // Copied out so that the network send below runs without the lock. It stays absent for an
        // unknown id and for one whose answer was already delivered.
        if (found != history_.end()) stored = found->second.lmsg;
    }
    std::string text;
    if (stored.is_record()) {
        // The stored envelope supplies the route back: "pushmsg" becomes "pushmsg_back", and the
        // origin and id are repeated so that the nodes on the way can match the answer.
        Value back = Value::of(
            {{"cmd", stored["cmd"]},
             {"op", stored["op"].as_text() + "_back"},
             {"data", Value::of({{"trans_cmsg", stored["data"]["trans_cmsg"]}, {"trans_lmsg", answer}, {"trans_ext", extra}})},
             {"from_server", selfhost()},
             {"origin_server", stored["origin_server"]},
             {"syncmsgid", stored["syncmsgid"]}});
        text = tabletext_write(back);
    } else {
        text = tabletext_write(answer);
    }
    int64_t sent = host_.send(numint(caller["cid"]), text);
    return sent > 0 ? sent : kMsgSyncSendFailed;
}

void MsgSync::ontimer(int64_t seconds) {
    if (seconds % kSweepSeconds != 0) return;
    std::vector<Delivery> due;
    {
        std::lock_guard guard(lock_);
        for (auto it = history_.begin(); it != history_.end();) {
            Record& record = it->second;
            // The first sweep that meets a record only stamps it. One stamped at 120 is kept in
            // that sweep (120 > 60) and removed at 180 (120 > 120 is false), so a record lives
            // between one and two minutes.
            if (!record.last_update_time) record.last_update_time = seconds;
            if (*record.last_update_time > seconds - kSweepSeconds) {
                ++it;
                continue;
            }
            // Only a requester of this node waits; a forward that came in is the sender's to time out.
            if (record.send_count > 0 && record.cmsg.is_record() && record.lmsg.is_record()) {
                Value handed = record.lmsg;
                // Without any answer the envelope still holds the original message, which is
                // replaced by the time-out; otherwise it already holds the last failed answer from
                // pushmsg_back.
                if (record.recv_count == 0)
                    handed = with_inner(handed, Value::of({{"code", -1}, {"msg", "timeout"}, {"syncmsgid", it->first}}));
                due.push_back({numint(record.cmsg["cid"]), tabletext_write(handed)});
            }
            it = history_.erase(it);
        }
    }
    // Sent after the lock is released, so slow links do not hold up other threads. The records are
    // already erased, so a late answer can no longer reach these requesters through pushmsg_back.
    for (const Delivery& delivery : due) host_.send(delivery.link, delivery.text);
}

}  // namespace vy
