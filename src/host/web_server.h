// The embedded HTTP server. I/O threads read each request (header, then the body in
// chunks), a worker pool runs the page handler, and the I/O side writes what the page wrote
// and closes the connection. Paths without a page are static files under the site root.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/lib/page.h"

namespace vy {

using PageHandler = std::function<void(Page&)>;

struct WebServerOptions {
    std::string bind = "0.0.0.0";
    uint16_t port = 10504;  // 0 picks a free port
    std::string site_root;
    size_t io_threads = 2;
    size_t workers = 16;
};

class WebServer {
public:
    WebServer(WebServerOptions options, std::map<std::string, PageHandler> pages);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds and starts serving; returns the bound port. Throws when the port can't be bound.
    uint16_t start();
    // Stops accepting, lets running handlers finish, joins every thread.
    void stop();

    struct Impl;  // opaque: keeps Asio out of this header

private:
    std::unique_ptr<Impl> impl_;
};

// Static file serving, shared with tests: the file under `root` that a request path names,
// or empty when the path is refused (escapes the root, names a folder without index.html,
// holds a NUL byte) or the file does not exist.
std::string static_file_for(const std::string& root, const std::string& request_path);
std::string content_type_for(const std::string& path);

}  // namespace vy
