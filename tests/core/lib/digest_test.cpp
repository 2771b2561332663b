#include "core/lib/digest.h"

#include <gtest/gtest.h>

namespace vy {
namespace {

TEST(DigestHex, KnownVectors) {
    struct Case {
        std::string input, md5;
    };
    const std::vector<Case> cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(md5_hex(c.input), c.md5) << c.input;
    }
}

}  // namespace
}  // namespace vy
