// Direct messages through a running node's gateway: many users log in, each binds websocket
// links, then senders post `msg_send` from random users to random others as fast as the
// node answers, one request per connection. Every frame each link receives is counted.
// Prints messages per second, the p50 and p99 time from the POST to the receiver's frame,
// and frames received over frames expected (with duplicates, which must be none).
//
//   bench_direct_messages --port PORT --db sqlite --path FILE            (the node's SQLite file)
//   bench_direct_messages --port PORT --db mysql --server H --dbport P --database D --user U --password W
//   options: --users N (200) --links L (links per user, 1) --senders S (64) --messages M (20000)
//
// The accounts are written straight into the node's database before the logins.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_users.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"

namespace {

using bench::percentile;

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

constexpr int64_t kFirstUser = 7000001;
constexpr auto kDrainDeadline = std::chrono::seconds(30);
constexpr size_t kReceiverThreads = 4;

struct Options {
    uint16_t port = 0;
    bench::DatabaseFlags database;
    int users = 200;
    int links = 1;
    int senders = 64;
    int messages = 20000;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Flags flags(argc, argv);
    auto number = [&](const char* flag, int fallback) { return flags.number(flag, fallback); };
    o.port = uint16_t(number("--port", 0));
    o.database = bench::read_database_flags(flags);
    o.users = std::max(2, number("--users", o.users));
    o.links = std::max(1, number("--links", o.links));
    o.senders = std::max(1, number("--senders", o.senders));
    o.messages = std::max(1, number("--messages", o.messages));
    if (o.port == 0) throw std::runtime_error("--port is required");
    return o;
}

bench::Accounts accounts(const Options& o) { return {kFirstUser, o.users, "137", "bench"}; }

// What the links saw, per message: frames counted and the receiver's arrival time.
struct Tally {
    explicit Tally(int messages) : frames(size_t(messages)), started(size_t(messages)) {}
    std::vector<std::atomic<int>> frames;
    std::vector<std::atomic<int64_t>> started;  // steady-clock nanoseconds of the POST
    std::atomic<int64_t> total{0};
    std::mutex latency_lock;
    std::vector<double> latencies_ms;
};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// A bound link that keeps reading frames until its io_context stops.
class Link : public std::enable_shared_from_this<Link> {
public:
    Link(asio::io_context& io, int64_t vyid, Tally& tally) : ws_(io), vyid_(vyid), tally_(tally) {}

    void open(uint16_t port, const std::string& bearer, const std::string& device) {
        ws_.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        ws_.handshake("127.0.0.1", "/ws");
        ws_.text(true);
        boost::beast::flat_buffer opened;
        ws_.read(opened);  // "linkopened"
        std::string bind = vy::json_write(vy::Value::of({{"token", bearer}, {"devid", device}}));
        ws_.write(asio::buffer(bind));
        ws_.write(asio::buffer(std::string("x")));
        boost::beast::flat_buffer answer;
        ws_.read(answer);  // the answer to "x": the bind before it is done
    }
    void start() { read_next(); }

private:
    void read_next() {
        ws_.async_read(buffer_, [self = shared_from_this()](boost::system::error_code ec, size_t) {
            if (ec) return;
            self->count(boost::beast::buffers_to_string(self->buffer_.data()));
            self->buffer_.consume(self->buffer_.size());
            self->read_next();
        });
    }
    void count(const std::string& text) {
        vy::Value frame = vy::json_read(text).value;
        if (frame["op"] != vy::Value("msg")) return;
        const std::string& body = frame["msg"].as_text();
        if (body.size() < 2 || body[0] != 'b') return;
        size_t seq = size_t(std::atoll(body.c_str() + 1));
        if (seq >= tally_.frames.size()) return;
        tally_.frames[seq]++;
        tally_.total++;
        if (vy::numint(frame["ws_vyid"]) == vyid_ && vy::numint(frame["tovyid"]) == vyid_) {
            double ms = double(now_ns() - tally_.started[seq].load()) / 1e6;
            std::lock_guard guard(tally_.latency_lock);
            tally_.latencies_ms.push_back(ms);
        }
    }

