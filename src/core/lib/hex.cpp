/*
 * Converts between bytes and hexadecimal text through one pair of digit functions, so both
 * directions agree on the digit values.
 */
#include "core/lib/hex.h"

namespace vy {

char hex_digit(unsigned value, HexCase letters) {
    static constexpr char kLower[] = "0123456789abcdef";
    // The mask keeps the index within the sixteen digits whatever value is passed.
    static constexpr char kUpper[] = "0123456789ABCDEF";
    return (letters == HexCase::Upper ? kUpper : kLower)[value & 0x0f];
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hex_encode(std::string_view bytes, HexCase letters) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        hex += hex_digit(byte >> 4, letters);
        // The high half goes first, and hex_digit masks the rest away: byte 0x4F gives "4" then
        // "F" in upper case.
        hex += hex_digit(byte, letters);
    }
    return hex;
}

std::string tohex(std::string_view bytes) { return hex_encode(bytes, HexCase::Upper); }

std::optional<std::string> fromhex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hex_digit_value(hex[i]), low = hex_digit_value(hex[i + 1]);
        // One bad digit discards the whole result, so callers never get partly decoded bytes.
        if (high < 0 || low < 0) return std::nullopt;
        bytes += char((high << 4) | low);
    }
    return bytes;
}

}  // namespace vy
