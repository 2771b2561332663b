// The frame every TCP link carries: a 12-byte big-endian header (magic "VY", command,
// version, flags, payload length) and the payload. Text messages use command 1; file
// transfer has commands of its own.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vy {

constexpr uint16_t kFrameMagic = 0x5659;  // "VY"
constexpr size_t kFrameHeaderBytes = 12;
constexpr uint32_t kFrameMaxPayload = 16u * 1024 * 1024;

enum class FrameCommand : uint16_t {
    Text = 1,
    FileOffer = 2,
    FileAccept = 3,
    FileData = 4,
    FileEnd = 5,
    FileRefuse = 6,
};

struct FrameHeader {
    uint16_t command = 0;
    uint16_t version = 0;
    uint16_t flags = 0;
    uint32_t length = 0;
};

using FrameHeaderBytes = std::array<uint8_t, kFrameHeaderBytes>;

// The whole frame, header and payload, ready to write. The payload must not exceed the
// link's limit (kFrameMaxPayload, or the larger one of a relay link).
std::string encode_frame(FrameCommand command, std::string_view payload);

struct FrameHeaderRead {
    FrameHeader header;
    std::string error;  // empty when the header is good
    bool ok() const { return error.empty(); }
};

// Refuses a wrong magic or a payload longer than `max_payload`.
FrameHeaderRead read_frame_header(const FrameHeaderBytes& bytes, uint32_t max_payload = kFrameMaxPayload);

}  // namespace vy
