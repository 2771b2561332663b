// Room messages through a running node's gateway: the members of one chat group log in and
// each binds websocket links, then posters send `msg_room` from members in turn as fast as
// the node answers, one request per connection. Every "roommsg" frame each link receives is
// counted. Prints room messages per second, the p50 and p99 time from the POST to the frame
// that completes the message's delivery (the last link of the last member), and frames
// received over frames expected (with duplicates, which must be none).
//
//   bench_room_messages --port PORT --db sqlite --path FILE            (the node's SQLite file)
//   bench_room_messages --port PORT --db mysql --server H --dbport P --database D --user U --password W
//   options: --members N (500) --links L (links per member, 2) --posters S (16) --messages M (1000)
//
// The accounts are written straight into the node's database before the logins; the group
// is created through the gateway before any link is bound, so its welcome reaches no link.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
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
#include <string_view>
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

constexpr int64_t kFirstMember = 7100001;
constexpr auto kDrainDeadline = std::chrono::seconds(60);
constexpr size_t kReceiverThreads = 4;
constexpr int kSetUpThreads = 16;  // logins and link binds run this many at a time
// The body of message `seq` is this mark followed by the number.
constexpr std::string_view kBodyMark = "\"msg\":\"r";
constexpr std::string_view kRoomFrameMark = "\"op\":\"roommsg\"";

struct Options {
    uint16_t port = 0;
    bench::DatabaseFlags database;
    int members = 500;
    int links = 2;
    int posters = 16;
    int messages = 1000;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Flags flags(argc, argv);
    auto number = [&](const char* flag, int fallback) { return flags.number(flag, fallback); };
    o.port = uint16_t(number("--port", 0));
    o.database = bench::read_database_flags(flags);
    o.members = std::max(2, number("--members", o.members));
    o.links = std::max(1, number("--links", o.links));
    o.posters = std::max(1, number("--posters", o.posters));
    o.messages = std::max(1, number("--messages", o.messages));
    if (o.port == 0) throw std::runtime_error("--port is required");
    return o;
}

bench::Accounts accounts(const Options& o) { return {kFirstMember, o.members, "136", "member"}; }

// Every link holds a descriptor here and one in the node; the posters add one each.
void raise_file_limit(const Options& o) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t want = rlim_t(o.members) * rlim_t(o.links) + rlim_t(o.posters) + 256;
    if (limit.rlim_cur >= want) return;
    limit.rlim_cur = std::min(want, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < want)
        throw std::runtime_error("open-file limit too low: " + std::to_string(want) + " descriptors needed, hard limit " +
                                 std::to_string(limit.rlim_max));
}

std::vector<std::string> log_in_all(const Options& o) {
    std::vector<std::string> tokens(size_t(o.members));
    std::vector<std::thread> logins;
    std::atomic<int> next{0};
    std::mutex error_lock;
    std::string error;
    for (int t = 0; t < kSetUpThreads; ++t)
        logins.emplace_back([&] {
            try {
                for (int i; (i = next++) < o.members;) tokens[size_t(i)] = bench::login(o.port, accounts(o), kFirstMember + i);
            } catch (const std::exception& e) {
                std::lock_guard guard(error_lock);
                error = e.what();
            }
        });
    for (auto& t : logins) t.join();
    if (!error.empty()) throw std::runtime_error(error);
    return tokens;
}

// The first member's group of every member; its number.
int64_t create_group(const Options& o, const std::string& owner_bearer) {
    vy::Value members = vy::Value::list();
    for (int i = 1; i < o.members; ++i) members.push(kFirstMember + i);
    std::string reply = bench::post_route(o.port,
                                   vy::Value::of({{"modulename", "room"},
                                                  {"functionname", "room_create"},
                                                  {"roomname", "bench room"},
                                                  {"userlist", members}}),
                                   owner_bearer);
    int64_t roomid = vy::numint(vy::json_read(reply).value["data"]["roomid"]);
    if (roomid == 0) throw std::runtime_error("room_create failed: " + reply);
    return roomid;
}

// What the links saw, per message: frames counted and when delivery completed.
struct Tally {
    Tally(int messages, int per_message) : frames(size_t(messages)), started(size_t(messages)), expected(per_message) {}
    std::vector<std::atomic<int>> frames;
    std::vector<std::atomic<int64_t>> started;  // steady-clock nanoseconds of the POST
    const int expected;                         // frames that complete one message
    std::atomic<int64_t> total{0};
    std::mutex latency_lock;
    std::vector<double> latencies_ms;
};

int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// The number of message `seq` in a "roommsg" frame of this bench, or -1. The frames are
// only scanned, not parsed: a thousand links read every message.
int64_t sequence_of(std::string_view frame) {
    if (frame.find(kRoomFrameMark) == std::string_view::npos) return -1;
    size_t at = frame.find(kBodyMark);
    if (at == std::string_view::npos) return -1;
    int64_t seq = 0;
    size_t digits = 0;
    for (size_t i = at + kBodyMark.size(); i < frame.size() && frame[i] >= '0' && frame[i] <= '9'; ++i, ++digits)
        seq = seq * 10 + (frame[i] - '0');
    return digits ? seq : -1;
}

