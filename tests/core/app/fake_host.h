// A host for tests: a real in-memory cache, and every link operation recorded instead of done.
// Safe to call from several threads at once.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/lib/host_api.h"
#include "host/cache.h"

namespace vy::test {

// One mutex, lock_, guards the recorded lists, the set-up values and the link counter. The getters
// return copies, so a test can go through a list while other threads still record. A call answers
// at once from what the set-up methods stored, so replies must be set before the code under test
// asks for them.
class FakeHost : public HostApi {
public:
    struct Sent {
        int64_t link;
        std::string text;
    };
    struct SentWs {
        std::string text;
        Value link;
        SharedText shared = nullptr;  // the text handed over, for send_ws_shared and send_ws_batch
    };
    struct SentUdp {
        std::string host;
        int64_t port;
        std::string text;
    };
    struct Connected {
        std::string host;
        int64_t port;
        int64_t link;
    };

    // The cache calls go straight to cache_ without taking lock_, so the function given to
    // cache_update can send or connect on this host without waiting on a mutex its own thread
    // holds.
    Value cache_get(std::string_view key) override { return cache_.get(key); }
    void cache_set(std::string_view key, Value value) override { cache_.set(key, std::move(value)); }
    Value cache_update(std::string_view key, const std::function<Value(const Value&)>& change) override {
        return cache_.update(key, change);
    }

    int64_t connect(const std::string& host, int64_t port) override {
        std::lock_guard guard(lock_);
        // A failed connect gives 0 and uses up no number: after one failure the next success still
        // gets 100. The attempt is recorded either way, with link 0 and the log line "connect 0".
        int64_t link = connect_fails_ ? 0 : next_link_++;
        connected_.push_back({host, port, link});
        log_.push_back("connect " + std::to_string(link));
        return link;
    }
    int64_t send(int64_t link, std::string_view text) override {
        std::lock_guard guard(lock_);
        // The view is copied into a string, since the caller's text may be gone by the time the
        // test looks. The send is recorded whatever send_result_ says, so a send set to fail still
        // shows up in sent().
        sent_.push_back({link, std::string(text)});
        log_.push_back("send " + std::to_string(link));
        return send_result_;
    }
    void close(int64_t link) override {
        std::lock_guard guard(lock_);
        // Closes are kept apart from log_, so their order against sends and connects cannot be
        // read back. The link is not checked: closing it twice records it twice.
        closed_.push_back(link);
    }
    std::string peer_address(int64_t link) override {
        std::lock_guard guard(lock_);
        auto it = peers_.find(link);
        return it == peers_.end() ? std::string() : it->second;
    }
    RequestReply request(const std::string& host, int64_t port, std::string_view text) override {
        std::lock_guard guard(lock_);
        // This request names a host and port and takes no link number, so it lands in requests_
        // and leaves sent_ and connected_ alone.
        requests_.push_back({host, port, std::string(text)});
        log_.push_back("request");
        return next_reply();
    }
    RequestReply request_on(int64_t link, std::string_view text, std::function<bool(std::string_view)>) override {
        std::lock_guard guard(lock_);
        // Recorded in sent_ beside the plain sends; only the log tells the two apart. The callback
        // parameter is unnamed and never called, so the caller gets nothing but the returned
        // reply.
        sent_.push_back({link, std::string(text)});
        log_.push_back("request on " + std::to_string(link));
        return next_reply();
    }

    int64_t send_ws(std::string_view json_text, const Value& link) override {
        std::lock_guard guard(lock_);
        sent_ws_.push_back({std::string(json_text), link, nullptr});
        return 1;
    }
    int64_t send_ws_shared(SharedText json_text, const Value& link) override {
        std::lock_guard guard(lock_);
        // The text is read through the pointer, which must not be null. The handle is kept beside
        // the copy, so a test can check that several links were given the very same text and not
        // equal copies.
        sent_ws_.push_back({*json_text, link, json_text});
        return 1;
    }
    // Each send recorded as send_ws_shared records it, in the batch's order.
    int64_t send_ws_batch(WsBatch sends) override {
        std::lock_guard guard(lock_);
        for (const WsSend& send : sends) sent_ws_.push_back({*send.text, send.link, send.text});
        return int64_t(sends.size());
    }
    void send_udp(const std::string& host, int64_t port, std::string_view text) override {
        std::lock_guard guard(lock_);
        sent_udp_.push_back({host, port, std::string(text)});
    }
    void send_broadcast_udp(std::string_view text) override {
        std::lock_guard guard(lock_);
        broadcasts_.emplace_back(text);
    }
    Value network_info() override {
        std::lock_guard guard(lock_);
        return interfaces_;
    }

