// The relay between two real nodes, websocket binding and UDP discovery, over loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "core/lib/web.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "e2e/ws_client.h"
#include "host/tcp_frame.h"

namespace vy::test {
namespace {

// Runs node processes as central and front and checks what a request, a reply or a push looks like
// after crossing between them. Some tests use two real nodes and compare the front's HTTP answer
// with what the central saw; the last fixture puts a plain listening socket in the central's
// place, so the test can read the front's frames and write its own. The central side has to exist
// first in both setups, because the front's settings need its port. Small socket wrappers bound
// each wait, so a missing answer becomes a failure instead of a hang.
constexpr const char* kKey = "relay-test-key";
// How long a test waits for something that must come before calling it missing; only
// ever a guard against hanging, never part of what is checked.
constexpr int kGuardMillis = 10000;

// The ports are 0 so that the system picks free ones and several nodes can run side by side; tests
// ask the NodeProcess for the real numbers. The transit text lands under the closing [transit]
// header, so it must be bare key lines. The auth key is spelled out here and must stay equal to
// kKey, or the tokens signed below would be refused.
std::string node_settings(const std::string& transit, const std::string& servername = "relay-node") {
    return R"([server]
bind = "127.0.0.1"
web_port = 0
port = 0
udp_port = 0
workers = 8
io_threads = 2
servername = ")" +
           servername + R"("
servertype = "relay-test"

[auth]
type = "jwt"
key = "relay-test-key"
url = "localhost"
exempt = ["echo_open"]

[database]
type = "sqlite3"

[database.conn]
path = "vydb.sqlite3"

[transit]
)" + transit + "\n";
}

// The fronts argument is pasted in as TOML array text, so a caller passes brackets and quotes too,
// as in "[]" for a central that lists no front.
std::string central_settings(const std::string& fronts = R"(["127.0.0.1"])") {
    return node_settings("enable = false\nport = 10503\nfronts = " + fronts);
}

// The central's port is known once it is running, so it must be started before this is called. The
// timeout of 2 seconds keeps the test that waits for it short; a test with slow traffic passes a
// larger one.
std::string front_settings(uint16_t central_port, int timeout_seconds = 2) {
    return node_settings("enable = true\nhost = \"127.0.0.1\"\nport = " + std::to_string(central_port) +
                         "\ntimeout = " + std::to_string(timeout_seconds));
}

// The claims follow the user number: 1001 gives the user text VYID1001. The token is signed with
// the current time at each call.
std::string token(int64_t vyid = 1001) {
    Value user = Value::of({{"vyid", vyid}, {"svyname", "tester"}, {"user", "VYID" + std::to_string(vyid)}});
    return token_sign(user, kKey, std::time(nullptr)).payload.as_text();
}

// A parse failure is recorded with the text that caused it, and the parser's value is still
// returned, so the caller's own checks run on.
Value read_json(const std::string& text) {
    Parsed p = json_read(text);
    EXPECT_TRUE(p.ok()) << p.error << " in " << text;
    return p.value;
}

Value read_tabletext(const std::string& text) {
    Parsed p = tabletext_read(text);
    EXPECT_TRUE(p.ok()) << p.error << " in " << text;
    return p.value;
}

// With an empty bearer the Authorization header is left out altogether, which is how the tests
// send a request without a token.
HttpReply post_route(uint16_t port, const Value& request, const std::string& bearer = "") {
    std::map<std::string, std::string> headers;
    if (!bearer.empty()) headers["Authorization"] = "Bearer " + bearer;
    return http_post(port, "/route", "application/x-www-form-urlencoded", "data=" + url_encode(json_write(request)),
                     headers);
}

// ---- Plain sockets with a guard against hanging ----

bool wait_readable(int fd) {
    // poll also returns 1 when the peer has closed or the socket has an error; the read that
    // follows then reports it. A timeout gives 0 and a failed poll gives -1, and both count as not
    // readable.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, kGuardMillis) == 1;
}

// Port 0 is valid here: a socket bound to it gets a free port from the system, which bound_port
// then finds out.
sockaddr_in loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

uint16_t bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    return ntohs(addr.sin_port);
}

