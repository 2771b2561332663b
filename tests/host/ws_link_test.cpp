/*
 * Drives a running TestHost through its web port and checks websocket links from outside: what a
 * peer reads, which events the host raises and what its send calls return. Well-behaved peers use
 * WsClient, built on Beast; tests that need broken frames, unread data or abrupt resets write
 * bytes through RawWs or RawTcp. The link number in the host's first frame ties a peer to its
 * events and to the sends meant for it. Events come in their own time, so a test waits for a count
 * of them before it looks at what they hold or at what must not have happened.
 */
#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "core/lib/json.h"
#include "host/host_fixture.h"
#include "host/ws_link.h"

namespace vy::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

// A websocket client whose reads give up after a while instead of hanging the test.
class WsClient {
public:
    WsClient(uint16_t port, const std::string& target = "/ws") : ws_(io_) {
        beast::get_lowest_layer(ws_).connect({asio::ip::make_address("127.0.0.1"), port});
        // A failed connect throws, but a refused upgrade is kept in ec_, so that a test can expect
        // it through open().
        ws_.handshake("127.0.0.1", target, ec_);
        // Beast calls this only while a read is running, so a control frame that has arrived stays
        // unseen until the next read(). Close frames are left out because close_code() reports
        // them.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            if (kind != websocket::frame_type::close)
                controls.push_back((kind == websocket::frame_type::ping ? "ping:" : "pong:") + std::string(payload));
        });
    }
    bool open() const { return !ec_; }

    // Gives the next whole message, or nothing when the link closes, fails or stays silent for 20
    // seconds.
    std::optional<std::string> read() {
        beast::flat_buffer buffer;
        std::optional<std::string> out;
        bool done = false;
        ws_.async_read(buffer, [&](beast::error_code ec, size_t) {
            done = true;
            if (!ec) out = beast::buffers_to_string(buffer.data());
        });
        // An io_context that has run out of work stays stopped; without the restart every read
        // after the first would return at once.
        io_.restart();
        io_.run_for(std::chrono::seconds(20));
        // The pending handler refers to buffer, out and done on this stack frame. Closing the
        // socket makes it complete with an error, and running the context to its end makes sure it
        // has been called before those variables go away.
        if (!done) {
            beast::get_lowest_layer(ws_).close();
            io_.restart();
            io_.run();
        }
        return out;
    }
    // The link number the host named in its first frame, 0 when that frame is wrong.
    int64_t read_linkopened() {
        auto first = read();
        if (!first) return 0;
        Parsed frame = json_read(*first);
        if (!frame.ok() || frame.value["cmd"] != Value("vynode") || frame.value["op"] != Value("linkopened") ||
            !frame.value["websocket_name"].is_integer())
            return 0;
        return frame.value["websocket_name"].as_integer();
    }
    void write(const std::string& text) { ws_.write(asio::buffer(text)); }
    void write_binary(const std::string& bytes) {
        // The mode stays set on the stream, so it is put back to text afterwards; otherwise later
        // write() calls would send binary frames.
        ws_.binary(true);
        ws_.write(asio::buffer(bytes));
        ws_.text(true);
    }
    // One frame of a fragmented text message.
    void write_part(const std::string& text, bool last) { ws_.write_some(last, asio::buffer(text)); }
    void ping(const std::string& payload) { ws_.ping(websocket::ping_data(payload)); }
    // Blocks until the host's own close frame has come, so close_code() can be asked right
    // afterwards.
    void close(uint16_t code = websocket::close_code::normal) { ws_.close(websocket::close_reason(code)); }
    // The code of the host's close frame, once a read has seen it.
    uint16_t close_code() const { return ws_.reason().code; }

    std::vector<std::string> controls;  // "ping:PAYLOAD" and "pong:PAYLOAD" seen while reading

private:
    asio::io_context io_;
    websocket::stream<asio::ip::tcp::socket> ws_;
    beast::error_code ec_;
};

