/*
 * Checks that a byte budget never gives out more than its cap, both through charges that return
 * their bytes when destroyed and through direct takes from many threads.
 */
#include "core/lib/byte_budget.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vy {
namespace {

TEST(ByteBudget, ChargesGrowToTheCapAndGiveBackWhenTheyGo) {
    ByteBudget budget(100);
    {
        ByteCharge first(budget);
        EXPECT_TRUE(first.hold(60));
        // hold() names the total wanted, not an addition: 40 is within the 60 held.
        EXPECT_TRUE(first.hold(40));  // already held
        ByteCharge second(budget);
        // 60 + 41 would pass 100, and a refusal leaves the charge as it was.
        EXPECT_FALSE(second.hold(41));
        EXPECT_EQ(second.held(), 0);
        EXPECT_TRUE(second.hold(40));
        EXPECT_EQ(budget.held(), 100);
        EXPECT_FALSE(first.hold(61));
        EXPECT_EQ(first.held(), 60);
        second.release();
        EXPECT_TRUE(first.hold(100));
    }
    EXPECT_EQ(budget.held(), 0);
}

TEST(ByteBudget, ConcurrentTakersNeverPassTheCap) {
    ByteBudget budget(1000);
    std::vector<std::thread> takers;
    std::atomic<int> taken{0};
    for (int i = 0; i < 16; ++i)
        takers.emplace_back([&] {
            for (int j = 0; j < 1000; ++j)
                if (budget.take(7)) ++taken;
        });
    for (auto& t : takers) t.join();
    // 142 takes of 7 make 994; one more would reach 1001.
    EXPECT_EQ(taken, 1000 / 7);
    EXPECT_EQ(budget.held(), 7 * (1000 / 7));
}

}  // namespace
}  // namespace vy
