// The message square on both databases: every category over one inbox, the rows' tags and
// what they carry, the filters and pages.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/lib/profile.h"
#include "messaging/conversation_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kUser = 7001;
constexpr int64_t kFriend = 7002;
constexpr int64_t kStranger = 7003;
constexpr int64_t kSystem = 501;
constexpr int64_t kLastSystem = 1000;
constexpr int64_t kGroup = 950;

class SquareTest : public ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        add_user(kUser, "Una");
        add_user(kFriend, "Fay");
        add_friend(kUser, kFriend);
        add_chat({"f-text", kFriend, kUser, 100, 0, "f-text"});
        add_chat({"f-card", kFriend, kUser, 95, 21, R"({"dappid":"none","sid":"1"})"});
        add_chat({"f-call", kFriend, kUser, 90, 25, "call"});
        add_chat({"s-text", kStranger, kUser, 85, 0, "s-text", "", 1});
        add_chat({"sys", kSystem, kUser, 80, 0, "sys"});
        add_chat({"k1000", kLastSystem, kUser, 75, 0, "k1000"});
        add_chat({"pay-in", kFriend, kUser, 70, 7, R"({"type":1,"amount":3,"remark":"in"})"});
        add_chat({"pay-out", kUser, kFriend, 65, 7, R"({"type":1,"amount":4,"remark":"out"})"});
        add_chat({"u-text", kUser, kFriend, 60, 0, "u-text"});
        add_chat({"notice", kFriend, kUser, 55, 101, "notice"});
        add_room(kGroup, "Square group", kFriend);
        add_member(kGroup, kUser);
        add_room_message("g-text", kGroup, kFriend, 50, 0, "g-text");
        add_room_message("g-card", kGroup, kStranger, 45, 21, R"({"dappid":"none","sid":"2"})");
        add_room_message("g-own", kGroup, kUser, 40, 0, "g-own");
    }
    Value square(Value request) { return as_client(kUser, "msg_getofflineforsquare", std::move(request)); }
    static std::vector<int64_t> tags(const Value& list) {
        std::vector<int64_t> found;
        for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i) found.push_back(list[i]["itype"].as_integer());
        return found;
    }
};

TEST_P(SquareTest, EachCategoryListsItsRowsWithTheirTags) {
    struct Case {
        int64_t itype;
        std::vector<std::string> ids;
        std::vector<int64_t> tags;
    };
    const Case cases[] = {
        {0, {"f-text", "f-card", "s-text", "sys", "pay-in", "g-text", "g-card"}, {1, 1, 5, 1, 1, 2, 2}},
        {1, {"f-text", "f-card", "pay-in"}, {1, 1, 1}},
        {2, {"g-text", "g-card"}, {2, 2}},
        {3, {"f-card", "g-card"}, {1, 2}},
        {4, {}, {}},
        {5, {"s-text"}, {5}},
        {6, {"sys", "k1000"}, {6, 6}},
        {7, {"s-text"}, {7}},
        {8, {"pay-in", "pay-out"}, {8, 8}},
    };
    for (const Case& c : cases) {
        Value reply = square(Value::of({{"itype", c.itype}, {"pagesize", 20}}));
        EXPECT_EQ(msgids(reply["slist"]), c.ids) << c.itype;
        EXPECT_EQ(tags(reply["slist"]), c.tags) << c.itype;
        EXPECT_EQ(reply["totalrecord"], Value(int64_t(c.ids.size()))) << c.itype;
        EXPECT_EQ(reply["total"], Value(c.ids.empty() ? 0 : 1)) << c.itype;
        EXPECT_EQ(reply["code"], Value(0)) << c.itype;
    }
}

TEST_P(SquareTest, RowsCarryTheirPartiesGroupsCardsAndDecodedPayments) {
    Value list = square(Value::of({{"itype", 0}, {"pagesize", 20}}))["slist"];
    const Value& direct = list[1];
    EXPECT_EQ(direct["sendvyid"], Value(kFriend));
    EXPECT_EQ(direct["tovyid"], Value(kUser));
    EXPECT_EQ(direct["sendinfo"]["svyname"], Value("Fay"));
    EXPECT_EQ(direct["toinfo"]["svyname"], Value("Una"));
    EXPECT_FALSE(direct.has("roomid"));
    EXPECT_FALSE(direct.has("roominfo"));
    EXPECT_EQ(list[2]["listinfo"]["status"], Value(false));
    EXPECT_EQ(list[5]["message"]["amount"], Value(3));

    const Value& group = list[6];
    EXPECT_EQ(group["tovyid"], Value(kGroup));
    EXPECT_EQ(group["roomid"], Value(kGroup));
    EXPECT_EQ(group["roominfo"]["roomname"], Value("Square group"));
    EXPECT_EQ(group["toinfo"]["svyname"], Value(kRemovedName));  // no user has the group's number
    EXPECT_EQ(list[7]["listinfo"]["status"], Value(false));
}

TEST_P(SquareTest, FiltersAndPages) {
    struct Case {
        const char* name;
        Value request;
        std::vector<std::string> ids;
        int64_t total, totalrecord;
    };
    const Case cases[] = {
        {"text only", Value::of({{"msg_type", 0}, {"pagesize", 20}}), {"f-text", "s-text", "sys", "g-text"}, 1, 4},
        {"words", Value::of({{"swhere", "text"}, {"pagesize", 20}}), {"f-text", "s-text", "g-text"}, 1, 3},
        {"dates", Value::of({{"sdatestart", seconds_ago(88)}, {"sdateend", seconds_ago(72)}, {"pagesize", 20}}),
         {"s-text", "sys"}, 1, 2},
        {"one date alone", Value::of({{"sdatestart", seconds_ago(88)}, {"pagesize", 20}}),
         {"f-text", "f-card", "s-text", "sys", "pay-in", "g-text", "g-card"}, 1, 7},
        {"newest page", Value::of({{"pagesize", 2}}), {"g-text", "g-card"}, 4, 7},
        {"second page", Value::of({{"page", 1}, {"pagesize", 2}}), {"sys", "pay-in"}, 4, 7},
        {"default page size", Value::record(), {"f-text", "f-card", "s-text", "sys", "pay-in", "g-text", "g-card"}, 1, 7},
        {"page size 0", Value::of({{"pagesize", 0}}), {}, 0, 7},
        {"negative page", Value::of({{"page", -2}, {"pagesize", 5}}), {}, 0, 7},
    };
    for (const Case& c : cases) {
        Value reply = square(c.request);
        EXPECT_EQ(msgids(reply["slist"]), c.ids) << c.name;
        EXPECT_EQ(reply["total"], Value(c.total)) << c.name;
        EXPECT_EQ(reply["totalrecord"], Value(c.totalrecord)) << c.name;
    }
}

TEST_P(SquareTest, AnUnknownCategoryIsAnError) {
    EXPECT_THROW(square(Value::of({{"itype", 9}})), std::runtime_error);
    EXPECT_THROW(square(Value::of({{"itype", -1}})), std::runtime_error);
}

TEST_P(SquareTest, ASearchTextOverItsLimitIsRefused) {
    EXPECT_EQ(square(Value::of({{"swhere", std::string(257, 'x')}}))["code"], Value(-413));
}

INSTANTIATE_TEST_SUITE_P(Square, SquareTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
