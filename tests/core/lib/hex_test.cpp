/*
 * Checks hex encoding in both letter cases and decoding back to the same bytes, including zero and
 * high bytes.
 */
#include "core/lib/hex.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace vy {
namespace {

TEST(Hex, TextOfBytesAndBack) {
    struct Case {
        std::string bytes;
        const char* hex;
    } cases[] = {{"", ""}, {std::string("\0\x01\x7f\x80\xff", 5), "00017F80FF"}, {"Az", "417A"}};
    for (const Case& c : cases) {
        EXPECT_EQ(tohex(c.bytes), c.hex);
        EXPECT_EQ(hex_encode(c.bytes, HexCase::Upper), c.hex);
        std::string lower = c.hex;
        for (char& d : lower) d = char(std::tolower(static_cast<unsigned char>(d)));
        EXPECT_EQ(hex_encode(c.bytes, HexCase::Lower), lower);
        EXPECT_EQ(fromhex(c.hex), c.bytes);
    }
    // Decoding accepts mixed letter case but refuses odd lengths, blanks and a 0x prefix, since
    // each pair must be two hex digits.
    EXPECT_EQ(fromhex("7f80fF"), std::string("\x7f\x80\xff"));
    for (const char* bad : {"0", "abc", "0g", " 00", "0x"}) EXPECT_FALSE(fromhex(bad)) << bad;
}

}  // namespace
}  // namespace vy