TEST(HostWs, FirstFrameNamesTheLinkThenTextReachesTheHandler) {
    TestHost a;
    WsClient client(a.host->web_port());
    ASSERT_TRUE(client.open());
    int64_t link = client.read_linkopened();
    ASSERT_GT(link, 0);
    EXPECT_EQ(a.host->peer_address(link), "127.0.0.1");
    client.write("{\"token\":\"Bearer x\"}");
    client.write("second");
    auto got = a.events.wait_for("on_receive_data_websocket", 2);
    EXPECT_EQ(got[0].link, link);
    EXPECT_EQ(got[0].text, "{\"token\":\"Bearer x\"}");
    EXPECT_EQ(got[1].text, "second");
}

TEST(HostWs, SendWsToOneLinkByIdOrNameOrToAll) {
    TestHost a;
    WsClient one(a.host->web_port()), two(a.host->web_port());
    int64_t id1 = one.read_linkopened(), id2 = two.read_linkopened();
    ASSERT_GT(id1, 0);
    ASSERT_GT(id2, 0);
    // The result counts the links that took the frame. A link can be named by its number or by the
    // same number as text, while null and the empty string address every open link.
    EXPECT_EQ(a.host->send_ws("{\"to\":1}", Value(id1)), 1);
    EXPECT_EQ(a.host->send_ws("{\"to\":2}", Value(std::to_string(id2))), 1);
    EXPECT_EQ(a.host->send_ws("{\"all\":1}", Value()), 2);
    EXPECT_EQ(a.host->send_ws("{\"all\":2}", Value("")), 2);
    // A number not handed out, a name that is no number, and "12x", which a parser that stops at
    // the first non-digit would take for 12.
    for (const Value& unknown : {Value(id2 + 100), Value("nobody"), Value("12x")})
        EXPECT_EQ(a.host->send_ws("{}", unknown), 0);
    // Reading in order also proves that the frame meant for the other link did not come here: it
    // would turn up between this client's own frame and the broadcasts.
    for (auto [client, own] : {std::pair{&one, "{\"to\":1}"}, {&two, "{\"to\":2}"}}) {
        EXPECT_EQ(client->read(), own);
        EXPECT_EQ(client->read(), "{\"all\":1}");
        EXPECT_EQ(client->read(), "{\"all\":2}");
    }
}

TEST(HostWs, CloseRaisesTheEventAndNumbersAreNeverReused) {
    TestHost a, b;
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        WsClient client(a.host->web_port());
        ids.push_back(client.read_linkopened());
        ids.push_back(a.host->connect("127.0.0.1", b.host->tcp_port()));  // TCP links share the numbering
        client.close();
        // Each round adds two numbers, first the websocket's and then the TCP link's, so the last
        // but one is the link just closed: in round 2 the list has 6 entries and index 4 is meant.
        EXPECT_EQ(a.events.wait_for("on_close_websocket", size_t(i + 1))[size_t(i)].link, ids[ids.size() - 2]);
    }
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
    EXPECT_GT(ids[0], 0);
    EXPECT_EQ(a.host->send_ws("{}", Value(ids[0])), 0);
    // Sending to all reaches nobody, although three TCP links were opened: they share the
    // numbering but do not count as websocket links.
    EXPECT_EQ(a.host->send_ws("{}", Value()), 0);
}

TEST(HostWs, OversizeMessageClosesTheLink) {
    TestHost a;
    WsClient client(a.host->web_port());
    int64_t link = client.read_linkopened();
    client.write(std::string(kWsMaxMessageBytes + 1, 'x'));
    EXPECT_FALSE(client.read());  // the host answers with a close frame
    EXPECT_EQ(a.events.wait_for("on_close_websocket", 1)[0].link, link);
    // Looked at only after the close event, since an empty list earlier could just mean that the
    // host had not got that far.
    EXPECT_TRUE(a.events.calls("on_receive_data_websocket").empty());
}

TEST(HostWs, UpgradeOnlyAtTheWsPath) {
    TestHost a;
    // The handshake is the same as in the other tests, so only the target can be the reason for
    // the refusal.
    WsClient client(a.host->web_port(), "/other");
    EXPECT_FALSE(client.open());
}

// A close frame in the form read_frame() returns, the first byte and then the payload without the
// length. The code goes high byte first: 4000 gives 88 0f a0. Callers that send one drop the first
// byte with substr(1), as write_frame takes it separately.
std::string close_frame(uint16_t code) { return {char(0x88), char(code >> 8), char(code & 0xff)}; }

