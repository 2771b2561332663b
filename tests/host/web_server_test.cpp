// The web server answers a request the same however its bytes arrive: all at once, or in
// pieces that leave it waiting inside the header or the body, or followed by bytes of a
// next request. A reply too long for the socket's buffer still arrives whole.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/http_client.h"
#include "host/host_fixture.h"

namespace vy::test {
namespace {

std::string reply_with(const std::string& text) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text;
}

// Echoes what the page sees of the request.
void echo_page(Page& page) {
    std::string body;
    while (auto chunk = page.read()) body += *chunk;
    page.write(reply_with(page.method() + " " + page.path() + " ?" + page.query_string() + " " +
                          page.header("x-tag").value_or("-") + " [" + body + "]"));
}

std::string long_text() { return std::string(8 << 20, 'z'); }

// A host with the echo page and a page whose reply is too long for one direct send.
struct PageHost : TestHost {
    PageHost()
        : TestHost([](HostOptions& options) { options.workers = 2; },
                   {{"/echo", echo_page}, {"/long", [](Page& page) { page.write(reply_with(long_text())); }}}) {}
};

// Sends the pieces with a pause between them, so that the server has read the earlier
// ones before the next comes, and reads until the server closes.
std::string exchange_in_pieces(uint16_t port, const std::vector<std::string>& pieces) {
    RawTcp client(port);
    EXPECT_TRUE(client.connected());
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        client.write(pieces[i]);
    }
    std::string raw, part;
    while (!(part = client.read(65536)).empty()) raw += part;
    return raw;
}

TEST(HostWebServer, ARequestIsAnsweredTheSameHoweverItsBytesArrive) {
    PageHost server;
    const std::string head = "POST /echo?a=1 HTTP/1.1\r\nHost: x\r\nX-Tag: t1\r\nContent-Length: 11\r\n\r\n";
    const std::string body = "hello world";
    const std::string expected = reply_with("POST /echo ?a=1 t1 [hello world]");
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"at once", {head + body}},
        {"header cut inside a line", {head.substr(0, 20), head.substr(20) + body}},
        {"body after the header", {head, body}},
        {"body in two pieces", {head + body.substr(0, 4), body.substr(4)}},
        {"bytes of a next request after it", {head + body + "GET /echo HTTP/1.1\r\n"}},
    };
    for (const Case& c : cases) EXPECT_EQ(exchange_in_pieces(server.host->web_port(), c.pieces), expected) << c.name;
}

TEST(HostWebServer, AReplyLongerThanTheSocketBufferArrivesWhole) {
    PageHost server;
    std::string raw = http_exchange(server.host->web_port(), "GET /long HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(raw == reply_with(long_text())) << raw.size() << " bytes";
}

}  // namespace
}  // namespace vy::test
