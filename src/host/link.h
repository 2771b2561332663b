// What TCP and websocket links share: a number from one counter that is never reused, the
// peer's address, the queue their events run on with the bound on what waits in it, and the
// registry that finds a link by its number.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/lib/byte_budget.h"
#include "core/lib/host_api.h"
#include "host/serial_queue.h"
#include "host/worker_pool.h"

namespace vy {

class TcpLink;
class WsLink;

template <class T>
class LinkTable {
public:
    void add(std::shared_ptr<T> link) {
        std::unique_lock guard(lock_);
        links_[link->id()] = std::move(link);
    }
    bool remove(int64_t id) {
        std::unique_lock guard(lock_);
        return links_.erase(id) > 0;
    }
    std::shared_ptr<T> find(int64_t id) const {
        std::shared_lock guard(lock_);
        auto it = links_.find(id);
        return it == links_.end() ? nullptr : it->second;
    }
    std::vector<std::shared_ptr<T>> all() const {
        std::shared_lock guard(lock_);
        std::vector<std::shared_ptr<T>> out;
        out.reserve(links_.size());
        for (const auto& [id, link] : links_) out.push_back(link);
        return out;
    }
    size_t size() const {
        std::shared_lock guard(lock_);
        return links_.size();
    }
    void clear() {
        std::unique_lock guard(lock_);
        links_.clear();
    }

private:
    mutable std::shared_mutex lock_;
    std::unordered_map<int64_t, std::shared_ptr<T>> links_;
};

struct LinkRegistry {
    int64_t next_id() { return next_.fetch_add(1, std::memory_order_relaxed); }
    LinkTable<TcpLink> tcp;
    LinkTable<WsLink> websockets;

private:
    std::atomic<int64_t> next_{1};
};

// What links need from the host while it runs.
struct LinkContext {
    WorkerPool& workers;
    HostEvents& events;
    LinkRegistry& registry;
    std::string incoming_folder;
    std::string user;  // this host's name, sent with file offers
    std::vector<std::string> relay_peers;  // see HostOptions
    uint32_t relay_frame_max = 0;
    ByteBudget* bodies = nullptr;  // the host's cap of bytes held by bodies in flight
    // A TCP frame once begun, and the first frame of a link a peer opened, must be whole by then.
    std::chrono::milliseconds frame_timeout{30000};
    int64_t unhandled_bytes_per_link = 1024 * 1024;  // see UnhandledBytes
    std::atomic<bool> stopping{false};
};

// The bytes of a link's received messages whose handlers have not finished. Past the bound
// the link stops reading its socket, so a peer that sends faster than its messages are handled
// is slowed by TCP instead of filling the node's memory; reading resumes once the handlers have
// brought the count down to half the bound, so a steady flood resumes in batches rather than
// once per message. The I/O thread adds and pauses; the workers give back and resume.
class UnhandledBytes {
public:
    explicit UnhandledBytes(int64_t bound) : bound_(std::max<int64_t>(bound, 0)) {}
    void add(int64_t bytes);
    // True when the count is past the bound: the reader stops until give_back says to resume.
    bool pause_if_over();
    // True when this brought a paused count down to the resume level: the caller resumes reading.
    bool give_back(int64_t bytes);

private:
    const int64_t bound_;
    std::mutex lock_;
    int64_t held_ = 0;
    bool paused_ = false;
};

// Runs an event handler, reporting what it throws instead of letting it end the worker.
void run_handler(const char* event, const std::function<void()>& handler);

class Link : public std::enable_shared_from_this<Link> {
public:
    Link(LinkContext& context, int64_t id, std::string peer_address);
    virtual ~Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int64_t id() const { return id_; }
    const std::string& peer_address() const { return peer_address_; }
    virtual void close() = 0;

protected:
    // Runs `handler` on the worker pool once the link's earlier events are done; nothing
    // once the host is stopping.
    void raise(const char* event, std::function<void()> handler);
    // As raise, for a message of `bytes` from the peer: they count as unhandled until the
    // handler has finished. The handler may capture the link by reference: the task holds it.
    void raise_received(const char* event, size_t bytes, std::function<void()> handler);
    // I/O thread, after a read: true when the link is to stop reading; resume_reading() is
    // then called once its handlers have caught up.
    bool pause_reading() { return unhandled_.pause_if_over(); }
    // Called on a worker; reads again on the link's I/O thread.
    virtual void resume_reading() = 0;

    LinkContext& context_;

private:
    int64_t id_;
    std::string peer_address_;
    std::shared_ptr<SerialQueue> events_;
    UnhandledBytes unhandled_;
};

}  // namespace vy
