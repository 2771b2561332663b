/*
 * Pins down decoding, lookup and encoding of URL-encoded text with tables of inputs and exact
 * results, then checks that encoder and decoder undo each other.
 */
#include "core/lib/urlencoded.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vy {
namespace {

// A percent sign without two hex digits stays as text and decoding resumes right after it: in
// "%%41" the first sign is kept and "%41" becomes "A".
TEST(UrlEncodedDecode, Cases) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"a+b", "a b"},
        {"%41%62%2b", "Ab+"},
        {"%e5%90%8d", "名"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz%41", "%zzA"},
        {"%%41", "%A"},
        {std::string("%00x", 4), std::string("\0x", 2)},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << c.in;
}

// The first pair with a value wins, names are compared decoded and by case, and a name without "="
// counts as missing.
TEST(UrlEncodedGetVar, Cases) {
    struct Case {
        std::string text, name;
        std::optional<std::string> value;
    } cases[] = {
        {"a=1&b=2", "b", "2"},
        {"a=1&a=2", "a", "1"},
        {"a=x+y%26z&b=", "a", "x y&z"},
        {"a=1&b=", "b", ""},
        {"a=1", "A", std::nullopt},
        {"ab=1", "a", std::nullopt},
        {"flag&flag=on", "flag", "on"},
        {"flag", "flag", std::nullopt},
        {"x%20y=1", "x y", "1"},
        {"a=1=2", "a", "1=2"},
        {"&&a=1&", "a", "1"},
        {"", "a", std::nullopt},
        {"a=1;b=2", "a", "1;b=2"},
        {"a=1;b=2", "b", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(get_var(c.text, c.name), c.value) << c.text << " / " << c.name;
}

TEST(UrlEncodedEncode, KeepsUnreservedAndRoundTrips) {
    EXPECT_EQ(url_encode("aZ09-._~ /&=+%"), "aZ09-._~%20%2F%26%3D%2B%25");
    std::string bytes;
    // All 256 byte values go through, including zero.
    for (int c = 0; c < 256; ++c) bytes += char(c);
    EXPECT_EQ(url_decode(url_encode(bytes)), bytes);
    EXPECT_EQ(get_var("k=" + url_encode("v&w=x"), "k"), "v&w=x");
}

// Pairs keep the order given, not alphabetical order, and an empty list adds no "?".
TEST(UrlEncodedWithQuery, KeysInTheirOrderWithEncodedValues) {
    EXPECT_EQ(with_query("https://h.example/p", {{"b", "x&y"}, {"a", "1 2"}, {"c", ""}}),
              "https://h.example/p?b=x%26y&a=1%202&c=");
    EXPECT_EQ(with_query("https://h.example/p", {}), "https://h.example/p");
}

}  // namespace
}  // namespace vy
