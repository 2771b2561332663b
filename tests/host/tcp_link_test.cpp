/*
 * Covers TCP framing and the links built on it: header layout and refusals, ordered delivery,
 * closing, requests and their answers, and streams that break the framing. Most tests connect host
 * a to host b, act on one side and wait for the event recorded on the other. Each end has its own
 * link number, so b's is taken from its events. Handlers run on worker threads, so state they
 * share with the test needs a lock or an atomic.
 */
#include <atomic>
#include <map>
#include <thread>

#include "host/host_fixture.h"
#include "host/tcp_frame.h"

namespace vy::test {
namespace {

// Builds the 12 header bytes by hand, big-endian, so that encode_frame is checked against the
// layout and not against itself. Magic 0x5659, command 1 and length 5 give 56 59 00 01 00 00 00 00
// 00 00 00 05.
std::string header_bytes(uint16_t magic, uint16_t command, uint32_t length) {
    std::string h;
    for (uint16_t v : {magic, command, uint16_t(0), uint16_t(0)}) {
        h += char(v >> 8);
        h += char(v & 0xff);
    }
    for (int shift : {24, 16, 8, 0}) h += char((length >> shift) & 0xff);
    return h;
}

TEST(HostTcpFrame, HeaderRoundTripAndRefusals) {
    std::string frame = encode_frame(FrameCommand::Text, "{a=1}");
    ASSERT_EQ(frame.size(), kFrameHeaderBytes + 5);
    EXPECT_EQ(frame.substr(0, kFrameHeaderBytes), header_bytes(0x5659, 1, 5));

    struct Case {
        std::string header;
        bool ok;
    } cases[] = {
        {header_bytes(0x5659, 1, 5), true},
        {header_bytes(0x5659, 4, kFrameMaxPayload), true},
        {header_bytes(0x5658, 1, 5), false},
        {header_bytes(0x5659, 1, kFrameMaxPayload + 1), false},
        {header_bytes(0xffff, 0xffff, 0xffffffff), false},
    };
    // A payload length of exactly kFrameMaxPayload passes and one more is refused.
    for (const auto& c : cases) {
        FrameHeaderBytes bytes;
        std::copy(c.header.begin(), c.header.end(), bytes.begin());
        FrameHeaderRead read = read_frame_header(bytes);
        EXPECT_EQ(read.ok(), c.ok) << read.error;
        if (c.ok) {
            // Byte 3 is the low half of the command, enough here because the accepted cases use
            // commands below 256.
            EXPECT_EQ(read.header.command, uint16_t(c.header[3]));
        }
    }
}

TEST(HostTcp, LinksCarryFramesInOrderBothWays) {
    TestHost a, b;
    int64_t link = a.host->connect("127.0.0.1", b.host->tcp_port());
    ASSERT_GT(link, 0);
    int64_t accepted = b.events.wait_for("on_client_connected", 1)[0].link;
    EXPECT_EQ(b.host->peer_address(accepted), "127.0.0.1");
    EXPECT_EQ(a.host->peer_address(link), "127.0.0.1");

    for (int i = 0; i < 200; ++i) EXPECT_GT(a.host->send(link, "{n=" + std::to_string(i) + "}"), 0);
    auto received = b.events.wait_for("on_receive_data", 200);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(received[i].link, accepted);
        EXPECT_EQ(received[i].text, "{n=" + std::to_string(i) + "}");
    }

    // The two ends of the size range: the largest payload a frame may carry, then an empty one,
    // which must still arrive as a message.
    std::string big(kFrameMaxPayload, 'x');
    EXPECT_GT(b.host->send(accepted, big), 0);
    EXPECT_GT(b.host->send(accepted, ""), 0);
    auto back = a.events.wait_for("on_receive_data", 2);
    EXPECT_EQ(back[0].link, link);
    EXPECT_EQ(back[0].text.size(), big.size());
    EXPECT_EQ(back[1].text, "");

