/*
 * Converts between bytes and Base64 text for two alphabets that differ only in their last two
 * characters. One encoder and one decoder do the work, and the public functions choose the
 * alphabet, the padding and the matching reverse table. The decoder never sees valid padding,
 * because the standard form strips it first and the URL-safe form does not accept it.
 */
#include "core/lib/base64.h"

#include <array>
#include <cstdint>

namespace vy {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr int8_t kNotInAlphabet = -1;

using ReverseTable = std::array<int8_t, 256>;

// Inverts an alphabet at compile time: the entry for a character's byte is its 6-bit value, and
// every other byte, "=" included, keeps the not-in-alphabet mark.
constexpr ReverseTable reverse_of(std::string_view alphabet) {
    ReverseTable t{};
    t.fill(kNotInAlphabet);
    for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<unsigned char>(alphabet[i])] = int8_t(i);
    return t;
}

constexpr ReverseTable kStandardReverse = reverse_of(kStandard);
constexpr ReverseTable kUrlSafeReverse = reverse_of(kUrlSafe);

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8. Without
    // padding the text may end shorter.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended over its
        // neighbours where char is signed.
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += alphabet[n >> 18 & 63];
        out += alphabet[n >> 12 & 63];
        out += alphabet[n >> 6 & 63];
        out += alphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest == 0) return out;
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += alphabet[n >> 18 & 63];
    out += alphabet[n >> 12 & 63];
    if (rest == 2) out += alphabet[n >> 6 & 63];
    // One byte left over gives two characters and two "=", two bytes give three characters and one
    // "=".
    if (pad) out.append(3 - rest, '=');
    return out;
}

// Decodes unpadded text; a final group of one character, or stray bits after the last
// whole byte, make the text invalid.
std::optional<std::string> decode(std::string_view text, const ReverseTable& reverse) {
    // A single character left over carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t bits = 0;
    int bit_count = 0;
    for (char c : text) {
        const int8_t v = reverse[static_cast<unsigned char>(c)];
        if (v == kNotInAlphabet) return std::nullopt;
        // Bits already written out drop off the top of the unsigned value; at most 6 are still
        // waiting here, so none that matter are lost.
        bits = (bits << 6) | uint32_t(v);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out += char((bits >> bit_count) & 0xff);
        }
    }
    // The leftover bits must be zero, so that each byte string has one accepted spelling. "QQ" is
    // 16, 16 and leaves four zero bits after "A"; "QR" is 16, 17, leaves 0001 and is refused.
    if ((bits & ((1u << bit_count) - 1)) != 0) return std::nullopt;
    return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }

std::optional<std::string> base64_decode(std::string_view text) {
    // Padding is removed only when it completes a group of four: "QQ==" becomes "QQ", while "QQ="
    // keeps its "=" and fails in decode.
    if (text.size() % 4 == 0 && text.ends_with("==")) text.remove_suffix(2);
    else if (text.size() % 4 == 0 && text.ends_with("=")) text.remove_suffix(1);
    return decode(text, kStandardReverse);
}

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }

std::optional<std::string> base64url_decode(std::string_view text) { return decode(text, kUrlSafeReverse); }

}  // namespace vy
