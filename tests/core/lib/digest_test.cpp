/*
 * Checks md5_hex and sha1_hex against known digests of three inputs.
 */
#include "core/lib/digest.h"

#include <gtest/gtest.h>

namespace vy {
namespace {

TEST(DigestHex, KnownVectors) {
    struct Case {
        std::string input, md5, sha1;
    };
    // MD5 yields 16 bytes and SHA-1 yields 20, written as 32 and 40 hex digits; the comparison is
    // exact, so they must be lower case.
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
         "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(md5_hex(c.input), c.md5) << c.input;
        EXPECT_EQ(sha1_hex(c.input), c.sha1) << c.input;
    }
}

}  // namespace
}  // namespace vy