    // File transfers are neither done nor recorded; each answers -1.
    int64_t send_file(const std::string&, int64_t, const std::string&) override { return -1; }
    int64_t send_file_on_link(int64_t, const std::string&) override { return -1; }
    int64_t recv_file(int64_t) override { return -1; }
    Value get_file_item(int64_t link) override {
        std::lock_guard guard(lock_);
        auto it = file_items_.find(link);
        // A link with no item set gives a default Value, and the lookup adds no entry to the map.
        return it == file_items_.end() ? Value() : it->second;
    }

    std::string hostname() override { return "testhost"; }
    std::string os() override { return "linux"; }
    std::string version() override { return "test"; }

    // ---- Set-up ----
    void set_peer(int64_t link, std::string address) {
        std::lock_guard guard(lock_);
        peers_[link] = std::move(address);
    }
    void set_connect_fails(bool fails) {
        std::lock_guard guard(lock_);
        connect_fails_ = fails;
    }
    void set_send_result(int64_t result) {
        std::lock_guard guard(lock_);
        send_result_ = result;
    }
    void set_request_reply(RequestReply reply) {
        std::lock_guard guard(lock_);
        request_reply_ = std::move(reply);
    }
    // The reply to the next request only; later ones get the set reply again.
    void queue_request_reply(RequestReply reply) {
        std::lock_guard guard(lock_);
        queued_replies_.push_back(std::move(reply));
    }
    void set_interfaces(Value interfaces) {
        std::lock_guard guard(lock_);
        interfaces_ = std::move(interfaces);
    }
    void set_file_item(int64_t link, Value item) {
        std::lock_guard guard(lock_);
        file_items_[link] = std::move(item);
    }

    // ---- What happened ----
    std::vector<Sent> sent() {
        std::lock_guard guard(lock_);
        return sent_;
    }
    std::vector<SentWs> sent_ws() {
        std::lock_guard guard(lock_);
        return sent_ws_;
    }
    std::vector<SentUdp> sent_udp() {
        std::lock_guard guard(lock_);
        return sent_udp_;
    }
    std::vector<SentUdp> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    std::vector<Connected> connected() {
        std::lock_guard guard(lock_);
        return connected_;
    }
    // "connect <link>", "send <link>", "request" and "request on <link>", in the order they
    // happened.
    std::vector<std::string> log() {
        std::lock_guard guard(lock_);
        return log_;
    }
    std::vector<int64_t> closed() {
        std::lock_guard guard(lock_);
        return closed_;
    }
    // Only the three lists of sent texts are emptied. Connections, requests, closes and the log
    // stay, and link numbers go on from where they were.
    void forget_sent() {
        std::lock_guard guard(lock_);
        sent_.clear();
        sent_ws_.clear();
        sent_udp_.clear();
    }

private:
    // The caller must hold lock_; taking it here again would lock a non-recursive mutex twice.
    // With A set and B queued, the next request gets B and those after it get A.
    RequestReply next_reply() {
        if (queued_replies_.empty()) return request_reply_;
        RequestReply reply = std::move(queued_replies_.front());
        queued_replies_.pop_front();
        return reply;
    }

    Cache cache_;
    std::mutex lock_;
    // Links count up from 100, so tests can name them in advance: the first is 100, the second
    // 101. Zero stays free to mean a failed connect.
    int64_t next_link_ = 100;
    bool connect_fails_ = false;
    int64_t send_result_ = 1;
    RequestReply request_reply_;
    std::deque<RequestReply> queued_replies_;
    Value interfaces_ = Value::record();
    std::map<int64_t, std::string> peers_;
    std::map<int64_t, Value> file_items_;
    std::vector<Connected> connected_;
    std::vector<Sent> sent_;
    std::vector<SentWs> sent_ws_;
    std::vector<SentUdp> sent_udp_;
    std::vector<SentUdp> requests_;
    std::vector<std::string> broadcasts_;
    std::vector<int64_t> closed_;
    std::vector<std::string> log_;
};

}  // namespace vy::test
