/*
 * Builds and parses the frame header byte by byte with shifts, so the result does not depend on
 * the machine's byte order. The put and get helpers mirror each other, and the field order in
 * encode_frame must match the offsets in read_frame_header.
 */
#include "host/tcp_frame.h"

namespace vy {

namespace {

void put_u16(std::string& out, uint16_t v) {
    out += char(v >> 8);
    out += char(v & 0xff);
}

void put_u32(std::string& out, uint32_t v) {
    put_u16(out, uint16_t(v >> 16));
    put_u16(out, uint16_t(v & 0xffff));
}

uint16_t get_u16(const FrameHeaderBytes& b, size_t at) { return uint16_t((b[at] << 8) | b[at + 1]); }

// The bytes 00 00 01 2c give (0 << 16) | 0x012c, which is 300.
uint32_t get_u32(const FrameHeaderBytes& b, size_t at) { return (uint32_t(get_u16(b, at)) << 16) | get_u16(b, at + 2); }

}  // namespace

std::string encode_frame(FrameCommand command, std::string_view payload) {
    std::string out;
    out.reserve(kFrameHeaderBytes + payload.size());
    put_u16(out, kFrameMagic);
    put_u16(out, uint16_t(command));
    put_u16(out, 0);  // version
    put_u16(out, 0);  // flags
    put_u32(out, uint32_t(payload.size()));
    out.append(payload);
    return out;
}

FrameHeaderRead read_frame_header(const FrameHeaderBytes& bytes, uint32_t max_payload) {
    FrameHeaderRead read;
    // On a wrong magic the other fields stay zero.
    if (get_u16(bytes, 0) != kFrameMagic) {
        read.error = "not a frame (bad magic)";
        return read;
    }
    read.header.command = get_u16(bytes, 2);
    read.header.version = get_u16(bytes, 4);
    read.header.flags = get_u16(bytes, 6);
    read.header.length = get_u32(bytes, 8);
    // A payload of exactly max_payload passes; past it, the header stays filled in beside the
    // error.
    if (read.header.length > max_payload) read.error = "frame payload over the link's limit";
    return read;
}

}  // namespace vy