// A bound link that keeps reading frames until its io_context stops.
class Link : public std::enable_shared_from_this<Link> {
public:
    Link(asio::io_context& io, Tally& tally) : ws_(io), tally_(tally) {}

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
            auto data = self->buffer_.cdata();
            self->count(std::string_view(static_cast<const char*>(data.data()), data.size()));
            self->buffer_.consume(self->buffer_.size());
            self->read_next();
        });
    }
    void count(std::string_view frame) {
        int64_t seq = sequence_of(frame);
        if (seq < 0 || size_t(seq) >= tally_.frames.size()) return;
        tally_.total++;
        if (++tally_.frames[size_t(seq)] != tally_.expected) return;
        double ms = double(now_ns() - tally_.started[size_t(seq)].load()) / 1e6;
        std::lock_guard guard(tally_.latency_lock);
        tally_.latencies_ms.push_back(ms);
    }

    websocket::stream<asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer buffer_;
    Tally& tally_;
};

// Each member's links, bound from several threads; the io_contexts run only after this.
std::vector<std::shared_ptr<Link>> bind_links(const Options& o, const std::vector<std::string>& tokens, Tally& tally,
                                              std::vector<std::unique_ptr<asio::io_context>>& ios) {
    size_t count = size_t(o.members) * size_t(o.links);
    std::vector<std::shared_ptr<Link>> links;
    for (size_t i = 0; i < count; ++i) links.push_back(std::make_shared<Link>(*ios[i % ios.size()], tally));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> binders;
    for (int t = 0; t < kSetUpThreads; ++t)
        binders.emplace_back([&] {
            try {
                for (size_t i; (i = next++) < count;)
                    links[i]->open(o.port, tokens[i / size_t(o.links)], "device" + std::to_string(i % size_t(o.links)));
            } catch (const std::exception&) {
                failed = true;
            }
        });
    for (auto& t : binders) t.join();
    if (failed) throw std::runtime_error("a websocket link could not be bound");
    for (auto& link : links) link->start();
    return links;
}

int run(const Options& o) {
    raise_file_limit(o);
    {
        vy::Database db(bench::database_options(o.database));
        accounts(o).add(db);
    }
    std::vector<std::string> tokens = log_in_all(o);
    int64_t roomid = create_group(o, tokens[0]);
    std::fprintf(stderr, "bench_room_messages: %d members logged in, group %lld created\n", o.members,
                 (long long)roomid);

    // Every member is online and none shielded the group: each of their links gets each message.
    Tally tally(o.messages, o.members * o.links);
    std::vector<std::unique_ptr<asio::io_context>> ios;
    for (size_t i = 0; i < kReceiverThreads; ++i) ios.push_back(std::make_unique<asio::io_context>());
    std::vector<std::shared_ptr<Link>> links = bind_links(o, tokens, tally, ios);
    std::fprintf(stderr, "bench_room_messages: %zu links bound, posting\n", links.size());
    std::vector<std::thread> receivers;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> guards;
    for (auto& io : ios) {
        guards.push_back(asio::make_work_guard(*io));
        receivers.emplace_back([&io = *io] { io.run(); });
    }

    std::atomic<int> next{0}, failed{0};
    auto begin = Clock::now();
    std::vector<std::thread> posters;
    for (int t = 0; t < o.posters; ++t)
        posters.emplace_back([&] {
            for (int seq; (seq = next++) < o.messages;) {
                vy::Value request = vy::Value::of({{"functionname", "msg_room"},
                                                   {"roomid", roomid},
                                                   {"msg_type", 0},
                                                   {"msg", "r" + std::to_string(seq)},
                                                   {"op_type", "roommsg"}});
                tally.started[size_t(seq)] = now_ns();
                std::string reply = bench::post_route(o.port, request, tokens[size_t(seq % o.members)]);
                if (vy::json_read(reply).value["code"] != vy::Value(0)) ++failed;
            }
        });
    for (auto& t : posters) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    const int64_t expected = int64_t(o.messages) * tally.expected;
    auto drain_until = Clock::now() + kDrainDeadline;
    while (tally.total.load() < expected && Clock::now() < drain_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    double drained_seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    guards.clear();
    for (auto& io : ios) io->stop();
    for (auto& t : receivers) t.join();

    int64_t duplicated = 0;
    for (auto& frames : tally.frames) duplicated += std::max(0, frames.load() - tally.expected);
    std::printf("members %d, links per member %d, posters %d, messages %d\n", o.members, o.links, o.posters,
                o.messages);
    std::printf("room_messages_per_second %.0f\n", double(o.messages - failed.load()) / seconds);
    std::printf("frames_per_second %.0f\n", double(tally.total.load()) / drained_seconds);
    std::printf("failed_posts %d\n", failed.load());
    std::printf("p50_post_to_last_member_frame_ms %.2f\n", percentile(tally.latencies_ms, 0.50));
    std::printf("p99_post_to_last_member_frame_ms %.2f\n", percentile(tally.latencies_ms, 0.99));
    std::printf("messages_fully_delivered %zu / %d\n", tally.latencies_ms.size(), o.messages);
    std::printf("frames_received %lld / expected %lld (duplicates %lld)\n", (long long)tally.total.load(),
                (long long)expected, (long long)duplicated);
    return failed.load() == 0 && tally.total.load() == expected && duplicated == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_room_messages: %s\n", e.what());
        return 2;
    }
}
