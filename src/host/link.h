// What TCP and websocket links share: a number from one counter that is never reused, the
// peer's address, the queue their events run on, and the registry that finds a link by its
// number.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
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
    std::atomic<bool> stopping{false};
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

    LinkContext& context_;

private:
    int64_t id_;
    std::string peer_address_;
    std::shared_ptr<SerialQueue> events_;
};

}  // namespace vy