TEST(HostWs, AWrongUpgradeIsAnsweredWithItsReasonAndOpensNoLink) {
    TestHost a;
    RawTcp client(a.host->web_port());
    // Everything but the version is valid, so the answer must be the 426 that names version 13.
    client.write("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n");
    std::string answer;
    // Ends only when nothing more can be read, so the host has to close the connection after its
    // refusal.
    for (std::string more; !(more = client.read(1)).empty();) answer += more;
    EXPECT_EQ(answer.rfind("HTTP/1.1 426 Upgrade Required\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos) << answer;
    EXPECT_EQ(a.host->send_ws("{}", Value()), 0);
    EXPECT_TRUE(a.events.calls("on_close_websocket").empty());
}

TEST(HostWs, FragmentsJoinIntoOneMessageAndPingsAreAnsweredInBetween) {
    TestHost a;
    WsClient client(a.host->web_port());
    int64_t link = client.read_linkopened();
    client.write_part("{\"frag", false);
    // Control frames may come between the fragments of a message. The ping must be answered
    // without ending or spoiling the text collected so far.
    client.ping("between");
    client.write_part("ments\":", false);
    client.write_part("1}", true);
    client.write_binary(std::string("\x00\xff\x01", 3));  // binary is not checked as text
    auto got = a.events.wait_for("on_receive_data_websocket", 2);
    EXPECT_EQ(got[0].link, link);
    EXPECT_EQ(got[0].text, "{\"fragments\":1}");
    EXPECT_EQ(got[1].text, std::string("\x00\xff\x01", 3));
    // The pong is recorded only during a read, and this frame gives the client one to wait for.
    // The pong was due earlier, so it is seen on the way.
    EXPECT_EQ(a.host->send_ws("{\"after\":1}", Value(link)), 1);
    EXPECT_EQ(client.read(), "{\"after\":1}");
    EXPECT_EQ(client.controls, std::vector<std::string>{"pong:between"});
}

TEST(HostWs, CloseHandshakesFromEitherSide) {
    TestHost a;
    {
        // The host's close comes after the frames queued before it.
        WsClient client(a.host->web_port());
        int64_t link = client.read_linkopened();
        for (int i = 0; i < 3; ++i) EXPECT_EQ(a.host->send_ws("{\"n\":" + std::to_string(i) + "}", Value(link)), 1);
        a.host->close(link);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(client.read(), "{\"n\":" + std::to_string(i) + "}");
        EXPECT_FALSE(client.read());
        EXPECT_EQ(client.close_code(), websocket::close_code::normal);
        EXPECT_EQ(a.events.wait_for("on_close_websocket", 1)[0].link, link);
    }
    {
        // The peer's close is answered with its own code.
        WsClient client(a.host->web_port());
        int64_t link = client.read_linkopened();
        client.close(4000);
        EXPECT_EQ(client.close_code(), 4000);
        // The second close event of this host, as the first block already caused one; hence the
        // count of 2 and index 1.
        EXPECT_EQ(a.events.wait_for("on_close_websocket", 2)[1].link, link);
    }
    // Whichever side begins, a link raises its close event once: the handshake's second half must
    // not raise another.
    EXPECT_EQ(a.events.calls("on_close_websocket").size(), 2u);
}

TEST(HostWs, ALinkWhoseCloseIsQueuedTakesNoMoreFrames) {
    TestHost a;
    RawWs ws(a.host->web_port());
    ASSERT_GT(ws.link, 0);
    ws.write_frame(0x88, close_frame(4000).substr(1));
    // Reading the answer before sending is what makes the zeros below certain; without it the
    // sends could overtake the peer's close.
    EXPECT_EQ(ws.read_frame(), close_frame(4000));  // answered with its code: the close is queued
    // The host waits for this side to close; meanwhile nothing more is queued on the link.
    EXPECT_EQ(a.host->send_ws("{}", Value(ws.link)), 0);
    EXPECT_EQ(a.host->send_ws_batch({{std::make_shared<const std::string>("{}"), Value(ws.link)}}), 0);
}

TEST(HostWs, BrokenFramesCloseTheLinkWithTheirCode) {
    struct Case {
        const char* name;
        std::function<void(RawWs&)> send;
        uint16_t code;
    };
    // Exactly the limit, so the first fragment is still allowed and the single byte that follows
    // is one too many.
    const std::string long_text(kWsMaxMessageBytes, 'x');
    // The codes are 1002 for a protocol error, 1007 for bad text and 1009 for too much data. In 81
    // fe 00 02 the second byte is the mask bit plus 126, so a length of 2 takes the two-byte form
    // it does not need. The last case announces 0x200000 bytes and sends none of them, so the
    // header alone must be enough to refuse. The split text passes as an unfinished character
    // until "(" arrives, so the check has to carry over from one fragment to the next.
    const std::vector<Case> cases = {
        {"unmasked", [](RawWs& ws) { ws.write(std::string("\x81\x02hi", 4)); }, 1002},
        {"reserved bit", [](RawWs& ws) { ws.write_frame(0xc1, "hi"); }, 1002},
        {"unknown opcode", [](RawWs& ws) { ws.write_frame(0x83, "hi"); }, 1002},
        {"continuation first", [](RawWs& ws) { ws.write_frame(0x80, "hi"); }, 1002},
        {"new message inside one", [](RawWs& ws) { ws.write_frame(0x01, "h"), ws.write_frame(0x81, "i"); }, 1002},
        {"fragmented ping", [](RawWs& ws) { ws.write_frame(0x09, "hi"); }, 1002},
        {"long ping", [](RawWs& ws) { ws.write_frame(0x89, std::string(126, 'p')); }, 1002},
        {"length not in its shortest form",
         [](RawWs& ws) { ws.write(std::string("\x81\xfe\x00\x02\x00\x00\x00\x00hi", 10)); }, 1002},
        {"one-byte close", [](RawWs& ws) { ws.write_frame(0x88, "x"); }, 1002},
        {"reserved close code", [](RawWs& ws) { ws.write_frame(0x88, close_frame(1005).substr(1)); }, 1002},
        {"invalid UTF-8 text", [](RawWs& ws) { ws.write_frame(0x81, "caf\xc3"); }, 1007},
        {"invalid UTF-8 across fragments", [](RawWs& ws) { ws.write_frame(0x01, "\xe4\xb8"), ws.write_frame(0x80, "("); },
         1007},
        {"fragments over the limit", [&](RawWs& ws) { ws.write_frame(0x01, long_text), ws.write_frame(0x80, "x"); }, 1009},
        {"announced over the limit",
         [](RawWs& ws) { ws.write(std::string("\x82\xff\x00\x00\x00\x00\x00\x20\x00\x00\x00\x00\x00\x00", 14)); }, 1009},
    };
    TestHost a;
    size_t closed = 0;
    for (const Case& c : cases) {
        int64_t link = 0;
        {
            RawWs ws(a.host->web_port());
            link = ws.link;
            ASSERT_GT(link, 0) << c.name;
            c.send(ws);
            EXPECT_EQ(ws.read_frame(), close_frame(c.code)) << c.name;
            // Answers the host's close, which completes the handshake; after that the host is
            // expected to end the connection itself.
            ws.write_frame(0x88, close_frame(c.code).substr(1));
            EXPECT_TRUE(ws.closed_by_peer()) << c.name;
        }
        // Links are opened one at a time and the count goes up with each case, so the newest event
        // must belong to this case's link.
        EXPECT_EQ(a.events.wait_for("on_close_websocket", ++closed).back().link, link) << c.name;
    }
    EXPECT_TRUE(a.events.calls("on_receive_data_websocket").empty());
}

TEST(HostWs, ManyQueuedFramesArriveWholeAndInOrder) {
    TestHost a;
    WsClient client(a.host->web_port());
    int64_t link = client.read_linkopened();
    // Values on both sides of each change of header form, 125 to 126 and 65535 to 65536, with very
    // short and longer frames among them.
    const std::vector<size_t> sizes = {1, 125, 126, 127, 1000, 65535, 65536, 70000};
    constexpr int kThreads = 4, kFramesEach = 100;
    auto frame = [&](int thread, int n) {
        std::string text = std::to_string(thread) + ":" + std::to_string(n) + ":";
        // The maximum keeps the prefix whole when the size is smaller than it. Thread 1's frame 3
        // is "1:3:" filled up with 'd' to 127 bytes, while its frame 0 stays "1:0:" although the
        // size is 1.
        text.resize(std::max(text.size(), sizes[size_t(n) % sizes.size()]), char('a' + (n % 26)));
        return text;
    };
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int n = 0; n < kFramesEach; ++n) EXPECT_EQ(a.host->send_ws(frame(t, n), Value(link)), 1);
        });
    // Nothing is read until all senders are done, so some 9.7 MB of frames pile up for this one
    // link.
    for (auto& s : senders) s.join();
    std::vector<int> next(kThreads, 0);
    for (int i = 0; i < kThreads * kFramesEach; ++i) {
        auto got = client.read();
        ASSERT_TRUE(got) << i;
        // Threads may interleave freely, but the frames of one thread must keep their order. stoi
        // stops at the first colon and gives the sender, whose next expected frame is then
        // compared in full.
        int thread = std::stoi(*got);
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << i;
        EXPECT_EQ(*got, frame(thread, next[size_t(thread)]++)) << i;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kFramesEach));
}

