// The embedded HTTP server. I/O threads read each request (header, then the body in
// chunks), the worker pool runs the page handler, and the reply goes out before the
// connection closes. Paths without a page are static files under the site root. A request
// for an upgrade at /ws is handed over as it stands, with its socket.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/lib/byte_budget.h"
#include "host/io_threads.h"
#include "host/page_handler.h"
#include "host/worker_pool.h"
#include "host/ws_link.h"

namespace vy {

// `address_slot` holds the connection's place among its address's; the link keeps it.
using WebSocketHandoff =
    std::function<void(boost::asio::ip::tcp::socket, UpgradeRequest, std::shared_ptr<void> address_slot)>;

struct WebServerOptions {
    std::string bind = "0.0.0.0";
    uint16_t port = 10504;  // 0 picks a free port
    std::string site_root;
    // A body longer than this is refused unread (413) unless the request's Authorization
    // header verifies or it goes to an open body page; no check without `verifies`.
    int64_t unverified_body_bytes = 64 * 1024;
    std::function<bool(std::string_view authorization)> verifies;
    std::set<std::string> open_body_pages;
    // What every body kept while its request runs is charged to; over it, 503. Required.
    ByteBudget* bodies = nullptr;
    // A new connection is closed at once when its address holds this many already; and once
    // the connections come within `connection_reserve` of the descriptor limit, when its
    // address holds a few already, so that the rest serve established links and other
    // addresses. Connections from `uncounted_addresses` are never counted.
    int64_t connections_per_address = 4096;
    int64_t connection_reserve = 512;
    std::set<std::string> uncounted_addresses;
};

class WebServer {
public:
    // Serves on the given I/O threads and runs pages on the given workers, both owned (and
    // stopped) by the caller.
    WebServer(WebServerOptions options, std::map<std::string, PageHandler> pages, IoThreads& io, WorkerPool& workers,
              WebSocketHandoff websocket);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and starts accepting; returns the bound port. Throws when the port can't be bound.
    uint16_t start();
    // Stops accepting.
    void stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Static file serving, shared with tests: the file under `root` that a request path names,
// or empty when the path is refused (escapes the root, names a folder without index.html,
// holds a NUL byte) or the file does not exist.
std::string static_file_for(const std::string& root, const std::string& request_path);
std::string content_type_for(const std::string& path);

}  // namespace vy
