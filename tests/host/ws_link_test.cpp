#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <optional>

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
        ws_.handshake("127.0.0.1", target, ec_);
    }
    bool open() const { return !ec_; }

    std::optional<std::string> read() {
        beast::flat_buffer buffer;
        std::optional<std::string> out;
        bool done = false;
        ws_.async_read(buffer, [&](beast::error_code ec, size_t) {
            done = true;
            if (!ec) out = beast::buffers_to_string(buffer.data());
        });
        io_.restart();
        io_.run_for(std::chrono::seconds(20));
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
    void close() { ws_.close(websocket::close_code::normal); }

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
    EXPECT_EQ(a.host->send_ws("{\"to\":1}", Value(id1)), 1);
    EXPECT_EQ(a.host->send_ws("{\"to\":2}", Value(std::to_string(id2))), 1);
    EXPECT_EQ(a.host->send_ws("{\"all\":1}", Value()), 2);
    EXPECT_EQ(a.host->send_ws("{\"all\":2}", Value("")), 2);
    for (const Value& unknown : {Value(id2 + 100), Value("nobody"), Value("12x")})
        EXPECT_EQ(a.host->send_ws("{}", unknown), 0);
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
        EXPECT_EQ(a.events.wait_for("on_close_websocket", size_t(i + 1))[size_t(i)].link, ids[ids.size() - 2]);
    }
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_GT(ids[i], ids[i - 1]);
    EXPECT_GT(ids[0], 0);
    EXPECT_EQ(a.host->send_ws("{}", Value(ids[0])), 0);
    EXPECT_EQ(a.host->send_ws("{}", Value()), 0);
}

TEST(HostWs, OversizeMessageClosesTheLink) {
    TestHost a;
    WsClient client(a.host->web_port());
    int64_t link = client.read_linkopened();
    client.write(std::string(kWsMaxMessageBytes + 1, 'x'));
    EXPECT_FALSE(client.read());  // the host answers with a close frame
    EXPECT_EQ(a.events.wait_for("on_close_websocket", 1)[0].link, link);
    EXPECT_TRUE(a.events.calls("on_receive_data_websocket").empty());
}

TEST(HostWs, UpgradeOnlyAtTheWsPath) {
    TestHost a;
    WsClient client(a.host->web_port(), "/other");
    EXPECT_FALSE(client.open());
}

}  // namespace
}  // namespace vy::test