TEST(HostWs, AReaderThatFallsTooFarBehindIsDroppedButAnOversizeFrameIsOnlyRefused) {
    TestHost a;
    RawWs slow(a.host->web_port()), other(a.host->web_port());
    ASSERT_GT(slow.link, 0);
    // One byte over 16 MiB is refused with a count of 0, and the link must survive it.
    EXPECT_EQ(a.host->send_ws(std::string(16u * 1024 * 1024 + 1, 'x'), Value(other.link)), 0);
    const std::string mebibyte(1024 * 1024, 'y');
    // The results are not checked: how many frames are taken before the link is dropped depends on
    // what the socket buffers swallow.
    for (int i = 0; i < 40; ++i) a.host->send_ws(mebibyte, Value(slow.link));
    EXPECT_EQ(a.events.wait_for("on_close_websocket", 1)[0].link, slow.link);
    EXPECT_EQ(a.host->send_ws("{}", Value(slow.link)), 0);
    EXPECT_EQ(a.host->send_ws("{\"still\":1}", Value(other.link)), 1);
    // The first frame this peer sees, which shows that the refused one left nothing on the wire.
    EXPECT_EQ(other.read_frame(), "\x81{\"still\":1}");
}

TEST(HostWs, ASilentLinkIsPingedAndDroppedWhileAnAnsweringOneStays) {
    TestHost a([](HostOptions& o) { o.ws_idle_seconds = 2; });
    WsClient answering(a.host->web_port());
    int64_t link = answering.read_linkopened();
    RawWs silent(a.host->web_port());
    ASSERT_GT(silent.link, 0);
    // Sent from another thread because the main one has to sit in read(), where Beast answers
    // pings. At 3.5 seconds the idle time of 2 has passed once, so the link is still there only if
    // its answer was counted.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        a.host->send_ws("{\"still\":1}", Value(link));
    });
    EXPECT_EQ(answering.read(), "{\"still\":1}");  // the client answers pings while it reads
    later.join();
    EXPECT_FALSE(answering.controls.empty());
    for (const auto& control : answering.controls) EXPECT_EQ(control, "ping:");
    EXPECT_EQ(silent.read_frame(), "\x89");  // the ping, not answered
    EXPECT_EQ(a.events.wait_for("on_close_websocket", 1)[0].link, silent.link);
    EXPECT_EQ(a.events.calls("on_close_websocket").size(), 1u);
}

