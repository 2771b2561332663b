/*
 * Runs the node's network side: start() builds the worker pool, the I/O threads, the link context
 * and the listeners, and shut_down() takes them apart for stop(), the destructor and a failed
 * start alike. Calls that dial out or use UDP first ask live() for the context and fail or do
 * nothing without it. Calls on an existing link look up its number in the registry and report
 * failure when it is missing. Requests hand a FirstAnswer to a link, then block the calling thread
 * until an answer, a closed link or the timeout.
 */
#include "host/host.h"

#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "host/io_threads.h"
#include "host/link.h"
#include "host/network_info.h"
#include "host/tcp_link.h"
#include "host/udp_socket.h"
#include "host/web_server.h"
#include "host/worker_pool.h"
#include "host/ws_link.h"

namespace vy {

namespace {

constexpr auto kConnectTimeout = std::chrono::milliseconds(5000);

std::string host_name() {
    // The last byte is never offered to gethostname() and stays zero, so a name cut to fit still
    // ends properly.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// A websocket link named by its number, or by the number's decimal text.
std::optional<int64_t> websocket_id(const Value& link) {
    if (link.is_number()) return link.as_integer();
    const std::string& text = link.as_text();
    // Eighteen digits fit in an int64_t, whose largest value has nineteen, so stoll() can't
    // overflow; "42" gives 42, while "-1" and "4x" give no id.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(text);
}

// The tasks of one run_side_by_side, taken in turn by the caller and the helpers it posted.
// A helper that starts after the last task was taken finds nothing and calls nothing.
class SideBySide {
public:
    SideBySide(size_t count, std::function<void(size_t)> task) : count_(count), task_(std::move(task)) {}

    void run_tasks() {
        // Each fetch_add hands one index to one thread: with a count of 3 the threads share 0, 1
        // and 2, and whoever draws 3 or more leaves.
        for (size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
            std::exception_ptr failed;
            try {
                task_(i);
            } catch (...) {
                // The failure is kept, not thrown here, so the remaining tasks still run and done_
                // still reaches the count wait() needs; wait() rethrows the first one recorded.
                failed = std::current_exception();
            }
            std::lock_guard<std::mutex> hold(lock_);
            if (failed && !failure_) failure_ = failed;
            if (++done_ == count_) all_done_.notify_all();
        }
    }
    void wait() {
        std::unique_lock<std::mutex> hold(lock_);
        all_done_.wait(hold, [this] { return done_ == count_; });
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    const size_t count_;
    // A copy, because a posted helper may outlive the call that passed the function in.
    const std::function<void(size_t)> task_;
    std::atomic<size_t> next_{0};
    std::mutex lock_;  // guards done_ and failure_
    std::condition_variable all_done_;
    size_t done_ = 0;
    std::exception_ptr failure_;
};

}  // namespace

struct Host::Impl {
    HostOptions options;
    std::unique_ptr<ByteBudget> bodies;
    LinkRegistry registry;
    // Torn down in stop(), in the order that keeps every socket's context alive longer than it.
    std::unique_ptr<WorkerPool> workers;
    std::unique_ptr<IoThreads> io;
    std::unique_ptr<LinkContext> context;
    std::unique_ptr<WebServer> web;
    std::unique_ptr<TcpListener> tcp;
    std::unique_ptr<UdpSocket> udp;
    std::unique_ptr<boost::asio::steady_timer> tick;
    std::shared_ptr<SerialQueue> tick_events;
    int64_t seconds = 0;
    uint16_t web_port = 0, tcp_port = 0, udp_port = 0;
    std::atomic<bool> running{false};  // read by handlers on the workers while the host stops

    // The context while the host runs; nullptr before start and after stop.
    LinkContext* live() { return running ? context.get() : nullptr; }
    std::chrono::milliseconds request_timeout() const {
        // Multiplied before the cast, so parts of a second survive: 0.25 becomes 250 ms.
        return std::chrono::milliseconds(int64_t(options.request_timeout_seconds * 1000));
    }

    void open_listeners(std::map<std::string, PageHandler> pages) {
        auto idle = std::chrono::seconds(std::max<int64_t>(1, options.ws_idle_seconds));
        // The upgrade handler below keeps this raw pointer, so shut_down() must free the context
        // after the web server and the I/O threads.
        LinkContext* ctx = context.get();
        web = std::make_unique<WebServer>(
            WebServerOptions{options.bind, options.web_port, options.site_root, options.unverified_body_bytes,
                             options.verifies, options.open_body_pages, bodies.get(), options.connections_per_address,
                             options.connection_reserve, options.uncounted_addresses},
            std::move(pages), *io, *workers,
            [ctx, idle](boost::asio::ip::tcp::socket socket, UpgradeRequest request, std::shared_ptr<void> address_slot) {
                // The slot moves on with the socket, so an upgraded connection still counts
                // against its client address.
                accept_websocket(*ctx, std::move(socket), std::move(request), idle, std::move(address_slot));
            });
        web_port = web->start();
        tcp = std::make_unique<TcpListener>(*context, *io, options.bind, options.tcp_port);
        tcp_port = tcp->port();
        udp = std::make_unique<UdpSocket>(*context, io->at(0), options.bind, options.udp_port);
        udp_port = udp->port();
    }

    void start_ticks() {
        tick_events = std::make_shared<SerialQueue>(*workers);
        tick = std::make_unique<boost::asio::steady_timer>(io->at(0));
        tick->expires_after(std::chrono::seconds(1));
        wait_tick();
    }

    void wait_tick() {
        tick->async_wait([this](boost::system::error_code ec) {
            // Stopping is checked as well as the error, because a wait that ended just before the
            // cancel comes back without one.
            if (ec || context->stopping) return;
            int64_t n = ++seconds;
            tick_events->post([&events = context->events, n] {
                run_handler("on_timer_second", [&] { events.on_timer_second(n); });
            });
            // Counted from the last expiry, not from now: if this handler runs at 1.2 s, the next
            // is still due at 2.0 s, so delays don't add up.
            tick->expires_at(tick->expiry() + std::chrono::seconds(1));
            wait_tick();
        });
    }

    // Also cleans up after a start() that failed halfway, hence the null checks; without a context
    // there is nothing to take down, so a second stop ends early. The order matters: refuse new
    // calls, stop the listeners, close the links so that requests waiting on them return, and only
    // then stop the workers those requests may be running on.
    void shut_down() {
        running = false;
        if (!context) return;
        context->stopping = true;
        if (web) web->stop();
        if (tcp) tcp->close();
        if (udp) udp->close();
        // A timer must not be touched from two threads at once, so the cancel runs on its own
        // executor; the raw pointer holds because tick is reset after the I/O threads stop.
        if (tick) boost::asio::post(tick->get_executor(), [t = tick.get()] { t->cancel(); });
        for (auto& link : registry.tcp.all()) link->close();
        for (auto& link : registry.websockets.all()) link->close();
        workers->stop();  // running handlers finish; waiting requests saw their links close
        io->stop();
        registry.tcp.clear();
        registry.websockets.clear();
        web.reset();
        tcp.reset();
        udp.reset();
        tick.reset();
        tick_events.reset();
        workers.reset();  // tasks posted after the pool stopped go with it
        io.reset();       // pending handlers, and the sockets they hold, go with their contexts
        context.reset();
    }
};

Host::Host() : Host(HostOptions{}) {}

Host::Host(HostOptions options) : impl_(std::make_unique<Impl>()) {
    // The budget belongs to the host, not to one run: shut_down() leaves it in place for a later
    // start().
    impl_->bodies = std::make_unique<ByteBudget>(options.body_bytes_in_flight);
    impl_->options = std::move(options);
}

Host::~Host() { stop(); }

void Host::start(HostEvents& events, std::map<std::string, PageHandler> pages) {
    Impl& s = *impl_;
    // The context doubles as the started mark; shut_down() clears it, so a stopped host can start
    // again.
    if (s.context) throw std::logic_error("the host is already started");
    s.workers = std::make_unique<WorkerPool>(s.options.workers);
    s.io = std::make_unique<IoThreads>(s.options.io_threads);
    s.context.reset(new LinkContext{*s.workers, events, s.registry, s.options.incoming_folder, host_name(),
                                    s.options.relay_peers, s.options.relay_frame_max});
    s.context->bodies = s.bodies.get();
    s.context->frame_timeout = std::chrono::milliseconds(int64_t(s.options.frame_timeout_seconds * 1000));
    s.context->unhandled_bytes_per_link = s.options.unhandled_bytes_per_link;
    try {
        s.open_listeners(std::move(pages));
    } catch (...) {
        s.shut_down();
        throw;
    }
    s.start_ticks();
    s.io->start();
    s.running = true;
}

void Host::stop() { impl_->shut_down(); }

uint16_t Host::web_port() const { return impl_->web_port; }
uint16_t Host::tcp_port() const { return impl_->tcp_port; }
uint16_t Host::udp_port() const { return impl_->udp_port; }

int64_t Host::connect(const std::string& host, int64_t port) {
    LinkContext* ctx = impl_->live();
    if (!ctx) return 0;
    auto link = connect_link(*ctx, *impl_->io, host, port, kConnectTimeout);
    return link ? link->id() : 0;
}

int64_t Host::send(int64_t link, std::string_view text) {
    auto tcp = impl_->registry.tcp.find(link);
    return tcp ? tcp->send(FrameCommand::Text, text) : 0;
}

void Host::close(int64_t link) {
    if (auto tcp = impl_->registry.tcp.find(link)) return tcp->close();
    if (auto ws = impl_->registry.websockets.find(link)) ws->close();
}

std::string Host::peer_address(int64_t link) {
    if (auto tcp = impl_->registry.tcp.find(link)) return tcp->peer_address();
    if (auto ws = impl_->registry.websockets.find(link)) return ws->peer_address();
    return {};
}

namespace {

RequestReply connect_failed() {
    RequestReply reply;
    reply.code = -1;
    reply.data = "connect failed";
    return reply;
}

// Only an answer sets the code to 1 and fills the answers, with one {data} record; a closed link
// or a timeout leaves the code at its default and puts the reason in `data`.
RequestReply await_answer(FirstAnswer& answer, std::chrono::milliseconds timeout) {
    RequestReply reply;
    std::string answer_text;
    switch (answer.wait(timeout, answer_text)) {
    case FirstAnswer::Outcome::Answer:
        reply.code = 1;
        reply.answers = Value::list({Value::of({{"data", answer_text}})});
        break;
    case FirstAnswer::Outcome::Closed:
        reply.data = "link closed";
        break;
    case FirstAnswer::Outcome::Timeout:
        reply.data = "timeout";
        break;
    }
    return reply;
}

}  // namespace

// The link serves this one request: it is closed once the answer came or the time passed,
// so a stream of requests holds no descriptors on either node.
RequestReply Host::request(const std::string& host, int64_t port, std::string_view text) {
    LinkContext* ctx = impl_->live();
    auto timeout = impl_->request_timeout();
    auto answer = std::make_shared<FirstAnswer>();
    // The answer object goes in with the connect, before anything is sent, so a quick reply has
    // its place waiting. A request timeout of 30 s gives connecting 5 s, one of 2 s gives it 2 s;
    // waiting for the answer then has the full timeout again.
    auto link = ctx ? connect_link(*ctx, *impl_->io, host, port, std::min(timeout, kConnectTimeout), answer) : nullptr;
    if (!link) return connect_failed();
    if (link->send(FrameCommand::Text, text) <= 0) {
        link->close();
        return connect_failed();
    }
    RequestReply reply = await_answer(*answer, timeout);
    link->close();
    return reply;
}

// Uses a link the caller already has and, unlike request(), doesn't close it after the answer or a
// timeout.
RequestReply Host::request_on(int64_t link, std::string_view text, std::function<bool(std::string_view)> is_answer) {
    auto tcp = impl_->registry.tcp.find(link);
    auto answer = std::make_shared<FirstAnswer>(std::move(is_answer));
    if (!tcp || tcp->request(answer, text) <= 0) {
        RequestReply reply;
        reply.code = -1;
        reply.data = "link closed";
        return reply;
    }
    return await_answer(*answer, impl_->request_timeout());
}

int64_t Host::send_ws(std::string_view json_text, const Value& link) {
    return send_ws_shared(std::make_shared<const std::string>(json_text), link);
}

int64_t Host::send_ws_shared(SharedText text, const Value& link) {
    if (!text) return 0;
    // An absent or empty link means everyone; text that is no number, such as "abc", reaches no
    // link and gives 0.
    if (link.is_absent() || (link.is_text() && link.as_text().empty())) {
        std::vector<WsLink::Send> everyone;
        for (auto& ws : impl_->registry.websockets.all()) everyone.push_back({std::move(ws), text});
        return WsLink::send_each(std::move(everyone));
    }
    auto id = websocket_id(link);
    auto ws = id ? impl_->registry.websockets.find(*id) : nullptr;
    return ws ? ws->send(std::move(text)) : 0;
}

int64_t Host::send_ws_batch(WsBatch sends) {
    std::vector<WsLink::Send> found;
    found.reserve(sends.size());
    for (WsSend& send : sends) {
        // An entry without text, or whose link isn't found, is skipped and the rest still go out.
        // Empty link text doesn't mean everyone here, as websocket_id() gives nothing for it.
        auto id = send.text ? websocket_id(send.link) : std::nullopt;
        if (auto ws = id ? impl_->registry.websockets.find(*id) : nullptr)
            found.push_back({std::move(ws), std::move(send.text)});
    }
    return WsLink::send_each(std::move(found));
}

void Host::send_udp(const std::string& host, int64_t port, std::string_view text) {
    if (impl_->live()) impl_->udp->send_to(host, port, text);
}

void Host::send_broadcast_udp(std::string_view text) {
    if (impl_->live()) impl_->udp->send_to(impl_->options.broadcast, impl_->options.broadcast_port, text);
}

Value Host::network_info() { return read_network_info(); }

int64_t Host::send_file(const std::string& host, int64_t port, const std::string& path) {
    LinkContext* ctx = impl_->live();
    if (!ctx) return -1;
    auto link = connect_link(*ctx, *impl_->io, host, port, kConnectTimeout);
    if (!link) return -1;
    int64_t result = link->offer_file(path);
    // On 0 the link stays open, since the file's bytes have yet to follow on it; otherwise it is
    // closed here, as the caller never learns its number.
    if (result != 0) link->close();
    return result;
}

int64_t Host::send_file_on_link(int64_t link, const std::string& path) {
    auto tcp = impl_->registry.tcp.find(link);
    return tcp ? tcp->offer_file(path) : -1;
}

int64_t Host::recv_file(int64_t link) {
    auto tcp = impl_->registry.tcp.find(link);
    return tcp ? tcp->accept_file() : -1;
}

Value Host::get_file_item(int64_t link) {
    auto tcp = impl_->registry.tcp.find(link);
    return tcp ? tcp->file_item() : Value();
}


void Host::run_side_by_side(size_t count, const std::function<void(size_t)>& task) {
    // With no tasks, count - 1 below would wrap round to a huge number.
    if (count == 0) return;
    auto run = std::make_shared<SideBySide>(count, task);
    if (impl_->live()) {
        // The caller takes tasks too, so one helper fewer is enough: 5 tasks and 16 workers give 4
        // helpers.
        size_t helpers = std::min(count - 1, impl_->options.workers);
        for (size_t i = 0; i < helpers; ++i) impl_->workers->post([run] { run->run_tasks(); });
    }
    // Working here instead of only waiting lets the call finish even when every worker is busy or
    // the caller is itself a worker; wait() is then left with tasks that helpers have already
    // taken.
    run->run_tasks();
    run->wait();
}

std::string Host::hostname() { return host_name(); }

std::string Host::os() {
#if defined(_WIN32)
    return "win";
#elif defined(__linux__)
    return "linux";
#elif defined(__APPLE__)
    return "macos";
#else
    return "unix";
#endif
}

std::string Host::version() { return VYNODE_VERSION; }

}  // namespace vy
