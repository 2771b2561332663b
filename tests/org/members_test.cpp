/*
 * Runs department_link_move as a database transaction and checks which links remain, once for each
 * configured test database. The fixture creates the organisation tables and seeds five links
 * before every test. links() then reads one member's departments in deptno order, so a test can
 * compare a whole list after the move.
 */
#include "org/members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "org/schema.h"
#include "support/test_databases.h"

namespace vy {
namespace {

constexpr int64_t kOrg = 800314;

class MemberLinksTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), org_tables());
        for (auto [vyid, deptno] : std::vector<std::pair<int64_t, std::string>>{
                 {1, "001"}, {1, "002"}, {2, "001"}, {3, "001"}, {3, "003"}})
            ASSERT_TRUE(link_department_once(db(), kOrg, vyid, deptno).ok);
    }
    std::vector<std::string> links(int64_t vyid) {
        std::vector<std::string> numbers;
        for (const Value& row : db().exec("SELECT deptno FROM orgdeptuser WHERE orgid = ? AND vyid = ? ORDER BY deptno",
                                           {kOrg, vyid})
                                    .records())
            numbers.push_back(row["deptno"].as_text());
        return numbers;
    }
};

// A member already linked at the target keeps one link there instead of a second, refused one.
TEST_P(MemberLinksTest, MovingLinksDropsTheOnesAlreadyHeldAtTheTarget) {
    // Member 1 holds both 001 and 002, so its 001 link disappears. Member 2 turns from 001 to 002,
    // and member 3 does the same while keeping 003.
    ASSERT_TRUE(db().transaction(department_link_move(kOrg, "001", "002")).committed);
    EXPECT_EQ(links(1), (std::vector<std::string>{"002"}));
    EXPECT_EQ(links(2), (std::vector<std::string>{"002"}));
    EXPECT_EQ(links(3), (std::vector<std::string>{"002", "003"}));
}

TEST_P(MemberLinksTest, MovingOneMembersLinkLeavesTheOthers) {
    // The last argument limits the move to member 3, who already holds 003, so just 001 goes.
    ASSERT_TRUE(db().transaction(department_link_move(kOrg, "001", "003", 3)).committed);
    EXPECT_EQ(links(3), (std::vector<std::string>{"003"}));
    EXPECT_EQ(links(2), (std::vector<std::string>{"001"}));
    EXPECT_EQ(links(1), (std::vector<std::string>{"001", "002"}));
}

INSTANTIATE_TEST_SUITE_P(MemberLinks, MemberLinksTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