// The payloads of the pongs among the host's frames, up to and with the pong of `until`.
std::vector<std::string> pongs_until(RawWs& ws, const std::string& until) {
    std::vector<std::string> pongs;
    while (pongs.empty() || pongs.back() != until) {
        std::string frame = ws.read_frame();
        // A frame has at least its first byte, so an empty string means that no more will come;
        // the caller then gets a short list instead of an endless loop.
        if (frame.empty()) break;
        if (frame[0] == '\x8a') pongs.push_back(frame.substr(1));
    }
    return pongs;
}

// The payload is the ping's own number, from "0" to count - 1, so a pong tells which ping it
// answers.
std::string pings(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) bytes += ws_client_frame(0x89, std::to_string(i));
    return bytes;
}

TEST(HostWs, PingsReadTogetherAreAnsweredOnceWithTheLatestPayload) {
    TestHost a;
    RawWs ws(a.host->web_port());
    ASSERT_GT(ws.link, 0);
    ws.write(pings(1000));  // a few reads at most
    std::vector<std::string> pongs = pongs_until(ws, "999");
    ASSERT_FALSE(pongs.empty());
    EXPECT_EQ(pongs.back(), "999");
    // One answer for each read would give only a few pongs; the bound is generous because the
    // network decides how the bytes are split.
    EXPECT_LT(pongs.size(), 100u);
    // Skipping pings is fine, but going back or answering one twice is not.
    for (size_t i = 1; i < pongs.size(); ++i) EXPECT_LT(std::stoi(pongs[i - 1]), std::stoi(pongs[i]));
}