// One TCP link speaking the node's frames.
class FrameLink {
public:
    // The link takes over the descriptor and closes it when destroyed, so the caller must not
    // close it as well.
    explicit FrameLink(int fd) : fd_(fd) {}
    ~FrameLink() { ::close(fd_); }
    // A copy would hold the same descriptor and close it a second time, perhaps after the number
    // had been given to another socket.
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    static std::unique_ptr<FrameLink> connect_to(uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(port);
        // No FrameLink owns the descriptor yet, so the failure path has to close it before
        // throwing.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            throw std::runtime_error("connect failed");
        }
        return std::make_unique<FrameLink>(fd);
    }

    void send_text(const std::string& text) {
        std::string frame = encode_frame(FrameCommand::Text, text);
        size_t sent = 0;
        // send may take just part of a large frame, so the loop carries on from the first unsent
        // byte. MSG_NOSIGNAL makes a closed peer show up as an error return; without it SIGPIPE
        // would end the whole test process.
        while (sent < frame.size()) {
            ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += size_t(n);
        }
    }

    // The next text frame's payload; nullopt when nothing comes.
    std::optional<std::string> read_text() {
        // The fixed-size header is read first because it holds the payload's length. A timeout, a
        // closed link and a header that does not parse all come back as nullopt.
        FrameHeaderBytes head{};
        if (!read_exactly(reinterpret_cast<char*>(head.data()), head.size())) return std::nullopt;
        FrameHeaderRead header = read_frame_header(head);
        if (!header.ok()) return std::nullopt;
        // A length of 0 needs no read: read_exactly returns true at once and the caller gets an
        // empty string, which is distinct from nullopt.
        std::string payload(header.header.length, '\0');
        if (!read_exactly(payload.data(), payload.size())) return std::nullopt;
        return payload;
    }

private:
    // TCP keeps no message boundaries, so pieces are gathered until size bytes are there. The
    // guard time starts anew for each piece, and a recv of 0 means the peer closed before the rest
    // arrived.
    bool read_exactly(char* out, size_t size) {
        size_t got = 0;
        while (got < size) {
            if (!wait_readable(fd_)) return false;
            ssize_t n = ::recv(fd_, out + got, size - got, 0);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    }

    int fd_;
};

// Stands in for a central node: accepts the front node's links.
class FrameListener {
public:
    FrameListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr = loopback(0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
            throw std::runtime_error("listen failed");
    }
    ~FrameListener() { ::close(fd_); }

    uint16_t port() const { return bound_port(fd_); }

    // A connection waiting in the listen queue makes the socket readable, so the front may connect
    // before this is called. The result is null when no connection comes within the guard time;
    // otherwise the caller owns the link.
    std::unique_ptr<FrameLink> accept_link() {
        if (!wait_readable(fd_)) return nullptr;
        int link = ::accept(fd_, nullptr, nullptr);
        return link < 0 ? nullptr : std::make_unique<FrameLink>(link);
    }

private:
    int fd_;
};

// A datagram socket bound to a loopback port of its own, so a node can answer to the address the
// probe came from. It closes its descriptor when destroyed.
class UdpPeer {
public:
    UdpPeer() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in addr = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~UdpPeer() { ::close(fd_); }

    void send_to(uint16_t port, const std::string& text) {
        sockaddr_in addr = loopback(port);
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    std::optional<std::string> receive() {
        if (!wait_readable(fd_)) return std::nullopt;
        // An IPv4 datagram carries at most 65507 bytes of data, so this buffer takes a whole one
        // and nothing is cut off.
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Unlike on a TCP link, a size of 0 is a real, empty datagram here and is returned as
        // empty text; a negative size is the failure.
        return n < 0 ? std::nullopt : std::optional<std::string>(std::string(buf, size_t(n)));
    }

private:
    int fd_;
};


// ---- Two real nodes ----

class RelayNodes : public ::testing::Test {
protected:
    // Both nodes are started once for the suite and shared by its tests. The central comes first,
    // since the front's settings name its TCP port.
    static void SetUpTestSuite() {
        central_ = new NodeProcess(VYNODE_ECHO_BINARY, central_settings());
        front_ = new NodeProcess(VYNODE_ECHO_BINARY, front_settings(central_->tcp_port()));
    }
    static void TearDownTestSuite() {
        // The front goes first because it is the side that opens links to the central.
        delete front_;
        delete central_;
        front_ = central_ = nullptr;
    }

