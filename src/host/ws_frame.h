// The websocket wire format, server side: the answer to an upgrade request, the headers of
// the frames the server writes, and a reader that turns a client's bytes into messages and
// control frames.
#pragma once

#include <algorithm>
#include <array>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vy {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;

constexpr size_t kWsMaxMessageBytes = 1024 * 1024;

enum class WsOpcode : uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// Close codes the server sends.
constexpr uint16_t kWsCloseNormal = 1000;
constexpr uint16_t kWsCloseProtocolError = 1002;
constexpr uint16_t kWsCloseBadPayload = 1007;
constexpr uint16_t kWsCloseTooBig = 1009;

// The HTTP answer to an upgrade request: 101 with the accept key, or 400 (426 for another
// protocol version) naming what is wrong, when the link must not open.
struct UpgradeAnswer {
    std::string bytes;
    bool accepted = false;
};
UpgradeAnswer answer_upgrade(const UpgradeRequest& request);

// The header of an unmasked, final server frame carrying `payload_bytes`.
struct WsHeader {
    std::array<char, 10> bytes{};
    uint8_t size = 0;
    std::string_view view() const { return {bytes.data(), size}; }
};
WsHeader ws_header(WsOpcode opcode, size_t payload_bytes);

// The payload of a close frame with `code` and no reason.
std::string ws_close_payload(uint16_t code);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view text);

// Reads masked client frames as they come, in any pieces. Whole messages (fragments joined,
// text checked as UTF-8, at most kWsMaxMessageBytes) and control frames go to the sink; a
// broken stream ends reading with the close code the link is to be closed with. Between
// messages it holds no buffer.
//
// The sink has: message(std::string payload), ping(std::string_view payload),
// close(uint16_t code) with kWsCloseNormal for a close frame without a code, and answers
// true from each to go on reading.
class WsReader {
public:
    // Reads `data` (unmasked in place); 0 to go on, or the close code that ends the link.
    template <class Sink>
    uint16_t read(char* data, size_t size, Sink& sink);
    // The bytes it holds between reads.
    size_t held_bytes() const { return partial_.capacity() + message_.capacity(); }

private:
    struct Frame {
        WsOpcode opcode;
        bool fin;
        char* payload;
        size_t size;
    };
    enum class Step { Frame, NeedMore, Failed };
    // One frame from the front of `data`, unmasked; `code` says why it failed.
    Step next_frame(char*& data, size_t& size, Frame& frame, uint16_t& code);
    // Adds to the unfinished frame. Its room grows with what has come, so a header that
    // announces a large frame costs nothing until the bytes arrive.
    void keep_partial(const char* data, size_t size) {
        grow(partial_, partial_.size() + size, frame_bytes_);
        partial_.append(data, size);
    }
    // Room for `need` bytes in `buffer`, at most doubling what it holds and never past `limit`
    // (unless `need` is more). Room is given by a fresh string, since reserve may double the
    // old room by itself.
    static void grow(std::string& buffer, size_t need, size_t limit) {
        if (need > buffer.capacity()) give_room(buffer, std::max(need, std::min(limit, 2 * buffer.size())));
    }
    static void give_room(std::string& buffer, size_t room) {
        std::string moved;
        moved.reserve(room);
        moved.append(buffer);
        buffer.swap(moved);
    }
    template <class Sink>
    uint16_t take(const Frame& frame, Sink& sink, bool& more);
    template <class Sink>
    uint16_t read_frames(char*& data, size_t& size, Sink& sink);

    std::string partial_;  // an unfinished frame
    size_t frame_bytes_ = 0;  // the whole of that frame, once its header has come
    std::string message_;  // the fragments of an unfinished message
    bool in_message_ = false;
    bool text_ = false;
};

template <class Sink>
uint16_t WsReader::read(char* data, size_t size, Sink& sink) {
    if (partial_.empty()) {
        uint16_t code = read_frames(data, size, sink);
        if (code == 0 && size > 0) keep_partial(data, size);
        return code;
    }
    keep_partial(data, size);
    char* rest = partial_.data();
    size_t left = partial_.size();
    uint16_t code = read_frames(rest, left, sink);
    if (left == 0 || code != 0) std::string().swap(partial_);
    else if (rest != partial_.data()) std::string(rest, left).swap(partial_);  // without the room of the frames read
    return code;
}

template <class Sink>
uint16_t WsReader::read_frames(char*& data, size_t& size, Sink& sink) {
    for (;;) {
        Frame frame{};
        uint16_t code = 0;
        switch (next_frame(data, size, frame, code)) {
        case Step::NeedMore:
            return 0;
        case Step::Failed:
            return code;
        case Step::Frame:
            break;
        }
        bool more = true;
        if (uint16_t failed = take(frame, sink, more)) return failed;
        if (!more) {
            size = 0;
            return 0;
        }
    }
}

template <class Sink>
uint16_t WsReader::take(const Frame& frame, Sink& sink, bool& more) {
    std::string_view payload(frame.payload, frame.size);
    switch (frame.opcode) {
    case WsOpcode::ping:
        more = sink.ping(payload);
        return 0;
    case WsOpcode::pong:
        return 0;
    case WsOpcode::close: {
        if (payload.size() == 1) return kWsCloseProtocolError;
        if (payload.empty()) {
            more = sink.close(kWsCloseNormal);
            return 0;
        }
        uint16_t code = uint16_t((uint8_t(payload[0]) << 8) | uint8_t(payload[1]));
        bool valid = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1013) || (code >= 3000 && code <= 4999);
        if (!valid || !valid_utf8(payload.substr(2))) return kWsCloseProtocolError;
        more = sink.close(code);
        return 0;
    }
    default:
        break;
    }
    if (!in_message_) text_ = frame.opcode == WsOpcode::text;
    if (frame.fin && !in_message_) {
        if (text_ && !valid_utf8(payload)) return kWsCloseBadPayload;
        more = sink.message(std::string(payload));
        return 0;
    }
    in_message_ = true;
    // The last fragment's length gives the message's: room for exactly that.
    size_t need = message_.size() + payload.size();
    if (!frame.fin) grow(message_, need, kWsMaxMessageBytes);
    else if (message_.capacity() != need) give_room(message_, need);
    message_.append(payload);
    if (!frame.fin) return 0;
    in_message_ = false;
    if (text_ && !valid_utf8(message_)) return kWsCloseBadPayload;
    more = sink.message(std::move(message_));
    message_ = std::string();
    return 0;
}

}  // namespace vy
