// A byte stream as a TCP link reads it: frame headers, payloads, and each text payload read
// as record notation.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/lib/tabletext.h"
#include "host/tcp_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (size - at >= vy::kFrameHeaderBytes) {
        vy::FrameHeaderBytes bytes;
        std::memcpy(bytes.data(), data + at, bytes.size());
        at += bytes.size();
        vy::FrameHeaderRead header = vy::read_frame_header(bytes);
        if (!header.ok()) return 0;
        if (header.header.length > vy::kFrameMaxPayload) __builtin_trap();
        if (size - at < header.header.length) return 0;
        std::string_view payload(reinterpret_cast<const char*>(data + at), header.header.length);
        at += header.header.length;
        if (header.header.command == uint16_t(vy::FrameCommand::Text)) (void)vy::tabletext_read(payload);
    }
    return 0;
}