    static NodeProcess* central_;
    static NodeProcess* front_;
};
NodeProcess* RelayNodes::central_ = nullptr;
NodeProcess* RelayNodes::front_ = nullptr;

TEST_F(RelayNodes, RequestWithATokenAnswersTheCentralReplyTagged) {
    struct Case {
        const char* name;
        // A request whose websocket_name is null must come back tagged with empty text, not with
        // null or without the field.
        Value websocket_name;
        Value expected_name;
    } cases[] = {{"named", "w5", "w5"}, {"unnamed", Value(), ""}};
    for (const auto& c : cases) {
        Value request = Value::of({{"modulename", "echo"}, {"functionname", "echo"}, {"x", 1}});
        request.set("websocket_name", c.websocket_name);
        HttpReply reply = post_route(front_->web_port(), request, token());
        ASSERT_EQ(reply.status, 200) << c.name << reply.raw;
        Value answer = read_json(reply.body);
        EXPECT_EQ(answer["cmd"], Value("echo")) << c.name;
        EXPECT_EQ(answer["op"], Value("echoresult")) << c.name;
        // The exact number is not pinned down; a positive transresult is enough to mark the answer
        // as relayed.
        EXPECT_GT(answer["transresult"].as_integer(), 0) << c.name;
        EXPECT_EQ(answer["websocket_name"], c.expected_name) << c.name;
        const Value& seen = answer["data"];
        EXPECT_EQ(seen["road"], Value("relay")) << c.name;
        // The user is the one in the token, 1001, although the request body has no such field: the
        // central took it from the bearer that the front passed along.
        EXPECT_EQ(seen["tokenuser"]["vyid"], Value(1001)) << c.name;
        EXPECT_EQ(seen["data"]["x"], Value(1)) << c.name;
        EXPECT_EQ(seen["data"]["transfrom"], Value(1000)) << c.name;
        // The echoed request data shows what the handler was given, and the bearer must not be
        // left in it.
        EXPECT_FALSE(seen["data"].has("bearer")) << c.name;
    }
}

TEST_F(RelayNodes, RequestWithoutATokenAnswersTheCentralErrorReply) {
    HttpReply reply = post_route(front_->web_port(), Value::of({{"functionname", "no_such_row"}}));
    // The refusal is carried in the body; the HTTP status stays 200, as it does for a good answer.
    ASSERT_EQ(reply.status, 200) << reply.raw;
    Value answer = read_json(reply.body);
    EXPECT_EQ(answer["cmd"], Value("error"));
    EXPECT_EQ(answer["code"], Value(500));
    EXPECT_EQ(answer["result"], Value(false));
    EXPECT_EQ(answer["errmsg"], Value("verify is failed"));
    EXPECT_GT(answer["transresult"].as_integer(), 0);
    EXPECT_EQ(answer["websocket_name"], Value(""));
}

TEST_F(RelayNodes, CentralThatListsNoFrontLeavesTheRelayToTimeOut) {
    // This test needs a central with an empty fronts list, so it starts its own pair and leaves
    // the shared nodes alone. The front gets no usable answer and replies by itself once its 2
    // seconds are over.
    NodeProcess central(VYNODE_BINARY, central_settings("[]"));
    NodeProcess front(VYNODE_BINARY, front_settings(central.tcp_port()));
    HttpReply reply = post_route(front.web_port(), Value::of({{"functionname", "no_such_row"}}), token());
    ASSERT_EQ(reply.status, 200) << reply.raw;
    EXPECT_EQ(read_json(reply.body), Value::of({{"result", 0}, {"data", "timeout"}}));
}

// Relayed requests hold no more than the idle links once answered: a front with few
// descriptors keeps serving.
TEST(RelayLinks, AFrontWith256FilesServes2000RequestsAndBothNodesCloseTheirLinks) {
    NodeProcess central(VYNODE_ECHO_BINARY, central_settings());
    NodeProcess front(VYNODE_ECHO_BINARY, front_settings(central.tcp_port()));
    front.limit_open_files(256);
    std::string bearer = token();
    Value request = Value::of({{"modulename", "echo"}, {"functionname", "echo"}});
    // One request goes through before the descriptors are counted, so whatever the first relay
    // leaves open belongs to the starting figure. With a limit of 256, losing a single descriptor
    // per request would stop the front long before request 2000.
    ASSERT_EQ(read_json(post_route(front.web_port(), request, bearer).body)["op"], Value("echoresult"));
    size_t front_before = front.open_files(), central_before = central.open_files();
    for (int i = 0; i < 2000; ++i) {
        // The running number comes back in the echo, so an answer handed to the wrong request
        // would be noticed.
        request.set("n", i);
        HttpReply reply = post_route(front.web_port(), request, bearer);
        ASSERT_EQ(read_json(reply.body)["data"]["data"]["n"], Value(i)) << reply.raw;
    }
    // The central node closes its side when the front's close arrives; wait for it, bounded.
    auto settled = [&] { return central.open_files() <= central_before + 10 && front.open_files() <= front_before + 10; };
    // At most 200 rounds of 50 ms, which makes the 10000 ms guard. The checks are repeated after
    // the loop so that a failure prints the actual counts.
    for (int waited = 0; waited < kGuardMillis && !settled(); waited += 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(front.open_files(), front_before + 10);
    EXPECT_LE(central.open_files(), central_before + 10);
    // Direct clients of the central node are still served.
    EXPECT_EQ(read_json(post_route(central.web_port(), request, bearer).body)["op"], Value("echoresult"));
}

// The relay carries what the gateway takes: a body far past one frame goes whole both ways,
// and a body over the gateway's limit is refused by the front as the central would refuse it.
TEST_F(RelayNodes, LargeRequestsAreRelayedWholeAndOverSizeOnesRefused) {
    // 20 MiB each way takes a while in sanitizer builds: this front waits longer.
    NodeProcess front(VYNODE_ECHO_BINARY, front_settings(central_->tcp_port(), 60));
    std::string big(20u << 20, 'x');
    // Five characters replace five, so the size stays at 20 MiB, 20971520 bytes. The distinct
    // start lets the comparison notice a body whose beginning was lost or moved.
    big.replace(0, 5, "first");
    Value request = Value::of({{"modulename", "echo"}, {"functionname", "echo"}, {"big", big}});
    HttpReply relayed = post_route(front.web_port(), request, token());
    // Failure text is cut to 300 characters, or a failed check would print the whole 20 MiB.
    ASSERT_EQ(relayed.status, 200) << relayed.raw.substr(0, 300);
    Value answer = read_json(relayed.body);
    ASSERT_EQ(answer["op"], Value("echoresult")) << relayed.body.substr(0, 300);
    EXPECT_EQ(answer["data"]["data"]["big"], Value(big));

    // The five characters of "data=" come on top of kMaxBodyBytes, so the body is just five bytes
    // over the limit.
    std::string over = "data=" + std::string(kMaxBodyBytes, 'y');
    std::map<std::string, std::string> headers = {{"Authorization", "Bearer " + token()}};
    struct Case {
        const char* name;
        uint16_t port;
    } cases[] = {{"central", central_->web_port()}, {"front", front.web_port()}};
    for (const auto& c : cases) {
        HttpReply reply = http_post(c.port, "/route", "application/x-www-form-urlencoded", over, headers);
        ASSERT_EQ(reply.status, 200) << c.name;
        Value refusal = read_json(reply.body);
        EXPECT_EQ(refusal["cmd"], Value("error")) << c.name;
        EXPECT_EQ(refusal["errmsg"], Value(std::string(kBodyTooLarge))) << c.name;
    }
}

TEST_F(RelayNodes, UdpProbeGetsTheDiscoveryAnswerAndUnreadableTextNone) {
    UdpPeer peer;
    // The unreadable text is sent ahead of the real probe, so an answer to it would be likely to
    // arrive first and fail the checks on the record below.
    peer.send_to(central_->udp_port(), "{not record notation");
    peer.send_to(central_->udp_port(), tabletext_write(Value::of({{"udp_mode", "deviceconnect"}, {"websocket_name", 33}})));
    std::optional<std::string> answer = peer.receive();
    ASSERT_TRUE(answer) << "no discovery answer";
    Value record = read_tabletext(*answer);
    EXPECT_EQ(record["udp_mode"], Value("devicereceive"));
    EXPECT_EQ(record["op"], Value("msg_udpdeviceconnect"));
    EXPECT_EQ(record["servername"], Value("relay-node"));
    EXPECT_EQ(record["servertype"], Value("relay-test"));
    EXPECT_EQ(record["websocket_name"], Value(33));
    // The host name depends on the machine running the test, so its type is checked and not its
    // value.
    EXPECT_TRUE(record["hostname"].is_text());
}

// A front node whose central node is this test: it sees the front's links and pushes on them.
class RelayFrontToTest : public ::testing::Test {
protected:
    void SetUp() override { front_ = std::make_unique<NodeProcess>(VYNODE_BINARY, front_settings(central_.port())); }

    // The listener is a member built before SetUp runs, so its port is open when the front is
    // started with it. Being declared first, it is also destroyed after the front.
    FrameListener central_;
    std::unique_ptr<NodeProcess> front_;
};

// The data part shared by the two refusals below, whose codes are -3 for a frame that is not JSON
// and -4 for a token that fails.
const Value kFailedFrameData = Value::of({{"result", -1}, {"status", false}});

TEST_F(RelayFrontToTest, WebsocketBindAndPushesFromTheLoginLinkOnly) {
    WsClient client(front_->web_port());
    std::optional<std::string> opened = client.read();
    ASSERT_TRUE(opened);
    Value linkopened = read_json(*opened);
    EXPECT_EQ(linkopened["cmd"], Value("vynode"));
    EXPECT_EQ(linkopened["op"], Value("linkopened"));
    // The number of this link is kept because the node's console is expected to name it when it
    // reports the refused token.
    int64_t link = linkopened["websocket_name"].as_integer();
    EXPECT_GT(link, 0);

    client.write("not JSON");
    EXPECT_EQ(read_json(client.read().value_or("")),
              Value::of({{"cmd", "vynode"}, {"optype", "on_receive_data_websocket"}, {"code", -3},
                         {"data", kFailedFrameData}}));
    std::string forged = "forged.token.text";
    client.write(R"({"token":"Bearer )" + forged + R"(","devid":"d1"})");
    EXPECT_EQ(read_json(client.read().value_or("")),
              Value::of({{"cmd", "vynode"}, {"op", "on_receive"}, {"optype", "on_receive_data_websocket"},
                         {"code", -4}, {"data", kFailedFrameData}}));
    // A successful bind sends no answer of its own: the next frame read is the -3 for the
    // unreadable "x" that follows.
    client.write(R"({"token":"Bearer )" + token(1001) + R"(","devid":"d1"})");
    client.write("x");  // frames of a link are handled in order: its answer means the bind is done
    EXPECT_EQ(read_json(client.read().value_or(""))["code"], Value(-3));
    std::string console = front_->output();
    EXPECT_NE(console.find("token refused: verify is failed"), std::string::npos) << console;
    EXPECT_NE(console.find(std::to_string(link)), std::string::npos) << console;
    EXPECT_EQ(console.find(forged), std::string::npos) << "the token was printed";

    // A login through the front: its registration, then the relayed login on the same link.
    auto login = std::async(std::launch::async, [port = front_->web_port()] {
        // The post blocks until the relayed login is answered, and this test is the one that
        // answers it, so it has to run on another thread. The answer must be sent within the
        // front's timeout of 2 seconds.
        return post_route(port, Value::of({{"functionname", "loginfortype"}, {"username", "alice"}}));
    });
    std::unique_ptr<FrameLink> registration = central_.accept_link();
    ASSERT_TRUE(registration);
    // The registration must be the first frame and the login the second on the same link; this
    // link is the one whose pushes the front accepts.
    EXPECT_EQ(read_tabletext(registration->read_text().value_or("")),
              Value::of({{"functionname", "loginforregcid"}, {"username", "alice"}}));
    Value request = read_tabletext(registration->read_text().value_or(""));
    EXPECT_EQ(request["functionname"], Value("loginfortype"));
    EXPECT_EQ(request["transfrom"], Value(1000));
    EXPECT_FALSE(request.has("bearer"));
    // A push the central node sends before the answer is passed on, not taken for the answer.
    Value early = Value::of({{"cmd", "msg"}, {"op", "msg"}, {"transresult", 2000}, {"ws_vyid", 1001}, {"msg", "early"}});
    // The push carries transresult 2000 and the answer 9. The HTTP client must get the one with 9,
    // and the bound websocket the one with 2000.
    registration->send_text(tabletext_write(early));
    Value answer = Value::of({{"cmd", "fun"}, {"op", "loginfortype"}, {"code", 0}, {"transresult", 9}});
    registration->send_text(tabletext_write(answer));
    HttpReply reply = login.get();
    EXPECT_EQ(read_json(reply.body), answer);
    EXPECT_EQ(read_json(client.read().value_or("")), early);

    // A push from a link the front did not open is not passed on; one on the login link is.
    std::unique_ptr<FrameLink> stranger = FrameLink::connect_to(front_->tcp_port());
    Value push = Value::of({{"cmd", "msg"}, {"op", "msg"}, {"transresult", 2000}, {"ws_vyid", 1001}});
    push.set("msg", "from a stranger");
    // This push has the same shape and the same target user as the next one and differs in msg and
    // in the link it comes by. It is sent first, so if it were passed on it would most likely be
    // read in place of the central's.
    stranger->send_text(tabletext_write(push));
    push.set("msg", "from the central node");
    registration->send_text(tabletext_write(push));
    std::optional<std::string> pushed = client.read();
    ASSERT_TRUE(pushed) << "no push reached the bound link";
    EXPECT_EQ(read_json(*pushed), push);
}

}  // namespace
}  // namespace vy::test