TEST(HostWs, APeerThatPingsWithoutReadingHasOneAnswerWaiting) {
    TestHost a;
    RawWs ws(a.host->web_port());
    ASSERT_GT(ws.link, 0);
    // Frames it does not read fill what the socket can take.
    const std::string mebibyte(1024 * 1024, 'y');
    constexpr int kFrames = 12;
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(a.host->send_ws(mebibyte, Value(ws.link)), 1);
    ws.write(pings(100000) + ws_client_frame(0x89, "last"));
    ws.write_frame(0x81, "read");
    // Messages are handled in the order they came, so once this text is raised the host has dealt
    // with all 100001 pings before it.
    EXPECT_EQ(a.events.wait_for("on_receive_data_websocket", 1)[0].text, "read");
    for (int i = 0; i < kFrames; ++i) ASSERT_EQ(ws.read_frame(), "\x81" + mebibyte) << i;
    ws.write_frame(0x89, "after");
    // Exactly two pongs: each new ping replaced the payload still waiting, so "last" is all that
    // remains of the flood. None turned up among the large frames, as they were queued first.
    EXPECT_EQ(pongs_until(ws, "after"), (std::vector<std::string>{"last", "after"}));
    EXPECT_TRUE(a.events.calls("on_close_websocket").empty());
}

TEST(HostWs, NothingIsRaisedForALinkAfterItsClose) {
    TestHost a;
    std::atomic<bool> raised_after_close = false;
    // Set before the first link opens, so that no text can be missed. The flag is atomic because
    // the callback runs while the test goes on.
    a.events.on_websocket_text = [&](int64_t link, std::string_view) {
        for (const EventCall& closed : a.events.calls("on_close_websocket"))
            if (closed.link == link) raised_after_close = true;
    };
    // The peer is gone by the time its bytes are read: answering the ping fails.
    constexpr int kLinks = 20;
    for (int i = 0; i < kLinks; ++i) {
        RawWs ws(a.host->web_port());
        ASSERT_GT(ws.link, 0);
        std::string messages;
        for (int n = 0; n < 10; ++n) messages += ws_client_frame(0x81, "{\"n\":" + std::to_string(n) + "}");
        // The ping goes ahead of the ten texts in a single write, so a failed answer can close the
        // link while texts from the same read are still to be handled.
        ws.write(ws_client_frame(0x89, "") + messages);
        ws.reset();
    }
    a.events.wait_for("on_close_websocket", kLinks);
    EXPECT_FALSE(raised_after_close);
}

