// A running node under input that tries to make it hold memory or links without bound: the
// node's resident memory is read from /proc, with bounds far from what a correct node uses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/json.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "host/tcp_frame.h"
#include "support/upload_support.h"

namespace vy::test {
namespace {

// Sanitizer builds keep freed memory in quarantine and add shadow memory, so resident memory
// says nothing about what the node holds there: the memory bounds hold in the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryIsMeasured = false;
#else
constexpr bool kMemoryIsMeasured = true;
#endif

constexpr const char* kKey = "hostile-input-key";
using Clock = std::chrono::steady_clock;
constexpr auto kGuard = std::chrono::seconds(10);  // only ever a guard against hanging
constexpr int64_t kMiB = 1024 * 1024;

std::string server_section(const std::string& extra = "") {
    return "[server]\nbind = \"127.0.0.1\"\nweb_port = 0\nport = 0\nudp_port = 0\nworkers = 8\nio_threads = 2\n" +
           extra + "\n";
}

std::string auth_section() {
    return std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
           "\"\nurl = \"localhost\"\n\n[database]\ntype = \"sqlite3\"\n[database.conn]\npath = \"vydb.sqlite3\"\n\n";
}

std::string token(int64_t vyid = 1001) {
    Value user = Value::of({{"vyid", vyid}});
    return token_sign(user, kKey, std::time(nullptr)).payload.as_text();
}

Value echo_through(uint16_t port) {
    HttpReply reply = http_post(port, "/route", "application/x-www-form-urlencoded",
                                "data=" + url_encode(json_write(Value::of({{"modulename", "echo"},
                                                                           {"functionname", "echo"},
                                                                           {"x", 1}}))),
                                {{"Authorization", "Bearer " + token()}});
    EXPECT_EQ(reply.status, 200) << reply.raw;
    return json_read(reply.body).value;
}

sockaddr_in loopback(const char* address, uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &addr.sin_addr);
    return addr;
}

// A raw loopback socket to 127.0.0.1, from `source` (another loopback address stands for
// another client), closed at the end.
class RawSocket {
public:
    explicit RawSocket(uint16_t port, const char* source = "127.0.0.1") : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in from = loopback(source, 0);
        sockaddr_in to = loopback("127.0.0.1", port);
        connected_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                     ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawSocket() { ::close(fd_); }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool connected() const { return connected_; }
    void send_bytes(std::string_view bytes) { ASSERT_TRUE(send_all(bytes)); }
    bool send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(size_t(sent));
        }
        return true;
    }
    // The status of the next response head (up to its blank line); 0 when none comes.
    int read_status() {
        std::string head;
        char c;
        while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(std::chrono::milliseconds(kGuard).count())) != 1 || ::recv(fd_, &c, 1, 0) != 1) return 0;
            head += c;
        }
        return head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
    }
    // Waits until `deadline` for the node to close the link, dropping what it sends before.
    bool closed_by_peer(Clock::time_point deadline) {
        char sink[4096];
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, int(std::max<int64_t>(0, left.count()))) != 1) return false;
            if (::recv(fd_, sink, sizeof sink, 0) <= 0) return true;
        }
    }
    // True when the node has not closed the link (what it sent meanwhile is dropped).
    bool still_open() { return !closed_by_peer(Clock::now()); }

private:
    int fd_;
    bool connected_ = false;
};

