/*
 * Checks the framing code without a running host: upgrade answers, frame headers, UTF-8 validation
 * and the incremental reader. Upgrade answers are compared with what Beast writes for the same
 * request over a loopback socket, while the other expectations are tables written out by hand. The
 * reader is fed client frames in chosen pieces and hands whole messages to a sink, and its
 * held_bytes() is measured against what has arrived so far.
 */
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <functional>
#include <string>
#include <vector>

#include "host/host_fixture.h"
#include "host/ws_frame.h"

namespace vy::test {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// What Beast's own server stream writes in answer to `request`, as the client reads it.
std::string beast_answer(const UpgradeRequest& request) {
    asio::io_context io;
    tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    tcp::socket client(io);
    // Completes before accept() is called, because the listening socket queues the connection; one
    // thread can therefore play both sides.
    client.connect(acceptor.local_endpoint());
    {
        // The inner block matters: leaving it destroys the stream and closes its socket, and that
        // end of stream is what finishes the read below.
        websocket::stream<tcp::socket> server(acceptor.accept());
        beast::error_code ec;
        // The request is already parsed, so the client sends nothing. A refusal sets ec, which is
        // ignored because the refusal's bytes are the result wanted.
        server.accept(request, ec);
    }
    std::string bytes;
    beast::error_code ec;
    asio::read(client, asio::dynamic_buffer(bytes), ec);
    return bytes;
}

UpgradeRequest upgrade(const std::function<void(UpgradeRequest&)>& change = {}) {
    UpgradeRequest request{http::verb::get, "/ws", 11};
    request.set(http::field::host, "127.0.0.1");
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "keep-alive, Upgrade");
    request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    request.set(http::field::sec_websocket_version, "13");
    if (change) change(request);
    return request;
}

TEST(WsFrame, UpgradeAnswersAreThoseOfBeastByteForByte) {
    struct Case {
        const char* name;
        std::function<void(UpgradeRequest&)> change;
        bool accepted;
    };
    // Each refused case spoils one property of the valid request, so a failure points at one
    // check. The long key has 25 characters, one more than the base64 form of 16 bytes.
    const std::vector<Case> cases = {
        {"valid", {}, true},
        {"another key", [](UpgradeRequest& r) { r.set(http::field::sec_websocket_key, "x3JJHMbDL1EzLkh9GBhXDw=="); }, true},
        {"http 1.0", [](UpgradeRequest& r) { r.version(10); }, false},
        {"post", [](UpgradeRequest& r) { r.method(http::verb::post); }, false},
        {"no host", [](UpgradeRequest& r) { r.erase(http::field::host); }, false},
        {"no connection", [](UpgradeRequest& r) { r.erase(http::field::connection); }, false},
        {"connection without upgrade", [](UpgradeRequest& r) { r.set(http::field::connection, "keep-alive"); }, false},
        {"no upgrade", [](UpgradeRequest& r) { r.erase(http::field::upgrade); }, false},
        {"upgrade to another protocol", [](UpgradeRequest& r) { r.set(http::field::upgrade, "h2c"); }, false},
        {"no key", [](UpgradeRequest& r) { r.erase(http::field::sec_websocket_key); }, false},
        {"long key", [](UpgradeRequest& r) { r.set(http::field::sec_websocket_key, std::string(25, 'k')); }, false},
        {"no version", [](UpgradeRequest& r) { r.erase(http::field::sec_websocket_version); }, false},
        {"another version", [](UpgradeRequest& r) { r.set(http::field::sec_websocket_version, "8"); }, false},
    };
    for (const Case& c : cases) {
        UpgradeRequest request = upgrade(c.change);
        UpgradeAnswer answer = answer_upgrade(request);
        EXPECT_EQ(answer.accepted, c.accepted) << c.name;
        EXPECT_EQ(answer.bytes, beast_answer(request)) << c.name;
    }
}

