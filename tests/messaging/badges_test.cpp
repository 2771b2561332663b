// Application badges on both databases: the counts after applications to a user and to his
// group, clearing by kind, and the refusal without an acting user.
#include <gtest/gtest.h>

#include "messaging/conversation_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kOwner = 7201;      // answers
constexpr int64_t kApplicant = 7202;  // applies to the owner as a friend
constexpr int64_t kJoiner = 7203;     // applies to the owner's group
constexpr int64_t kOther = 7204;
constexpr int64_t kGroup = 960;
constexpr int64_t kOrg = 61;

class BadgesTest : public ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        add_room(kGroup, "Owned", kOwner);
        ASSERT_TRUE(db().exec("INSERT INTO orgreg (orgid, orgname, createvyid) VALUES (?, 'Org', ?)", {kOrg, kOther}).ok);
    }
    void apply_friend(int64_t from, int64_t to, int64_t answerunread, int64_t applyunread) {
        ASSERT_TRUE(db().exec("INSERT INTO userfriendapply (vyid, tovyid, status, answerunread, applyunread) "
                              "VALUES (?, ?, 0, ?, ?)",
                              {from, to, answerunread, applyunread})
                        .ok);
    }
    void apply_group(int64_t from, int64_t roomid, int64_t answerunread, int64_t applyunread) {
        ASSERT_TRUE(db().exec("INSERT INTO roomapply (vyid, roomid, status, answerunread, applyunread) "
                              "VALUES (?, ?, 0, ?, ?)",
                              {from, roomid, answerunread, applyunread})
                        .ok);
    }
    void apply_org(int64_t from, int64_t orgid, int64_t answerunread, int64_t applyunread) {
        ASSERT_TRUE(db().exec("INSERT INTO orgapply (vyid, orgid, status, answerunread, applyunread) "
                              "VALUES (?, ?, 0, ?, ?)",
                              {from, orgid, answerunread, applyunread})
                        .ok);
    }
    Value badges(int64_t vyid) { return as_client(vyid, "msg_getapplyunreads", Value::record()); }
    static Value counts(int64_t icount, int64_t ifriend, int64_t iroom, int64_t iorg) {
        return Value::of({{"status", true}, {"reslut", 1}, {"icount", icount}, {"ifriend", ifriend}, {"iroom", iroom},
                          {"iorg", iorg}});
    }
};

TEST_P(BadgesTest, CountApplicationsToTheUserAndAnswersToHisOwn) {
    EXPECT_EQ(badges(kOwner), counts(0, 0, 0, 0));
    apply_friend(kApplicant, kOwner, 1, 0);
    apply_group(kJoiner, kGroup, 1, 0);
    EXPECT_EQ(badges(kOwner), counts(2, 1, 1, 0));

    apply_org(kOwner, kOrg, 1, 1);  // answered: the owner has not seen the answer
    apply_friend(kOwner, kOther, 1, 1);
    EXPECT_EQ(badges(kOwner), counts(4, 2, 1, 1));
    EXPECT_EQ(badges(kOther), counts(2, 1, 0, 1));
}

TEST_P(BadgesTest, ClearingByKind) {
    apply_friend(kApplicant, kOwner, 1, 0);
    apply_group(kJoiner, kGroup, 1, 0);
    apply_org(kOwner, kOrg, 0, 1);
    apply_friend(kOther, kApplicant, 1, 0);  // none of the owner's
    struct Case {
        int64_t type;
        Value after;
    };
    const Case cases[] = {
        {4, counts(3, 1, 1, 1)},
        {2, counts(2, 1, 0, 1)},
        {1, counts(1, 0, 0, 1)},
        {3, counts(0, 0, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(as_client(kOwner, "msg_clearapplyunreads", Value::of({{"type", c.type}})),
                  Value::of({{"status", true}, {"reslut", 0}}))
            << c.type;
        EXPECT_EQ(badges(kOwner), c.after) << c.type;
    }
    EXPECT_EQ(badges(kApplicant), counts(1, 1, 0, 0));

    apply_group(kJoiner, kGroup, 1, 0);
    apply_friend(kApplicant, kOwner, 1, 0);
    EXPECT_EQ(as_client(kOwner, "msg_clearapplyunreads", Value::of({{"type", 0}}))["reslut"], Value(0));
    EXPECT_EQ(badges(kOwner), counts(0, 0, 0, 0));
}

TEST_P(BadgesTest, NoUserAndFailedStatements) {
    Value refused = Value::of({{"status", false}, {"reslut", -1}, {"cmd", "fun"}, {"op", "msg_getapplyunreads"}});
    EXPECT_EQ(internal("msg_getapplyunreads", Value::record()), refused);
    refused.set("op", "msg_clearapplyunreads");
    EXPECT_EQ(internal("msg_clearapplyunreads", Value::of({{"type", 0}})), refused);

    apply_friend(kApplicant, kOwner, 1, 0);
    ASSERT_TRUE(db().exec("DROP TABLE orgapply").ok);
    EXPECT_EQ(as_client(kOwner, "msg_clearapplyunreads", Value::of({{"type", 0}})),
              Value::of({{"status", false}, {"reslut", -1}}));
    EXPECT_EQ(count("SELECT answerunread AS n FROM userfriendapply WHERE vyid = ?", {kApplicant}), 1);
    EXPECT_THROW(badges(kOwner), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Badges, BadgesTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
