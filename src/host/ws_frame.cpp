/*
 * Checks upgrade requests and builds their answers, writes the headers of server frames, and
 * parses client frames in place. The reader's next_frame takes one frame at a time off the front
 * of the bytes it is given, and the templates in the header loop over it and pass the frames on.
 * It relies on state those templates keep: whether a message is open and how much of it has been
 * gathered. The UTF-8 check serves them for text messages and close reasons.
 */
#include "host/ws_frame.h"

#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/version.hpp>
#include <boost/beast/websocket/error.hpp>
#include <cstring>
#include <openssl/sha.h>
#include <sstream>

#include "core/lib/base64.h"

namespace vy {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kMaxKeyBytes = 24;  // a base64 16-byte nonce

// Hashes the client's key joined with the fixed GUID and sends the digest back in base64, which
// shows the client that its handshake was understood.
std::string accept_key(std::string_view key) {
    std::string keyed = std::string(key) + std::string(kAcceptGuid);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(keyed.data()), keyed.size(), digest);
    return base64_encode({reinterpret_cast<const char*>(digest), sizeof digest});
}

std::string serialized(http::response<http::string_body>& response) {
    if (!response.count(http::field::server)) response.set(http::field::server, BOOST_BEAST_VERSION_STRING);
    std::ostringstream out;
    out << response;
    return out.str();
}

// The body is the error's own text. A 426 also names version 13, so that the client can try again
// with it.
UpgradeAnswer refusal(const UpgradeRequest& request, websocket::error why, http::status status = http::status::bad_request) {
    http::response<http::string_body> response;
    response.version(request.version());
    response.result(status);
    if (status == http::status::upgrade_required) response.set(http::field::sec_websocket_version, "13");
    response.body() = beast::error_code(why).message();
    response.prepare_payload();
    return {serialized(response), false};
}

// The field is read as a comma-separated list without regard to case, so "keep-alive, Upgrade"
// holds the token "upgrade".
bool has_token(const UpgradeRequest& request, http::field field, std::string_view token) {
    auto it = request.find(field);
    return it != request.end() && http::token_list{it->value()}.exists(token);
}

}  // namespace

// The checks run in order and the first that fails picks the refusal, so each lookup below can
// count on those before it.
UpgradeAnswer answer_upgrade(const UpgradeRequest& request) {
    using websocket::error;
    if (request.version() != 11) return refusal(request, error::bad_http_version);
    if (request.method() != http::verb::get) return refusal(request, error::bad_method);
    if (!request.count(http::field::host)) return refusal(request, error::no_host);
    if (!request.count(http::field::connection)) return refusal(request, error::no_connection);
    if (!has_token(request, http::field::connection, "upgrade")) return refusal(request, error::no_connection_upgrade);
    if (!request.count(http::field::upgrade)) return refusal(request, error::no_upgrade);
    if (!has_token(request, http::field::upgrade, "websocket")) return refusal(request, error::no_upgrade_websocket);
    auto key = request.find(http::field::sec_websocket_key);
    if (key == request.end()) return refusal(request, error::no_sec_key);
    if (key->value().size() > kMaxKeyBytes) return refusal(request, error::bad_sec_key);
    auto version = request.find(http::field::sec_websocket_version);
    if (version == request.end()) return refusal(request, error::no_sec_version);
    if (version->value() != "13") return refusal(request, error::bad_sec_version, http::status::upgrade_required);
    http::response<http::string_body> response;
    response.result(http::status::switching_protocols);
    response.version(request.version());
    response.set(http::field::upgrade, "websocket");
    response.set(http::field::connection, "upgrade");
    response.set(http::field::sec_websocket_accept, accept_key(key->value()));
    return {serialized(response), true};
}

// The length takes the shortest of three forms, high byte first. A payload of 300 bytes gives 126,
// 0x01, 0x2c and a header of 4 bytes. The mask bit stays clear because the second byte never
// exceeds 127.
WsHeader ws_header(WsOpcode opcode, size_t payload_bytes) {
    WsHeader header;
    header.bytes[0] = char(0x80 | uint8_t(opcode));
    if (payload_bytes < 126) {
        header.bytes[1] = char(payload_bytes);
        header.size = 2;
    } else if (payload_bytes <= 0xffff) {
        header.bytes[1] = char(126);
        header.bytes[2] = char(payload_bytes >> 8);
        header.bytes[3] = char(payload_bytes);
        header.size = 4;
    } else {
        header.bytes[1] = char(127);
        for (int i = 0; i < 8; ++i) header.bytes[size_t(2 + i)] = char(uint64_t(payload_bytes) >> (56 - 8 * i));
        header.size = 10;
    }
    return header;
}

