/*
 * Checks the random helpers for range, length, edge arguments and even spread. Where the arguments
 * do not force a result, the assertions are bounds or wide statistical limits, loose enough that a
 * fair generator practically never fails them.
 */
#include "core/lib/random.h"

#include <gtest/gtest.h>

#include <set>

namespace vy {
namespace {

// Both bounds are inclusive. With four values and 400 draws, the chance of missing a given one is
// 0.75 to the power 400.
TEST(RandomBetween, StaysInRangeAndReachesEveryValue) {
    std::set<int64_t> seen;
    for (int i = 0; i < 400; ++i) {
        const int64_t n = random_between(-1, 2);
        EXPECT_GE(n, -1);
        EXPECT_LE(n, 2);
        seen.insert(n);
    }
    EXPECT_EQ(seen, (std::set<int64_t>{-1, 0, 1, 2}));
}

TEST(RandomBetween, EdgeBounds) {
    EXPECT_EQ(random_between(7, 7), 7);
    EXPECT_EQ(random_between(INT64_MIN, INT64_MIN), INT64_MIN);
    EXPECT_EQ(random_between(INT64_MAX, INT64_MAX), INT64_MAX);
    // Bounds in the wrong order are accepted and cover the same range.
    const int64_t swapped = random_between(10, 0);
    EXPECT_GE(swapped, 0);
    EXPECT_LE(swapped, 10);
    // The whole 64-bit range and a range just short of it must not overflow.
    (void)random_between(INT64_MIN, INT64_MAX);
    // This range holds 2^64 - 1 values, the largest count that fits in 64 bits; the call above
    // needs 2^64.
    EXPECT_LT(random_between(INT64_MIN, INT64_MAX - 1), INT64_MAX);
    EXPECT_GE(random_between(INT64_MAX - 1, INT64_MAX), INT64_MAX - 1);
}

TEST(RandomBetween, HasNoModuloBias) {
    // Over the 3 * 2^62 values from -2^63 to 2^62 - 1, a plain modulo of a 64-bit draw
    // would put half of the results into the first third.
    constexpr int64_t kThird = int64_t(1) << 62;
    int in_first_third = 0;
    constexpr int kDraws = 2000;
    for (int i = 0; i < kDraws; ++i)
        if (random_between(INT64_MIN, kThird - 1) < -kThird) ++in_first_third;
    // A fair draw puts about 667 of 2000 here and a biased one about 1000, so the limits of 840
    // and 500 tell them apart.
    EXPECT_LT(in_first_third, kDraws * 42 / 100);
    EXPECT_GT(in_first_third, kDraws * 25 / 100);
}

TEST(RandomText, HexAndBytesHaveAskedLength) {
    EXPECT_EQ(random_hex(0), "");
    // An odd length, since two digits per byte would give an even one.
    const std::string hex = random_hex(33);
    EXPECT_EQ(hex.size(), 33u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
    EXPECT_EQ(random_bytes(0), "");
    EXPECT_EQ(random_bytes(1000).size(), 1000u);
    EXPECT_NE(random_bytes(32), random_bytes(32));
}

}  // namespace
}  // namespace vy

namespace vy {
namespace {

TEST(RandomForms, BelowAndUnitStayInRange) {
    // Zero and negative limits give 0, not an error.
    EXPECT_EQ(random_below(0), 0);
    EXPECT_EQ(random_below(-5), 0);
    bool saw_top = false;
    for (int i = 0; i < 2000; ++i) {
        int64_t v = random_below(3);
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 2);
        saw_top = saw_top || v == 2;
        double u = random_unit();
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
    }
    EXPECT_TRUE(saw_top);
}

}  // namespace
}  // namespace vy