SharedText shared(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

TEST(HostWs, ABatchReachesEveryLinkInOrderWithTheBytesOfSingleSends) {
    TestHost a([](HostOptions& o) { o.io_threads = 3; });
    constexpr int kLinks = 8, kRounds = 4;  // the kernel spreads the links over the threads
    std::vector<std::unique_ptr<RawWs>> batched;
    for (int i = 0; i < kLinks; ++i) {
        batched.push_back(std::make_unique<RawWs>(a.host->web_port()));
        ASSERT_GT(batched.back()->link, 0);
    }
    RawWs single(a.host->web_port());
    const std::vector<size_t> sizes = {1, 125, 126, 65535, 65536, 70000};  // each header length
    auto text = [&](int round, int i) {
        std::string t = std::to_string(round) + ":" + std::to_string(i) + ":";
        t.resize(std::max(t.size(), sizes[size_t(round + i) % sizes.size()]), char('a' + i));
        return t;
    };
    WsBatch batch;
    // The round is the outer loop, so a link's frames lie apart in the batch with those of other
    // links between them, and their order must still hold.
    for (int round = 0; round < kRounds; ++round)
        for (int i = 0; i < kLinks; ++i) {
            int64_t id = batched[size_t(i)]->link;
            // Odd links are named by text and even ones by number, so both forms pass through the
            // same batch.
            batch.push_back({shared(text(round, i)), i % 2 ? Value(std::to_string(id)) : Value(id)});
        }
    EXPECT_EQ(a.host->send_ws_batch(batch), kLinks * kRounds);
    for (int i = 0; i < kLinks; ++i)
        for (int round = 0; round < kRounds; ++round) {
            // The same text sent singly on another link supplies the expected bytes, header
            // included. The ends_with check keeps an empty or cut reference from matching an
            // equally wrong batch frame.
            ASSERT_EQ(a.host->send_ws(text(round, i), Value(single.link)), 1);
            std::string expected = single.read_wire_frame();
            ASSERT_TRUE(expected.ends_with(text(round, i)));
            EXPECT_EQ(batched[size_t(i)]->read_wire_frame(), expected) << i << " " << round;
        }
}

TEST(HostWs, ALinkGoneUnknownOrUnnamedTakesNothingOfABatchAndStopsNoOther) {
    TestHost a;
    RawWs first(a.host->web_port()), gone(a.host->web_port()), last(a.host->web_port());
    ASSERT_GT(last.link, 0);
    gone.reset();
    // Without this wait the host could still count the link as open and take its frame.
    EXPECT_EQ(a.events.wait_for("on_close_websocket", 1)[0].link, gone.link);
    SharedText text = shared("{\"n\":1}");
    WsBatch batch{{text, Value(first.link)}, {text, Value(gone.link)}, {text, Value()},
                  {text, Value("")},         {text, Value("nobody")},  {text, Value(last.link + 100)},
                  {text, Value(last.link)}};
    // Of seven entries only the first and the last count. Null and the empty string, which mean
    // every link in send_ws, name no link in a batch.
    EXPECT_EQ(a.host->send_ws_batch(batch), 2);
    EXPECT_EQ(first.read_frame(), "\x81{\"n\":1}");
    EXPECT_EQ(last.read_frame(), "\x81{\"n\":1}");
}

TEST(HostWs, InABatchAReaderTooFarBehindIsDroppedAndAnOversizeFrameOnlyRefused) {
    TestHost a;
    RawWs slow(a.host->web_port()), other(a.host->web_port());
    ASSERT_GT(slow.link, 0);
    SharedText still = shared("{\"still\":1}"), mebibyte = shared(std::string(1024 * 1024, 'y'));
    // The result is 1, as the small frame after the refused one still goes out on the same link.
    EXPECT_EQ(a.host->send_ws_batch({{shared(std::string(16u * 1024 * 1024 + 1, 'x')), Value(other.link)},
                                     {still, Value(other.link)}}),
              1);
    constexpr int kBatches = 40;
    for (int i = 0; i < kBatches; ++i) a.host->send_ws_batch({{mebibyte, Value(slow.link)}, {still, Value(other.link)}});
    EXPECT_EQ(a.events.wait_for("on_close_websocket", 1)[0].link, slow.link);
    EXPECT_EQ(a.host->send_ws_batch({{still, Value(slow.link)}}), 0);
    // One small frame from the first batch and one from each of the 40 that follow make 41; the
    // drop of the slow link may cost the other none of them.
    for (int i = 0; i < kBatches + 1; ++i) EXPECT_EQ(other.read_frame(), "\x81{\"still\":1}") << i;
}

}  // namespace
}  // namespace vy::test
