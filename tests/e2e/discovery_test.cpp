// LAN discovery between two real nodes on loopback: a client's probe, broadcast by the first
// node, brings the second node's answer to the client's websocket link.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include "core/lib/tabletext.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "e2e/ws_client.h"
#include "support/forged_token.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// The same text stands under [auth] in node_settings, so tokens signed here pass the node's check.
// If only one of the two were changed, binds and requests would be refused.
constexpr const char* kKey = "discovery-test-key";
// Only a guard against hanging, never part of what is checked.
constexpr int kGuardMillis = 10000;

// Port 0 lets the system pick free ports, so two nodes can run side by side; the tests ask each
// running node for its real ports. `broadcast` goes in as it stands, still inside the [server]
// table, so it has to be whole TOML lines or empty.
std::string node_settings(const std::string& servername, const std::string& broadcast) {
    // The piece ends on an opening quote that is closed after `servername`, so the name may hold
    // no quote or backslash.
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
admins = [9001]

[database]
type = "sqlite3"

[database.conn]
path = "vydb.sqlite3"
)";
}


// A parse error marks the test failed but does not stop it. Callers pass `value_or("")`, so a link
// that delivered no frame shows up here as a failed check with its text, not as access to an empty
// optional.
Value read_json(const std::string& text) {
    Parsed p = json_read(text);
    EXPECT_TRUE(p.ok()) << p.error << " in " << text;
    return p.value;
}

// Signs a record that holds just the user's number, with the current time, so a test can act as a
// user without logging in first.
std::string bearer_of(int64_t vyid) {
    Value user = Value::of({{"vyid", vyid}});
    return "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
}

// A new link bound with the user's token; the answer to a frame after the bind shows it done.
Value bind_link(WsClient& client, const std::string& bearer) {
    // The node speaks first on a new link. This frame has to be taken before anything else, or
    // each later read would return the frame before the one it expects.
    Value opened = read_json(client.read().value_or(""));
    EXPECT_EQ(opened["op"], Value("linkopened"));
    // A bind that succeeds is not answered by a frame here, so the next frame is needed to show
    // that it went through.
    client.write(json_write(Value::of({{"token", bearer}, {"devid", "pc"}})));
    // "x" is not JSON and draws code -3. Had the token been refused, its -4 would have been read
    // first and the check would fail.
    client.write("x");
    EXPECT_EQ(read_json(client.read().value_or(""))["code"], Value(-3));
    // HTTP requests name the link by this value, which the node chose when it opened.
    return opened["websocket_name"];
}

// The JSON request travels as the form field `data`, so its quotes and braces have to be
// url-encoded. The user comes from the Authorization header and the link from the body; that
// independence lets a test name a link its caller never bound.
HttpReply probe(uint16_t port, const Value& link, const std::string& bearer) {
    Value request = Value::of({{"functionname", "msg_udpdeviceconnect"}, {"websocket_name", link}});
    return http_post(port, "/route", "application/x-www-form-urlencoded", "data=" + url_encode(json_write(request)),
                     {{"Authorization", bearer}});
}

// Plays an answering node without running one. The ASSERT leaves just this helper, so the calling
// test goes on after a failed socket call.
void send_datagram(uint16_t port, const std::string& text) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A datagram is sent whole or not at all, so success is a return value equal to the full text
    // size.
    EXPECT_EQ(::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              ssize_t(text.size()));
    ::close(fd);
}

// Nodes talk to each other in table text, while links and HTTP carry JSON. `text` is a mark by
// which a test recognises the very datagram it sent.
std::string answer_datagram(const Value& link, const std::string& text) {
    return tabletext_write(Value::of({{"udp_mode", "devicereceive"}, {"websocket_name", link}, {"text", text}}));
}

TEST(MsgLinkDiscovery, ProbeThroughTheGatewayBringsTheOtherNodesAnswerToTheLink) {
    // Has to run before the prober: its UDP port is known only once it is up, and that number
    // becomes the prober's `broadcast_port`.
    NodeProcess listener(VYNODE_BINARY, node_settings("node-b", ""));
    // With the loopback address as the broadcast target, the probe goes to this machine alone and
    // to the listener's port alone.
    NodeProcess prober(VYNODE_BINARY, node_settings("node-a", "broadcast = \"127.0.0.1\"\nbroadcast_port = " +
                                                                  std::to_string(listener.udp_port()) + "\n"));
    WsClient client(prober.web_port());
    const std::string token = bearer_of(1001);
    Value link = bind_link(client, token);
    HttpReply reply = probe(prober.web_port(), link, token);
    // This reply shows only that the request was accepted. The discovery answer arrives
    // separately, as a frame on the link.
    EXPECT_EQ(read_json(reply.body),
              Value::of({{"result", 0}, {"status", true}, {"cmd", "fun"}, {"op", "msg_udpdeviceconnect"}}))
        << reply.raw;

    std::optional<std::string> pushed = client.read();
    ASSERT_TRUE(pushed) << "no discovery answer reached the link\n" << prober.output() << listener.output();
    Value answer = read_json(*pushed);
    EXPECT_EQ(answer["udp_mode"], Value("devicereceive"));
    EXPECT_EQ(answer["op"], Value("msg_udpdeviceconnect"));
    // The server name is what proves who answered: `servertype` is the same in both nodes'
    // settings and could not tell them apart.
    EXPECT_EQ(answer["servername"], Value("node-b"));
    EXPECT_EQ(answer["servertype"], Value("discovery-test"));
    // The link's name comes back in the answer, which ties the answer to the link that was named
    // in the probe.
    EXPECT_EQ(answer["websocket_name"], link);
    EXPECT_TRUE(answer["hostname"].is_text());
}

