#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "host/host_fixture.h"
#include "host/tcp_frame.h"

namespace vy::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kBound = 64 * 1024;

// Holds every handler that waits on it until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock guard(lock_);
        opened_.wait(guard, [this] { return open_; });
    }
    void open() {
        {
            std::lock_guard guard(lock_);
            open_ = true;
        }
        opened_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Opens the gate before the host stops, however the test ends, so stopping never waits on a
// held handler.
struct OpenOnExit {
    Gate& gate;
    ~OpenOnExit() { gate.open(); }
};

// A host whose links' first message handler waits for the gate.
struct GatedHost {
    explicit GatedHost(std::function<void(HostOptions&)> adjust) : host(std::move(adjust)) {
        host.events.on_text = host.events.on_websocket_text = [this](int64_t, std::string_view) { gate.wait(); };
    }
    Gate gate;
    TestHost host;
    OpenOnExit opener{gate};
};

// A client on a websocket or an accepted TCP link, framing messages as its link reads them.
class Client {
public:
    Client(TestHost& a, bool websocket) : websocket_(websocket) {
        if (websocket) ws_.emplace(a.host->web_port());
        else tcp_ = std::make_unique<RawTcp>(a.host->tcp_port());
    }
    bool open() const { return websocket_ ? ws_->link > 0 : tcp_->connected(); }
    RawTcp& socket() { return websocket_ ? ws_->tcp() : *tcp_; }
    const char* message_event() const { return websocket_ ? "on_receive_data_websocket" : "on_receive_data"; }
    const char* close_event() const { return websocket_ ? "on_close_websocket" : "on_client_close"; }

private:
    bool websocket_;
    std::optional<RawWs> ws_;
    std::unique_ptr<RawTcp> tcp_;
};

std::string message(int n) {
    std::string text = "m" + std::to_string(n) + ":";
    text.resize(4096, '.');
    return text;
}

// The messages 0..count-1 in order, framed as a websocket or TCP client sends them. Made
// before the client connects: under a sanitizer framing megabytes takes longer than a short
// idle time, which would drop the link before it is sent anything.
std::string messages(bool websocket, int count) {
    std::string bytes;
    for (int n = 0; n < count; ++n)
        bytes += websocket ? ws_client_frame(0x81, message(n)) : encode_frame(FrameCommand::Text, message(n));
    return bytes;
}

// The messages handled, in order, are message(0), message(1), ...
void expect_in_order(const std::vector<EventCall>& handled) {
    for (size_t n = 0; n < handled.size(); ++n)
        ASSERT_EQ(handled[n].text, message(int(n))) << "message " << n;
}

TEST(HostLinks, AFloodedLinkStopsReadingThenHandlesEveryMessageInOrder) {
    for (bool websocket : {true, false}) {
        SCOPED_TRACE(websocket ? "websocket" : "tcp");
        GatedHost gated([](HostOptions& o) {
            o.unhandled_bytes_per_link = kBound;
            o.ws_idle_seconds = 2;
            o.frame_timeout_seconds = 1;
        });
        TestHost& a = gated.host;
        constexpr int kMessages = 8192;  // 32 MiB: a node that read on would take all of it
        std::string stream = messages(websocket, kMessages);
        Client client(a, websocket);
        ASSERT_TRUE(client.open());
        size_t written = client.socket().write_until_stalled(stream);
        // What the node read stops near the bound; the rest waits in the two sockets' buffers.
        EXPECT_LT(written, 8u * 1024 * 1024);
        // Paused past the idle time and the frame time-out: the peer is not silent, the node is.
        std::this_thread::sleep_for(3s);
        gated.gate.open();
        client.socket().write(std::string_view(stream).substr(written));
        auto handled = a.events.wait_for(client.message_event(), kMessages);
        ASSERT_EQ(handled.size(), size_t(kMessages));
        expect_in_order(handled);
        EXPECT_TRUE(a.events.calls(client.close_event()).empty());
    }
}

TEST(HostLinks, TheBoundSettingDecidesWhenReadingPauses) {
    struct Case {
        int64_t bound;
        bool paused;  // by 128 KiB of messages waiting for their handlers
    };
    for (const Case& c : {Case{1024 * 1024, false}, Case{kBound, true}}) {
        SCOPED_TRACE(c.bound);
        GatedHost gated([&](HostOptions& o) { o.unhandled_bytes_per_link = c.bound; });
        TestHost& a = gated.host;
        RawWs ws(a.host->web_port());
        ASSERT_GT(ws.link, 0);
        constexpr int kMessages = 32;
        ws.write(messages(true, kMessages) + ws_client_frame(0x89, "after"));
        // A link that reads on answers the ping while the first handler is held.
        if (c.paused) {
            EXPECT_FALSE(ws.tcp().readable_within(500ms));
        } else {
            EXPECT_EQ(ws.read_frame(), "\x8a" "after");
        }
        gated.gate.open();
        if (c.paused) {
            EXPECT_EQ(ws.read_frame(), "\x8a" "after");
        }
        auto handled = a.events.wait_for("on_receive_data_websocket", kMessages);
        ASSERT_EQ(handled.size(), size_t(kMessages));
        expect_in_order(handled);
    }
}

TEST(HostLinks, ALinkItsClientClosesWhilePausedClosesOnceAfterItsMessages) {
    for (bool websocket : {true, false}) {
        SCOPED_TRACE(websocket ? "websocket" : "tcp");
        GatedHost gated([](HostOptions& o) { o.unhandled_bytes_per_link = kBound; });
        TestHost& a = gated.host;
        constexpr int kMessages = 8192;  // 32 MiB, more than the bound and the buffers take
        std::string stream = messages(websocket, kMessages);
        std::optional<Client> client(std::in_place, a, websocket);
        ASSERT_TRUE(client->open());
        const char* message_event = client->message_event();
        const char* close_event = client->close_event();
        size_t written = client->socket().write_until_stalled(stream);
        ASSERT_LT(written, stream.size());
        client.reset();  // what the sockets hold still arrives, then the end
        gated.gate.open();
        a.events.wait_for(close_event, 1);
        auto handled = a.events.calls(message_event);
        EXPECT_GT(handled.size(), size_t(kBound / 4096));
        expect_in_order(handled);
        // What the client never wrote is not handled.
        EXPECT_LT(handled.size(), size_t(kMessages));
        EXPECT_EQ(a.events.calls(close_event).size(), 1u);
    }
}

}  // namespace
}  // namespace vy::test
