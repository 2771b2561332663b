// The host process as the application sees it: the process-wide cache, the web server, the
// numbered TCP and websocket links, the UDP socket, file transfer and the host's facts. The
// host calls the application's event handlers on its worker pool, never on an I/O thread,
// and one link's events one after another.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include <string_view>

#include "core/lib/host_api.h"
#include "host/cache.h"
#include "host/page_handler.h"

namespace vy {

struct HostOptions {
    std::string bind = "0.0.0.0";
    // 0 picks a free port; web_port() and the others give the bound ones.
    uint16_t web_port = 10504;
    uint16_t tcp_port = 10503;
    uint16_t udp_port = 10505;
    std::string broadcast = "255.255.255.255";
    uint16_t broadcast_port = 10505;
    size_t io_threads = 2;
    size_t workers = 16;
    std::string site_root;
    std::string incoming_folder = "incoming";  // where received files are saved
    double request_timeout_seconds = 30;
    int64_t ws_idle_seconds = 300;  // a silent websocket is pinged after half of this, dropped after it
    // Links to or from these addresses (or dialled by these names) carry frames of up to
    // `relay_frame_max` bytes; every other link keeps the frame's own limit.
    std::vector<std::string> relay_peers;
    uint32_t relay_frame_max = 0;
    double frame_timeout_seconds = 30;  // a begun TCP frame, and an accepted link's first, must be whole by then
    int64_t body_bytes_in_flight = 160 * 1024 * 1024;  // held by all request bodies at once
    // Bytes of received messages one link may have waiting for their handlers before it stops
    // reading; it reads again once they are down to half.
    int64_t unhandled_bytes_per_link = 1024 * 1024;
    // A request whose Authorization header does not verify may send a body of at most this,
    // except to the open body pages; no check without a verifier (a node without a key).
    int64_t unverified_body_bytes = 64 * 1024;
    std::function<bool(std::string_view authorization)> verifies;
    std::set<std::string> open_body_pages;
    int64_t connections_per_address = 4096;  // web port connections (websocket links too) per client address
    int64_t connection_reserve = 512;        // descriptors kept for established links and other addresses
    std::set<std::string> uncounted_addresses;  // front nodes: never counted
};

class Host : public HostApi {
public:
    // A host without listeners: the cache and the facts work, link operations fail.
    Host();
    explicit Host(HostOptions options);
    ~Host() override;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Binds every listener and starts the threads; `events` must outlive stop(). Throws when a
    // port can't be bound.
    void start(HostEvents& events, std::map<std::string, PageHandler> pages);
    // Stops listening, closes every link, lets running handlers finish and joins the threads.
    // Link operations fail afterwards.
    void stop();

    uint16_t web_port() const;
    uint16_t tcp_port() const;
    uint16_t udp_port() const;

    Value cache_get(std::string_view key) override { return cache_.get(key); }
    void cache_set(std::string_view key, Value value) override { cache_.set(key, std::move(value)); }
    Value cache_update(std::string_view key, const std::function<Value(const Value&)>& change) override {
        return cache_.update(key, change);
    }

    int64_t connect(const std::string& host, int64_t port) override;
    int64_t send(int64_t link, std::string_view text) override;
    void close(int64_t link) override;
    std::string peer_address(int64_t link) override;
    RequestReply request(const std::string& host, int64_t port, std::string_view text) override;
    RequestReply request_on(int64_t link, std::string_view text, std::function<bool(std::string_view)> is_answer) override;

    int64_t send_ws(std::string_view json_text, const Value& link) override;
    int64_t send_ws_shared(SharedText json_text, const Value& link) override;
    int64_t send_ws_batch(WsBatch sends) override;

    void send_udp(const std::string& host, int64_t port, std::string_view text) override;
    void send_broadcast_udp(std::string_view text) override;
    Value network_info() override;

    int64_t send_file(const std::string& host, int64_t port, const std::string& path) override;
    int64_t send_file_on_link(int64_t link, const std::string& path) override;
    int64_t recv_file(int64_t link) override;
    Value get_file_item(int64_t link) override;

    // Through libvips (host/image.cpp).
    Value image_resize(const std::string& source, const std::string& target, int64_t width, int64_t height,
                       std::string_view mode) override;
    Value image_resize(const std::string& source, const std::string& target, double factor) override;


    // On the worker pool while the host runs.
    void run_side_by_side(size_t count, const std::function<void(size_t)>& task) override;

    std::string hostname() override;
    std::string os() override;
    std::string version() override;

    struct Impl;

private:
    Cache cache_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vy