// A validly signed token that names no user binds nothing: the bind is refused as any bad one.
TEST(MsgLinkDiscovery, ATokenNamingNoUserBindsNoLink) {
    NodeProcess node(VYNODE_BINARY, node_settings("node-a", ""));
    for (const char* payload : kPayloadsNamingNoUser) {
        // A fresh link for each payload keeps one refusal from affecting the next, and its first
        // frame is again the link-opened one.
        WsClient client(node.web_port());
        EXPECT_EQ(read_json(client.read().value_or(""))["op"], Value("linkopened"));
        // Signed with the node's real key, so the refusal can come only from what the payload
        // says, not from a bad signature.
        client.write(json_write(Value::of({{"token", "Bearer " + forged_token(payload, kKey)}, {"devid", "pc"}})));
        EXPECT_EQ(read_json(client.read().value_or(""))["code"], Value(-4)) << payload;
    }
    // The counterpart to the loop: a token made by the same helper does bind when its payload
    // names a user, so the refusals above are not caused by the way the tokens are made.
    WsClient digits(node.web_port());
    EXPECT_TRUE(bind_link(digits, "Bearer " + forged_token(R"({"vyid":"1001"})", kKey)).is_present())
        << "a vyid of digit text names a user";
}

// A user registers only links his own token bound: pushes to him never reach another's link.
TEST(MsgLinkRegistry, AnotherUsersLinkCannotBeRegistered) {
    NodeProcess node(VYNODE_BINARY, node_settings("node-a", ""));
    WsClient alice_link(node.web_port()), bob_link(node.web_port());
    const std::string alice = bearer_of(1001);
    Value own = bind_link(alice_link, alice);
    Value bobs = bind_link(bob_link, bearer_of(1002));
    auto route = [&](const Value& request, const std::string& bearer) {
        return read_json(http_post(node.web_port(), "/route", "application/x-www-form-urlencoded",
                                   "data=" + url_encode(json_write(request)), {{"Authorization", bearer}})
                             .body);
    };
    // Each registration is sent with Alice's token, whichever link it names; only the link's owner
    // varies between the two calls.
    auto register_link = [&](const Value& link, const char* device) {
        return route(Value::of({{"functionname", "msg_userwebsocketregister"}, {"type", 0}, {"drives", device},
                                {"websocket_name", link}}),
                     alice);
    };
    EXPECT_EQ(register_link(bobs, "stolen")["result"], Value(-403));
    EXPECT_EQ(register_link(own, "second")["status"], Value(true)) << "her own link, under another device";

    // User 9001 stands in the `admins` list of node_settings; the push is asked for by him and
    // addressed to Alice by her number.
    Value pushed = route(Value::of({{"functionname", "msg_ws_sendmsg"}, {"ws_vyid", 1001}, {"text", "for alice"}}),
                         bearer_of(9001));
    EXPECT_EQ(pushed["status"], Value(true)) << json_write(pushed);
    std::optional<std::string> frame = alice_link.read();
    ASSERT_TRUE(frame);
    EXPECT_EQ(read_json(*frame)["text"], Value("for alice"));
    // Silence can only be shown by waiting. The wait comes after Alice's frame has arrived, when
    // the push is known to have gone out.
    EXPECT_FALSE(bob_link.read(std::chrono::milliseconds(500))) << "Bob's link receives nothing";
}

// A discovery answer reaches only a link that the prober's own token bound.
TEST(MsgLinkDiscovery, AProbeForAnotherUsersLinkBringsThatLinkNothing) {
    NodeProcess node(VYNODE_BINARY, node_settings("node-a", "broadcast = \"127.0.0.1\"\n"));
    WsClient prober_link(node.web_port()), victim_link(node.web_port()), unbound_link(node.web_port());
    const std::string prober = bearer_of(1001);
    Value own = bind_link(prober_link, prober);
    Value victims = bind_link(victim_link, bearer_of(1002));
    // This link reads its opening frame for the name but sends no token, so it belongs to nobody.
    Value unbound = read_json(unbound_link.read().value_or(""))["websocket_name"];

    for (const Value& foreign : {victims, unbound}) {
        // The request reports success even for a foreign link, so the reply cannot show the
        // protection; only the silence on those links at the end can.
        EXPECT_EQ(read_json(probe(node.web_port(), foreign, prober).body)["status"], Value(true));
        // Sent after the probe that names the same link, so the node has already been asked about
        // it when the datagram arrives.
        send_datagram(node.udp_port(), answer_datagram(foreign, "forged"));
    }
    // The prober's own link works as before; once its answer is through, so are the others.
    EXPECT_EQ(read_json(probe(node.web_port(), own, prober).body)["status"], Value(true));
    send_datagram(node.udp_port(), answer_datagram(own, "mine"));
    // The node also hears its own broadcast probe and answers it on the same link.
    bool mine = false;
    // Up to two other frames may come before "mine", such as the node's answer to its own probe,
    // which carries no such text. Reading stops at the match.
    for (int frame = 0; frame < 3 && !mine; ++frame) {
        std::optional<std::string> answer = prober_link.read();
        ASSERT_TRUE(answer) << node.output();
        mine = read_json(*answer)["text"] == Value("mine");
    }
    EXPECT_TRUE(mine);
    EXPECT_FALSE(victim_link.read(std::chrono::milliseconds(500))) << "another user's link";
    EXPECT_FALSE(unbound_link.read(std::chrono::milliseconds(500))) << "a link that showed no token";
}

}  // namespace
}  // namespace vy::test