// High byte first: 1000 becomes 0x03, 0xe8.
std::string ws_close_payload(uint16_t code) { return {char(code >> 8), char(code & 0xff)}; }

bool valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // Runs of ASCII, eight bytes at a time.
        uint64_t word;
        // The mask tests the top bit of all eight bytes at once, and memcpy allows for a pointer
        // that is not aligned.
        if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0)) {
            p += 8;
            continue;
        }
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t extra;
        unsigned char low = 0x80, high = 0xbf;  // the bounds of the second byte
        // 0xc0 and 0xc1 could only start overlong forms, so they fall through to the refusal.
        if (c >= 0xc2 && c <= 0xdf) extra = 1;
        else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            // The narrowed second byte rules out bad code points without decoding them: after 0xe0
            // and 0xf0 the overlong forms, after 0xed the surrogates, after 0xf4 all above
            // U+10FFFF. So ED A0 80, which would be U+D800, fails because 0xa0 is over 0x9f.
            if (c == 0xe0) low = 0xa0;
            if (c == 0xed) high = 0x9f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            if (c == 0xf0) low = 0x90;
            if (c == 0xf4) high = 0x8f;
        } else return false;
        // The length test comes first, so that a sequence cut off at the end is refused before
        // p[1] is read.
        if (size_t(end - p) <= extra || p[1] < low || p[1] > high) return false;
        for (size_t i = 2; i <= extra; ++i)
            if ((p[i] & 0xc0) != 0x80) return false;
        p += extra + 1;
    }
    return true;
}

// Only a whole frame moves `data` and `size` past it. On NeedMore they stay put and the same bytes
// are parsed again from the header when more have come.
WsReader::Step WsReader::next_frame(char*& data, size_t& size, Frame& frame, uint16_t& code) {
    code = kWsCloseProtocolError;
    // Zero while the header is incomplete, so keep_partial makes room only for the bytes it has.
    frame_bytes_ = 0;
    if (size < 2) return Step::NeedMore;
    auto b0 = uint8_t(data[0]), b1 = uint8_t(data[1]);
    frame.fin = (b0 & 0x80) != 0;
    frame.opcode = WsOpcode(b0 & 0x0f);
    bool control = (b0 & 0x08) != 0;
    if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) return Step::Failed;  // no extensions; clients mask
    switch (frame.opcode) {
    case WsOpcode::continuation:
        if (!in_message_) return Step::Failed;
        break;
    case WsOpcode::text:
    case WsOpcode::binary:
        if (in_message_) return Step::Failed;
        break;
    case WsOpcode::close:
    case WsOpcode::ping:
    case WsOpcode::pong:
        // Control frames may come between the fragments of a message but can't be fragmented
        // themselves, and their length must fit the second byte.
        if (!frame.fin || (b1 & 0x7f) > 125) return Step::Failed;
        break;
    default:
        return Step::Failed;
    }
    size_t length_bytes = (b1 & 0x7f) == 126 ? 2 : (b1 & 0x7f) == 127 ? 8 : 0;
    // Two fixed bytes, the longer length if there is one, and the four mask bytes: 6, 8 or 14 in
    // all.
    size_t header = 2 + length_bytes + 4;
    if (size < header) return Step::NeedMore;
    uint64_t length = b1 & 0x7f;
    if (length_bytes > 0) {
        length = 0;
        for (size_t i = 0; i < length_bytes; ++i) length = (length << 8) | uint8_t(data[2 + i]);
        // Lengths in their shortest form only.
        if ((length_bytes == 2 && length < 126) || (length_bytes == 8 && (length <= 0xffff || length >> 63)))
            return Step::Failed;
    }
    // Judged from the header, before the payload has come. Every fragment passes this test before
    // it is joined to the message, so the subtraction can't wrap. Control frames add nothing to
    // the message and are exempt.
    if (!control && length > kWsMaxMessageBytes - message_.size()) {
        code = kWsCloseTooBig;
        return Step::Failed;
    }
    // With 10 bytes in hand, a 6-byte header and a length of 20, only 4 payload bytes are there,
    // and the frame is noted as 26 bytes.
    if (size - header < length) {
        frame_bytes_ = header + size_t(length);
        return Step::NeedMore;
    }
    char* mask = data + header - 4;
    frame.payload = data + header;
    frame.size = size_t(length);
    // Done only once the frame is whole: unmasking a part would flip those bytes back when the
    // frame is parsed again.
    for (size_t i = 0; i < frame.size; ++i) frame.payload[i] ^= mask[i & 3];
    data += header + frame.size;
    size -= header + frame.size;
    code = 0;
    return Step::Frame;
}

}  // namespace vy
