// A client's byte stream as a websocket link reads it, once whole and once in pieces of a
// size the input's first byte chooses: both readings give the same messages, control frames
// and ending, and no message is over the limit.
#include <cstdint>
#include <string>
#include <vector>

#include "host/ws_frame.h"

namespace {

struct Recorder {
    std::vector<std::string> seen;
    bool message(std::string payload) {
        if (payload.size() > vy::kWsMaxMessageBytes) __builtin_trap();
        seen.push_back("m" + payload);
        return true;
    }
    bool ping(std::string_view payload) {
        seen.push_back("p" + std::string(payload));
        return true;
    }
    bool close(uint16_t code) {
        seen.push_back("c" + std::to_string(code));
        return false;
    }
};

std::vector<std::string> read_in_pieces(std::string bytes, size_t piece) {
    vy::WsReader reader;
    Recorder recorder;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        std::string part = bytes.substr(at, piece);
        if (uint16_t code = reader.read(part.data(), part.size(), recorder)) {
            recorder.seen.push_back("f" + std::to_string(code));
            break;
        }
        if (!recorder.seen.empty() && recorder.seen.back()[0] == 'c') break;
    }
    return recorder.seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (read_in_pieces(bytes, bytes.size() + 1) != read_in_pieces(bytes, size_t(data[0] % 16) + 1)) __builtin_trap();
    return 0;
}