TEST(WsFrame, HeadersUseTheShortestLengthForm) {
    struct Case {
        WsOpcode opcode;
        size_t payload;
        std::string header;
    };
    // The first byte is 0x80 for a final frame plus the opcode. Lengths up to 125 fit the second
    // byte; 126 there announces two length bytes and 127 eight, high byte first, so 65536 becomes
    // 7f 00 00 00 00 00 01 00 00. Headers with zero bytes need an explicit size, or the string
    // would end at the first zero.
    const std::vector<Case> cases = {
        {WsOpcode::text, 0, std::string("\x81\x00", 2)},
        {WsOpcode::text, 125, "\x81\x7d"},
        {WsOpcode::text, 126, std::string("\x81\x7e\x00\x7e", 4)},
        {WsOpcode::text, 65535, "\x81\x7e\xff\xff"},
        {WsOpcode::text, 65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
        {WsOpcode::close, 2, "\x88\x02"},
        {WsOpcode::pong, 3, "\x8a\x03"},
    };
    for (const Case& c : cases) EXPECT_EQ(ws_header(c.opcode, c.payload).view(), c.header) << c.payload;
}

TEST(WsFrame, Utf8IsCheckedStrictly) {
    struct Case {
        std::string text;
        bool valid;
    };
    // U+D7FF and U+E000 lie on either side of the surrogates and U+10FFFF is the last code point,
    // which catches a range check that is off by one.
    const std::vector<Case> cases = {
        {"", true},
        {"plain ascii text, longer than one word", true},
        {"caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80", true},
        {"\xed\x9f\xbf\xee\x80\x80\xf4\x8f\xbf\xbf", true},  // U+D7FF, U+E000, U+10FFFF
        {"\xc0\xaf", false},                                  // overlong "/"
        {"\xe0\x80\xaf", false},                              // overlong, three bytes
        {"\xf0\x80\x80\xaf", false},                          // overlong, four bytes
        {"\xed\xa0\x80", false},                              // a surrogate
        {"\xf4\x90\x80\x80", false},                          // above U+10FFFF
        {"\xf5\x80\x80\x80", false},
        {"\xff", false},
        {"\x80", false},                                      // a lone continuation byte
        {"abcdefgh\xc3", false},                              // cut short at the end
        {"\xe4\xb8", false},
        {"\xc3\x28", false},                                  // a continuation byte missing
    };
    for (const Case& c : cases) EXPECT_EQ(valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
}

// Keeps what the reader hands over.
struct KeptMessages {
    std::vector<std::string> messages;
    // Moved rather than copied, so that the capacity checked in a later test is that of the string
    // handed in.
    bool message(std::string payload) {
        messages.push_back(std::move(payload));
        return true;
    }
    bool ping(std::string_view) { return true; }
    bool close(uint16_t) { return false; }
};

TEST(WsFrame, TheReaderHoldsRoomOnlyForWhatHasCome) {
    const std::string payload(kWsMaxMessageBytes, 'x');
    std::string frame = ws_client_frame(0x82, payload) + ws_client_frame(0x82, "next");
    WsReader reader;
    KeptMessages sink;
    // A peer that trickles a large frame byte by byte costs about what it has sent.
    size_t at = 0;
    for (; at < 4096; ++at) {
        ASSERT_EQ(reader.read(&frame[at], 1, sink), 0);
        // Leaves room for a buffer that doubles as it grows, plus a header: 66 bytes after the
        // first byte, 8256 after 4096. Reserving the announced length at once would break the
        // bound.
        ASSERT_LE(reader.held_bytes(), 2 * (at + 1) + 64) << at;
    }
    // The rest and the start of the next frame in one read: that start keeps only its bytes.
    ASSERT_EQ(reader.read(&frame[at], frame.size() - at - 3, sink), 0);
    ASSERT_EQ(sink.messages.size(), 1u);
    EXPECT_EQ(sink.messages[0], payload);
    // The second frame has 10 bytes: 2 of header, 4 of mask, 4 of payload. Seven have come, so
    // little may be held once the large message has left.
    EXPECT_LE(reader.held_bytes(), 64u);
    ASSERT_EQ(reader.read(&frame[frame.size() - 3], 3, sink), 0);
    ASSERT_EQ(sink.messages.size(), 2u);
    EXPECT_EQ(sink.messages[1], "next");
}

TEST(WsFrame, AFragmentedMessageGetsExactlyTheRoomOfItsWholeLength) {
    struct Case {
        std::vector<size_t> fragments;
    };
    // The third case adds up to exactly the limit. In the last, plain doubling would go from 300
    // to 600 to 1200 KiB for a message of 710.
    const std::vector<Case> cases = {{{600 * 1024, 400 * 1024}}, {{1000, 1000, 1000}}, {{1, kWsMaxMessageBytes - 1}},
                                     {{300 * 1024, 300 * 1024, 300 * 1024, 124 * 1024}},
                                     {{300 * 1024, 300 * 1024, 100 * 1024, 10 * 1024}}};
    for (const Case& c : cases) {
        WsReader reader;
        KeptMessages sink;
        std::string whole;
        for (size_t i = 0; i < c.fragments.size(); ++i) {
            std::string part(c.fragments[i], char('a' + i));
            whole += part;
            bool last = i + 1 == c.fragments.size();
            // Only the first fragment carries the binary opcode and only the last the final bit:
            // three fragments start with 0x02, 0x00 and 0x80.
            std::string frame = ws_client_frame(uint8_t((last ? 0x80 : 0) | (i == 0 ? 0x02 : 0x00)), part);
            ASSERT_EQ(reader.read(frame.data(), frame.size(), sink), 0);
            if (!last) {
                EXPECT_LE(reader.held_bytes(), std::min(2 * whole.size(), kWsMaxMessageBytes) + 64);
            }
        }
        ASSERT_EQ(sink.messages.size(), 1u);
        EXPECT_EQ(sink.messages[0], whole);
        // Exact equality can be asked because even the smallest message, 3000 bytes, is far beyond
        // a string's inline buffer, which has a fixed capacity.
        EXPECT_EQ(sink.messages[0].capacity(), whole.size()) << whole.size();
        EXPECT_LE(reader.held_bytes(), 64u);
    }
}

}  // namespace
}  // namespace vy::test