    a.host->close(link);
    EXPECT_EQ(b.events.wait_for("on_client_close", 1)[0].link, accepted);
    // The other side learns of the close over the network, so its sends may succeed for a moment;
    // the side that closed refuses at once.
    EXPECT_TRUE(eventually([&] { return b.host->send(accepted, "late") == 0; }));
    EXPECT_EQ(a.host->send(link, "late"), 0);
    EXPECT_TRUE(eventually([&] { return a.host->peer_address(link).empty(); }));
    EXPECT_TRUE(a.events.calls("on_client_connected").empty());  // only accepted links raise it
}

// The link may already be gone when the handler asks for its peer, so the address has to outlast
// the connection until the handler has run.
TEST(HostTcp, AFrameOnALinkClosedAtOnceStillNamesItsPeer) {
    std::mutex lock;
    std::vector<std::string> peers;
    TestHost a, b;
    b.events.on_text = [&](int64_t link, std::string_view) {
        std::lock_guard guard(lock);
        peers.push_back(b.host->peer_address(link));
    };
    for (int i = 0; i < 20; ++i) {
        int64_t link = a.host->connect("127.0.0.1", b.host->tcp_port());
        ASSERT_GT(link, 0);
        EXPECT_GT(a.host->send(link, "{n=1}"), 0);
        a.host->close(link);
    }
    // Reading peers after 20 closes relies on each link's close event coming after its text
    // handler.
    b.events.wait_for("on_client_close", 20);
    std::lock_guard guard(lock);
    EXPECT_EQ(peers, std::vector<std::string>(20, "127.0.0.1"));
}

TEST(HostTcp, UnknownLinksAndPortsFail) {
    TestHost a;
    EXPECT_EQ(a.host->send(424242, "x"), 0);
    EXPECT_EQ(a.host->peer_address(424242), "");
    EXPECT_EQ(a.host->connect("127.0.0.1", 0), 0);
    // 70000 does not fit in 16 bits; narrowed without a check it would become port 4464.
    EXPECT_EQ(a.host->connect("127.0.0.1", 70000), 0);
    Host bare;  // never started: a cache only
    EXPECT_EQ(bare.connect("127.0.0.1", a.host->tcp_port()), 0);
    EXPECT_EQ(bare.request("127.0.0.1", a.host->tcp_port(), "x").code, -1);
    // There is no result to look at: closing an unknown link just has to return.
    a.host->close(424242);
}

TEST(HostTcp, HandlersOfOneLinkNeverOverlap) {
    // Declared before the hosts: handlers may still run until the hosts stop.
    std::mutex lock;
    std::map<int64_t, int> running;
    std::atomic<int> overlaps{0}, most_at_once{0}, now_running{0};
    TestHost a, b;
    b.events.on_text = [&](int64_t link, std::string_view) {
        {
            std::lock_guard guard(lock);
            if (++running[link] > 1) overlaps++;
        }
        int n = ++now_running;
        // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends once
        // n is stored or another thread has stored as much or more.
        for (int seen = most_at_once; n > seen && !most_at_once.compare_exchange_weak(seen, n);) {}
        // Holds the handler long enough for an overlap to show.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --now_running;
        std::lock_guard guard(lock);
        --running[link];
    };
    std::vector<int64_t> links;
    for (int i = 0; i < 3; ++i) links.push_back(a.host->connect("127.0.0.1", b.host->tcp_port()));
    for (int n = 0; n < 30; ++n)
        for (int64_t link : links) a.host->send(link, std::to_string(n));
    auto received = b.events.wait_for("on_receive_data", 90);
    EXPECT_EQ(overlaps, 0);
    EXPECT_GT(most_at_once, 1);  // links do run side by side
    std::map<int64_t, int> next;
    // Calls from the three links are mixed in one list, so each link has its own counter; its
    // texts must run 0, 1, 2 and so on.
    for (const auto& call : received) EXPECT_EQ(call.text, std::to_string(next[call.link]++));
}

TEST(HostTcp, RequestTakesTheFirstAnswerAndClosesItsLink) {
    TestHost a, b;
    b.events.on_text = [&](int64_t link, std::string_view text) {
        b.host->send(link, "{answer=1,to=\"" + std::string(text) + "\"}");
    };
    // Opens a link of its own for this one exchange, unlike request_on, which uses one already
    // open.
    RequestReply reply = a.host->request("127.0.0.1", b.host->tcp_port(), "q");
    ASSERT_EQ(reply.code, 1);
    ASSERT_EQ(reply.answers.seq_len(), 1u);
    EXPECT_EQ(reply.answers[1]["data"], Value("{answer=1,to=\"q\"}"));
    b.events.wait_for("on_client_close", 1);  // the peer sees the link go
}

TEST(HostTcp, RequestOnAnOpenLinkTakesItsAnswerAndLeavesItOpen) {
    TestHost a, b;
    b.events.on_text = [&](int64_t link, std::string_view text) {
        if (text == "again") {
            b.host->send(link, "{push=2}");
        } else if (text != "first") {
            b.host->send(link, "{push=1}");  // not what the waiter takes: the events get it
            b.host->send(link, "{answer=\"" + std::string(text) + "\"}");
        }
    };
    // Decides which frame ends the wait. For "q" the peer sends {push=1} first, which fails this
    // test and goes to a's events, and then {answer="q"}, which is taken as the reply.
    auto is_answer = [](std::string_view text) { return text.rfind("{answer", 0) == 0; };
    int64_t link = a.host->connect("127.0.0.1", b.host->tcp_port());
    ASSERT_GT(a.host->send(link, "first"), 0);  // unanswered: frames in order, then the request
    RequestReply reply = a.host->request_on(link, "q", is_answer);
    ASSERT_EQ(reply.code, 1);
    EXPECT_EQ(reply.answers[1]["data"], Value("{answer=\"q\"}"));
    EXPECT_EQ(a.events.wait_for("on_receive_data", 1)[0].text, "{push=1}");
    ASSERT_GT(a.host->send(link, "again"), 0);  // still open; later frames reach the events
    EXPECT_EQ(a.events.wait_for("on_receive_data", 2)[1].text, "{push=2}");
    a.host->close(link);
    b.events.wait_for("on_client_close", 1);
    // A link that was closed and a number that never was a link both fail, but here the reason is
    // checked too.
    EXPECT_EQ(a.host->request_on(link, "q", is_answer).data, Value("link closed"));
    EXPECT_EQ(a.host->request_on(9999, "q", is_answer).code, -1);
}

TEST(HostTcp, RequestFailures) {
    TestHost a([](HostOptions& o) { o.request_timeout_seconds = 0.3; });
    TestHost silent;
    // The port is read before gone is destroyed, and its destructor stops the host, so nothing
    // listens there when the request is made.
    uint16_t closed_port = [] {
        TestHost gone;
        return gone.host->tcp_port();
    }();
    // Code 0 means connected but unanswered in time; -1 means there was no connection.
    struct Case {
        uint16_t port;
        int64_t code;
        const char* data;
    } cases[] = {{silent.host->tcp_port(), 0, "timeout"}, {closed_port, -1, "connect failed"}};
    for (const auto& c : cases) {
        RequestReply reply = a.host->request("127.0.0.1", c.port, "{q=1}");
        EXPECT_EQ(reply.code, c.code) << c.data;
        EXPECT_EQ(reply.data, Value(c.data));
    }
    // The unanswered request still reached the peer.
    EXPECT_EQ(silent.events.wait_for("on_receive_data", 1)[0].text, "{q=1}");
}

TEST(HostTcp, BadFramesCloseTheLink) {
    TestHost b;
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"bad magic", header_bytes(0x4854, 1, 3) + "abc"},
        {"oversize", header_bytes(0x5659, 1, kFrameMaxPayload + 1)},
        {"http", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    // b is shared by the three cases and its events add up, so each round waits for one close more
    // than the last.
    size_t closes = 0;
    for (const auto& c : cases) {
        RawTcp raw(b.host->tcp_port());
        ASSERT_TRUE(raw.connected());
        // The good frame and the bad bytes go out together: the frame ahead of the fault must
        // still be handled. The oversize case sends a header alone, so it must be refused without
        // waiting for a payload.
        raw.write(encode_frame(FrameCommand::Text, "before") + c.bytes);
        // Blocks until the host closes; after 20 s of silence the receive times out and this gives
        // false.
        EXPECT_TRUE(raw.closed_by_peer()) << c.name;
        b.events.wait_for("on_client_close", ++closes);
    }
    auto texts = b.events.calls("on_receive_data");
    ASSERT_EQ(texts.size(), 3u);
    for (const auto& t : texts) EXPECT_EQ(t.text, "before");
}

}  // namespace
}  // namespace vy::test
