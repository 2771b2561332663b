/*
 * Runs one node from start to stop. run_node turns the settings into host options, opens the
 * database and prepares its schema, then ties pages, event handlers and file parsers to the host
 * before it starts listening. The main thread then only waits for a stop signal, while the host
 * calls the handlers. These handlers refer to locals of run_node, so the host has to be stopped
 * before the function returns. Settings that cannot be used, a failed schema and a failed start
 * each end in exit code 1.
 */
#include "core/app/node_run.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/app/events.h"
#include "core/app/gateway.h"
#include "core/app/pages.h"
#include "core/app/relay.h"
#include "core/app/schema.h"
#include "core/app/upload_page.h"
#include "core/app/wechat_pages.h"
#include "core/lib/token.h"
#include "core/lib/web.h"
#include "core/lib/log.h"
#include "dapp/pkg.h"
#include "host/host.h"
#include "sync/file_protocol.h"

namespace vy {

namespace {

// A protocol module's parse function as a parser of the host's file-transfer events.
class ParseFunction : public FileParser {
public:
    explicit ParseFunction(std::function<bool(const Value&, const Value&)> parse) : parse_(std::move(parse)) {}
    // The wrapped function's answer is passed through unchanged: true means that it took the
    // event.
    bool parse(const Value& link_record, const Value& message) override { return parse_(link_record, message); }

private:
    std::function<bool(const Value&, const Value&)> parse_;
};

// The range is checked before the narrowing cast, which would otherwise turn 65536 into port 0.
// Port 0 itself passes. The exception ends the start in run_node with exit code 1.
uint16_t port_setting(const Settings& settings, std::string_view key, int64_t fallback) {
    int64_t port = settings.number("server", key, fallback);
    if (port < 0 || port > 65535) throw std::invalid_argument("server." + std::string(key) + " is not a port number");
    return uint16_t(port);
}

HostOptions host_options(const Settings& settings) {
    HostOptions options;
    options.bind = settings.text("server", "bind", "0.0.0.0");
    options.web_port = port_setting(settings, "web_port", 10504);
    options.tcp_port = port_setting(settings, "port", 10503);
    options.udp_port = port_setting(settings, "udp_port", 10505);
    options.broadcast = settings.text("server", "broadcast", "255.255.255.255");
    // Falls back to the UDP port chosen just above, so it must be read after it: with udp_port
    // 7000 and no broadcast_port, broadcasts go to 7000.
    options.broadcast_port = port_setting(settings, "broadcast_port", options.udp_port);
    options.site_root = resolve_path(settings, settings.text("webserver", "site_root", "html"));
    options.incoming_folder = resolve_path(settings, "incoming");
    // hardware_concurrency may return 0 when the count is unknown; the minimum of 1 keeps the
    // default thread count above zero. With 16 cores the default below is 8, with 4 cores it is 4.
    size_t cores = std::max(1u, std::thread::hardware_concurrency());
    options.io_threads = size_t(settings.number("server", "io_threads", int64_t(std::min<size_t>(cores, 8))));
    options.workers = size_t(settings.number("server", "workers", 16));
    options.request_timeout_seconds = double(settings.number("transit", "timeout", 30));
    options.ws_idle_seconds = settings.number("server", "ws_idle_seconds", 300);
    options.relay_peers = relay_peers(settings);
    // The same limit that relay_to_central applies before sending, so a text a front node lets
    // through also fits the receiving side's frame limit.
    options.relay_frame_max = kRelayMaxText;
    options.frame_timeout_seconds = double(settings.number("server", "frame_timeout_seconds", 30));
    // The fallback is the value HostOptions already holds, so a missing setting leaves the host's
    // own default in place. The settings below that name their own field work alike.
    options.unhandled_bytes_per_link =
        settings.number("server", "unhandled_bytes_per_link", options.unhandled_bytes_per_link);
    options.body_bytes_in_flight = settings.number("webserver", "body_bytes_in_flight", options.body_bytes_in_flight);
    options.unverified_body_bytes = settings.number("webserver", "unverified_body_bytes", options.unverified_body_bytes);
    // A node without a signing key (a front node) cannot tell a token: the cap in flight serves.
    std::string key = settings.text("auth", "key", "");
    // The lambda keeps its own copy of the key, because it is called long after this function has
    // returned.
    if (!key.empty())
        options.verifies = [key](std::string_view header) {
            return token_verify(authorization_token(header), key, unix_now()).ok();
        };
    options.open_body_pages = {"/files", "/index"};  // the upload pages, open without a token
    options.connections_per_address =
        settings.number("webserver", "connections_per_address", options.connections_per_address);
    options.connection_reserve = settings.number("webserver", "connection_reserve", options.connection_reserve);
    for (const std::string& front : settings.front_addresses()) options.uncounted_addresses.insert(front);
    return options;
}

// A fresh working folder has no folder for the SQLite file yet: one inside the working folder
// is made here; one elsewhere is the site's to provide.
void make_database_folder(const Settings& settings, const DatabaseOptions& options) {
    // Only SQLite keeps its data in a file whose folder this node may have to make.
    if (options.dialect != Dialect::Sqlite) return;
    std::filesystem::path folder = std::filesystem::path(options.path).parent_path();
    std::filesystem::path workdir = std::filesystem::path(settings.workdir).lexically_normal();
    // Compares whole path components, not characters. For the working folder /srv/node, the folder
    // /srv/node/data runs through all its components and counts as inside, while /srv/node2/data
    // differs at the third and is left alone.
    auto [end, unused] = std::mismatch(workdir.begin(), workdir.end(), folder.begin(), folder.end());
    // A working folder written with a trailing slash ends in an empty component; stopping at that
    // one still means inside.
    if (end != workdir.end() && !end->empty()) return;
    std::error_code ignored;  // a folder that cannot be made fails the open with its reason
    std::filesystem::create_directories(folder, ignored);
}

// Both signals must already be blocked, or their default action would end the process before
// host.stop() runs. A blocked signal that arrives during the start stays pending, and sigwait then
// returns at once.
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
    HostOptions options;
    try {
        options = host_options(settings);
    } catch (const std::exception& e) {
        log_error() << "vynode: " << e.what();
        return 1;
    }
    Host host(options);
    // Four connections per worker unless set otherwise: the default 16 workers give 64.
    size_t pool_size = size_t(settings.number("database", "pool_size", int64_t(options.workers * 4)));
    DatabaseOptions db_options = database_options(settings, pool_size);
    make_database_folder(settings, db_options);
    Database db(db_options);
    try {
        // Done before the host starts, so no page or event meets a database without its tables.
        create_schema(db);
    } catch (const std::exception& e) {
        log_error() << "vynode: cannot prepare the database: " << e.what();
        return 1;
    }
    Node node{settings, host, db};
    // App holds references to node and to the modules parameter, and the page lambdas below refer
    // to app and node; all of them have to live until the host has stopped.
    App app{node, modules};
    std::map<std::string, PageHandler> pages = {
        {"/route", [&app](Page& page) { route_page(app, page); }},
        {"/index", [&node](Page& page) { index_page(node, page); }},
        {"/files", [&node](Page& page) { files_page(node, page); }},
        {"/dbtest", [&node](Page& page) { dbtest_page(node, page); }},
        {"/nettest", [&node](Page& page) { nettest_page(node, page); }},
        {"/wx", [&node](Page& page) { wx_page(node, page); }},
        {"/wxxcx", [&node](Page& page) { wxxcx_page(node, page); }},
        {"/wxshare", [&node](Page& page) { wxshare_page(node, page); }},
    };
    const std::string ext_root = settings.text("webserver", "ext_root", "/ext");
    // With the default root these become /ext/news/index and /ext/news_copy/index.
    for (const char* dapp : {"/news/index", "/news_copy/index"})
        pages[ext_root + dapp] = [&node](Page& page) { legacy_news_page(node, page); };
    NodeEvents events(app);
    FileProtocol file_protocol(host, settings);
    ParseFunction pkg_parser(pkg::parse);
    ParseFunction file_parser([&file_protocol](const Value& link_record, const Value& message) {
        return file_protocol.parse(link_record, message);
    });
    // NodeEvents stores pointers to the parsers, not copies, so both stay locals of run_node.
    events.add_file_parser("pkg", pkg_parser);
    events.add_file_parser("file", file_parser);
    try {
        // Pages and events may be called from here on, so everything they use is set up above. The
        // page table is moved away and not used again.
        host.start(events, std::move(pages));
    } catch (const std::exception& e) {
        log_error() << "vynode: cannot listen: " << e.what();
        return 1;
    }
    log_info() << "vynode: " << (settings.is_front_node() ? "front node" : "central node") << ", database "
               << settings.text("database", "type", "") << ", web port " << host.web_port() << ", tcp port "
               << host.tcp_port() << ", udp port " << host.udp_port();
    wait_for_stop_signal();
    log_info() << "vynode: stopping";
    // Comes before the return because locals are destroyed in reverse order: events, parsers and
    // database go before the host, and a handler still running would reach into destroyed objects.
    host.stop();
    return 0;
}

}  // namespace vy
