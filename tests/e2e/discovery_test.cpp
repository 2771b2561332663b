// LAN discovery between two real nodes on loopback: a client's probe, broadcast by the first
// node, brings the second node's answer to the client's websocket link.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include "core/lib/json.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "e2e/ws_client.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr const char* kKey = "discovery-test-key";
// Only a guard against hanging, never part of what is checked.
constexpr int kGuardMillis = 10000;

std::string node_settings(const std::string& servername, const std::string& broadcast) {
    return R"([server]
bind = "127.0.0.1"
web_port = 0
port = 0
udp_port = 0
workers = 4
io_threads = 2
servertype = "discovery-test"
servername = ")" +
           servername + "\"\n" + broadcast + R"(
[auth]
type = "jwt"
key = "discovery-test-key"
url = "localhost"

[database]
type = "sqlite3"

[database.conn]
path = "vydb.sqlite3"
)";
}


Value read_json(const std::string& text) {
    Parsed p = json_read(text);
    EXPECT_TRUE(p.ok()) << p.error << " in " << text;
    return p.value;
}

TEST(MsgLinkDiscovery, ProbeThroughTheGatewayBringsTheOtherNodesAnswerToTheLink) {
    NodeProcess listener(VYNODE_BINARY, node_settings("node-b", ""));
    NodeProcess prober(VYNODE_BINARY, node_settings("node-a", "broadcast = \"127.0.0.1\"\nbroadcast_port = " +
                                                                  std::to_string(listener.udp_port()) + "\n"));
    WsClient client(prober.web_port());
    Value opened = read_json(client.read().value_or(""));
    ASSERT_EQ(opened["op"], Value("linkopened"));
    Value link = opened["websocket_name"];

    Value user = Value::of({{"vyid", 1001}});
    std::string token = token_sign(user, kKey, std::time(nullptr)).payload.as_text();
    Value request = Value::of({{"functionname", "msg_udpdeviceconnect"}, {"websocket_name", link}});
    HttpReply reply = http_post(prober.web_port(), "/route", "application/x-www-form-urlencoded",
                                "data=" + url_encode(json_write(request)), {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(read_json(reply.body),
              Value::of({{"result", 0}, {"status", true}, {"cmd", "fun"}, {"op", "msg_udpdeviceconnect"}}))
        << reply.raw;

    std::optional<std::string> pushed = client.read();
    ASSERT_TRUE(pushed) << "no discovery answer reached the link\n" << prober.output() << listener.output();
    Value answer = read_json(*pushed);
    EXPECT_EQ(answer["udp_mode"], Value("devicereceive"));
    EXPECT_EQ(answer["op"], Value("msg_udpdeviceconnect"));
    EXPECT_EQ(answer["servername"], Value("node-b"));
    EXPECT_EQ(answer["servertype"], Value("discovery-test"));
    EXPECT_EQ(answer["websocket_name"], link);
    EXPECT_TRUE(answer["hostname"].is_text());
}

}  // namespace
}  // namespace vy::test