// How many of the links the node closes, waiting until `want` of them are closed (or the guard
// runs out); the closed ones are left at their end, so `still_open` tells them apart.
size_t closed_by_peer(std::vector<std::unique_ptr<RawSocket>>& links, size_t want) {
    auto guard = Clock::now() + kGuard;
    std::vector<bool> closed(links.size(), false);
    size_t count = 0;
    while (count < want && Clock::now() < guard) {
        for (size_t i = 0; i < links.size(); ++i)
            if (!closed[i] && !links[i]->still_open()) {
                closed[i] = true;
                ++count;
            }
        if (count < want) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count;
}

std::string header_announcing(uint32_t length) {
    std::string frame = encode_frame(FrameCommand::Text, "");
    for (int i = 0; i < 4; ++i) frame[8 + i] = char(length >> (24 - 8 * i));
    return frame;
}

// A central node (the echo node, with a short frame time-out) and a front node relaying to it.
class HostileTcpInput : public ::testing::Test {
protected:
    void SetUp() override {
        central_ = std::make_unique<NodeProcess>(
            VYNODE_ECHO_BINARY, server_section("frame_timeout_seconds = 1") + auth_section() +
                                    "[transit]\nenable = false\nfronts = [\"127.0.0.1\"]\n");
        front_ = std::make_unique<NodeProcess>(
            VYNODE_ECHO_BINARY, server_section() + auth_section() + "[transit]\nenable = true\nhost = \"127.0.0.1\"\n" +
                                    "port = " + std::to_string(central_->tcp_port()) + "\ntimeout = 10\n");
    }

    std::unique_ptr<NodeProcess> central_;
    std::unique_ptr<NodeProcess> front_;
};

TEST_F(HostileTcpInput, HeadersAnnouncingLargePayloadsHoldNoMemoryAndTimeOut) {
    ASSERT_EQ(echo_through(front_->web_port())["data"]["road"], Value("relay"));
    int64_t before = central_->resident_bytes();
    ASSERT_GT(before, 0);

    std::vector<std::unique_ptr<RawSocket>> begun;
    for (int i = 0; i < 60; ++i) {
        begun.push_back(std::make_unique<RawSocket>(central_->tcp_port()));
        ASSERT_TRUE(begun.back()->connected());
        begun.back()->send_bytes(header_announcing(kFrameMaxPayload));
    }
    RawSocket silent(central_->tcp_port());
    RawSocket whole(central_->tcp_port());
    whole.send_bytes(encode_frame(FrameCommand::Text, "{}"));

    // A real relay request still goes through meanwhile.
    Value answer = echo_through(front_->web_port());
    EXPECT_EQ(answer["data"]["data"]["x"], Value(1));
    if (kMemoryIsMeasured) {
        EXPECT_LT(central_->resident_bytes() - before, 100 * kMiB);
    }

    auto guard = Clock::now() + kGuard;
    for (auto& link : begun) EXPECT_TRUE(link->closed_by_peer(guard));
    EXPECT_TRUE(silent.closed_by_peer(guard));
    // As long idle as the others, but after a whole frame: a link may stay silent then.
    EXPECT_TRUE(whole.still_open());
    EXPECT_EQ(echo_through(front_->web_port())["data"]["data"]["x"], Value(1));
}

// The most resident memory the node showed while it lived, read from /proc every few
// milliseconds on a thread of its own.
class PeakMemory {
public:
    explicit PeakMemory(const NodeProcess& node)
        : sampler_([this, &node] {
              while (!done_) {
                  peak_ = std::max<int64_t>(peak_, node.resident_bytes());
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~PeakMemory() { stop(); }
    int64_t stop() {
        done_ = true;
        if (sampler_.joinable()) sampler_.join();
        return peak_;
    }

private:
    std::atomic<bool> done_{false};
    std::atomic<int64_t> peak_{0};
    std::thread sampler_;
};

// A POST announcing `length` bytes that asks before sending them (Expect: 100-continue) and
// sends them only when the node says to go on; the final status.
int post_when_asked(uint16_t port, const std::string& path, const std::string& authorization, size_t length) {
    RawSocket socket(port);
    if (!socket.connected()) return 0;
    std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                       std::to_string(length) + "\r\nExpect: 100-continue\r\n";
    if (!authorization.empty()) head += "Authorization: " + authorization + "\r\n";
    if (!socket.send_all(head + "\r\n")) return 0;
    int status = socket.read_status();
    if (status != 100) return status;
    const std::string block(kMiB, 'a');
    for (size_t sent = 0; sent < length; sent += block.size())
        if (!socket.send_all(std::string_view(block).substr(0, std::min(block.size(), length - sent)))) return 0;
    return socket.read_status();
}

class HostileBodies : public ::testing::Test {
protected:
    void SetUp() override {
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, server_section() + auth_section() +
                                                                 "[webserver]\nsite_root = \"html\"\n");
    }

    // A signed-in user's upload of one file of `bytes` bytes.
    HttpReply signed_upload(const std::string& name, size_t bytes) {
        Value user = Value::of({{"vyid", 1001}});
        std::string bearer = "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
        return http_post(node_->web_port(), "/files", "multipart/form-data; boundary=----b",
                         multipart_body("----b", {file_field("filename0", name, std::string(bytes, 'p'))}),
                         {{"Authorization", bearer}});
    }

    std::unique_ptr<NodeProcess> node_;
};

TEST_F(HostileBodies, LongBodiesWithoutAVerifiedTokenAreRefusedAndHoldNoMemory) {
    constexpr size_t kBody = 120 * kMiB;
    int64_t before = node_->resident_bytes();
    ASSERT_GT(before, 0);
    PeakMemory peak(*node_);
    std::atomic<int> refused_unverified{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < 16; ++i) {
        senders.emplace_back([&, i] {
            // The upload page is open to anyone: only the cap on bodies in flight guards it.
            if (i % 4 == 0) {
                int status = post_when_asked(node_->web_port(), "/files", "", kBody);
                EXPECT_TRUE(status == 200 || status == 503) << status;
                return;
            }
            int status = post_when_asked(node_->web_port(), "/route", i % 2 ? "Bearer forged.token.text" : "", kBody);
            EXPECT_EQ(status, 413);
            if (status == 413) ++refused_unverified;
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(refused_unverified, 12);
    int64_t peak_growth = peak.stop() - before;
    if (kMemoryIsMeasured) {
        EXPECT_LT(peak_growth, 512 * kMiB);
        EXPECT_LT(node_->resident_bytes() - before, 128 * kMiB);
    }

    // A signed-in user's long upload still goes through.
    HttpReply upload = signed_upload("big.pdf", 100 * kMiB);
    ASSERT_EQ(upload.status, 200) << upload.raw.substr(0, 300);
    Value records = json_read(upload.body).value;
    ASSERT_EQ(records.seq_len(), 1u) << upload.body.substr(0, 300);
    EXPECT_EQ(records[1]["alias"], Value("big.pdf"));
}

// A sender that announces a long body and then trickles holds only what it sent of the
// bodies in flight, so it cannot shut out the others.
TEST_F(HostileBodies, ASenderThatTricklesHoldsOnlyWhatItHasSent) {
    RawSocket slow(node_->web_port());
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.send_all("POST /files HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              "Content-Type: multipart/form-data; boundary=----b\r\nContent-Length: " +
                              std::to_string(150 * kMiB) + "\r\nExpect: 100-continue\r\n\r\n"));
    ASSERT_EQ(slow.read_status(), 100);
    ASSERT_TRUE(slow.send_all(std::string(kMiB, 'a')));

    HttpReply upload = signed_upload("mid.pdf", 40 * kMiB);
    EXPECT_EQ(upload.status, 200) << upload.raw.substr(0, 300);
}

TEST(HostileConnections, SlowClientsOfOneAddressLeaveOtherAddressesServed) {
    // The node gets few descriptors, as on a small machine: the soft limit it inherits.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit few{1024, saved.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
    auto node = std::make_unique<NodeProcess>(VYNODE_BINARY, server_section() + auth_section());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

    std::vector<std::unique_ptr<RawSocket>> slow;
    for (int batch = 0; batch < 10; ++batch) {
        for (int i = 0; i < 200; ++i) {
            slow.push_back(std::make_unique<RawSocket>(node->web_port()));
            slow.back()->send_all("GET / HTTP/1.1\r\nHost: slow\r\n");  // and never the rest
        }
        RawSocket other(node->web_port(), "127.0.0.2");
        ASSERT_TRUE(other.connected());
        other.send_bytes("GET /none HTTP/1.1\r\nHost: other\r\n\r\n");
        EXPECT_EQ(other.read_status(), 404) << "after " << slow.size() << " slow connections";
    }
}

TEST(HostileConnections, OneAddressHoldsAtMostItsCapAndFrontNodesAreNeverCounted) {
    NodeProcess node(VYNODE_BINARY, server_section() + auth_section() +
                                        "[webserver]\nconnections_per_address = 50\n\n[transit]\nenable = false\n"
                                        "fronts = [\"127.0.0.3\"]\n");
    std::vector<std::unique_ptr<RawSocket>> client, front;
    for (int i = 0; i < 100; ++i) {
        client.push_back(std::make_unique<RawSocket>(node.web_port()));
        client.back()->send_all("GET / HTTP/1.1\r\n");
        front.push_back(std::make_unique<RawSocket>(node.web_port(), "127.0.0.3"));
        front.back()->send_all("GET / HTTP/1.1\r\n");
    }
    // A request from a front node's address is answered after all of them.
    RawSocket last(node.web_port(), "127.0.0.3");
    last.send_bytes("GET /none HTTP/1.1\r\nHost: front\r\n\r\n");
    EXPECT_EQ(last.read_status(), 404);

    // The two I/O threads accept in their own order: which 50 get in is not known, only how many.
    EXPECT_EQ(closed_by_peer(client, 50), 50u);
    size_t open = 0;
    for (auto& link : client) open += link->still_open() ? 1 : 0;
    EXPECT_EQ(open, 50u);
    for (auto& link : front) EXPECT_TRUE(link->still_open());
}

}  // namespace
}  // namespace vy::test
