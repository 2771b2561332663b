#include "core/app/node_run.h"

#include <csignal>
#include <iostream>
#include <thread>

#include "core/app/gateway.h"
#include "host/host.h"
#include "host/web_server.h"

namespace vy {

namespace {

WebServerOptions web_options(const Settings& settings) {
    WebServerOptions options;
    options.bind = settings.text("server", "bind", "0.0.0.0");
    options.port = uint16_t(settings.number("server", "web_port", 10504));
    options.site_root = resolve_path(settings, settings.text("webserver", "site_root", "html"));
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    options.io_threads = size_t(settings.number("server", "io_threads", int64_t(std::min<size_t>(cores, 4))));
    options.workers = size_t(settings.number("server", "workers", int64_t(cores * 4)));
    return options;
}

void wait_for_stop_signal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int received = 0;
    sigwait(&set, &received);
}

}  // namespace

int run_node(const Settings& settings, ModuleTable modules) {
    Host host;
    Node node{settings, host};
    App app{node, modules};
    std::map<std::string, PageHandler> pages = {
        {"/route", [&app](Page& page) { route_page(app, page); }},
    };
    WebServer web(web_options(settings), std::move(pages));
    uint16_t port = 0;
    try {
        port = web.start();
    } catch (const std::exception& e) {
        std::cerr << "vynode: cannot listen on the web port: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "vynode: " << (settings.is_front_node() ? "front node" : "central node") << ", database "
              << settings.text("database", "type", "") << ", web port " << port << std::endl;
    wait_for_stop_signal();
    std::cout << "vynode: stopping" << std::endl;
    web.stop();
    return 0;
}

}  // namespace vy