    websocket::stream<asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer buffer_;
    int64_t vyid_;
    Tally& tally_;
};

// The receiver of message `seq`: another user than its sender.
int receiver_of(int seq, int sender, int users) {
    int step = 1 + (seq * 7919) % (users - 1);
    return (sender + step) % users;
}

int run(const Options& o) {
    {
        vy::Database db(bench::database_options(o.database));
        accounts(o).add(db);
    }
    std::vector<std::string> tokens(size_t(o.users));
    {
        std::vector<std::thread> logins;
        std::atomic<int> next{0};
        for (int t = 0; t < 16; ++t)
            logins.emplace_back([&] {
                for (int i; (i = next++) < o.users;) tokens[size_t(i)] = bench::login(o.port, accounts(o), kFirstUser + i);
            });
        for (auto& t : logins) t.join();
    }

    Tally tally(o.messages);
    std::vector<std::unique_ptr<asio::io_context>> ios;
    for (size_t i = 0; i < kReceiverThreads; ++i) ios.push_back(std::make_unique<asio::io_context>());
    std::vector<std::shared_ptr<Link>> links;
    for (int u = 0; u < o.users; ++u)
        for (int l = 0; l < o.links; ++l) {
            auto link = std::make_shared<Link>(*ios[links.size() % kReceiverThreads], kFirstUser + u, tally);
            link->open(o.port, tokens[size_t(u)], "device" + std::to_string(l));
            link->start();
            links.push_back(link);
        }
    std::vector<std::thread> receivers;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    for (auto& io : ios) {
        guards.push_back(asio::make_work_guard(*io));
        receivers.emplace_back([&io = *io] { io.run(); });
    }

    std::atomic<int> next{0}, failed{0};
    auto begin = Clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < o.senders; ++t)
        senders.emplace_back([&] {
            for (int seq; (seq = next++) < o.messages;) {
                int sender = seq % o.users;
                int receiver = receiver_of(seq, sender, o.users);
                vy::Value request = vy::Value::of({{"functionname", "msg_send"},
                                                   {"tovyid", kFirstUser + receiver},
                                                   {"msg_type", 0},
                                                   {"msg", "b" + std::to_string(seq)}});
                tally.started[size_t(seq)] = now_ns();
                std::string reply = bench::post_route(o.port, request, tokens[size_t(sender)]);
                if (vy::json_read(reply).value["code"] != vy::Value(0)) ++failed;
            }
        });
    for (auto& t : senders) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    const int64_t expected = int64_t(o.messages) * 2 * o.links;
    auto drain_until = Clock::now() + kDrainDeadline;
    while (tally.total.load() < expected && Clock::now() < drain_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    guards.clear();
    for (auto& io : ios) io->stop();
    for (auto& t : receivers) t.join();

    int64_t duplicated = 0;
    for (auto& frames : tally.frames) duplicated += std::max(0, frames.load() - 2 * o.links);
    std::printf("users %d, links per user %d, senders %d, messages %d\n", o.users, o.links, o.senders, o.messages);
    std::printf("messages_per_second %.0f\n", double(o.messages - failed.load()) / seconds);
    std::printf("failed_sends %d\n", failed.load());
    std::printf("p50_post_to_receiver_frame_ms %.2f\n", percentile(tally.latencies_ms, 0.50));
    std::printf("p99_post_to_receiver_frame_ms %.2f\n", percentile(tally.latencies_ms, 0.99));
    std::printf("frames_received %lld / expected %lld (duplicates %lld)\n", (long long)tally.total.load(),
                (long long)expected, (long long)duplicated);
    return failed.load() == 0 && tally.total.load() == expected && duplicated == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_direct_messages: %s\n", e.what());
        return 2;
    }
}
