/*
 * Checks the standard and the URL-safe Base64 codecs against fixed pairs, malformed texts and
 * round trips of every byte value. Decoding gives an optional, so an empty text decodes to an
 * empty string while a refused one gives no value.
 */
#include "core/lib/base64.h"

#include <gtest/gtest.h>

namespace vy {
namespace {

TEST(Base64Standard, KnownVectorsBothWays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "+/8="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64_encode(bytes), text);
        EXPECT_EQ(base64_decode(text), bytes) << text;
    }
    EXPECT_EQ(base64_decode("Zm8"), "fo");  // padding may be left out
}

TEST(Base64Standard, RefusesBadText) {
    // "Zh==" has the right length and alphabet, but "h" is 33, binary 100001, and the low four
    // bits belong to no byte and must be zero.
    for (const char* text : {"Z", "Zg=", "Zg===", "Zh==", "Zm9v!", "Zm 9v", "-_8=", "=Zg=", "Zm9vY==="}) {
        EXPECT_FALSE(base64_decode(text)) << text;
    }
}

TEST(Base64Url, KnownVectorsBothWays) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64url_encode(bytes), text);
        EXPECT_EQ(base64url_decode(text), bytes) << text;
    }
    for (const char* text : {"Zg==", "Zm8=", "+/8", "Z", "Zh", "Zm9v."}) EXPECT_FALSE(base64url_decode(text)) << text;
}

TEST(Base64Url, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += char(b);
    // These lengths leave 2, 0 and 1 bytes over after groups of three, which covers each way an
    // encoding can end.
    for (size_t len : {size_t(254), size_t(255), size_t(256)}) {
        const std::string bytes = all.substr(0, len);
        EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
        EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    }
}

}  // namespace
}  // namespace vy
