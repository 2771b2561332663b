// Strangers on both databases: the three forms of the list, deleting one side of a
// conversation, and clearing every unread count.
#include <gtest/gtest.h>

#include "messaging/conversation_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Checks which conversation partners count as strangers to a user, and what clearing does to the
// stored messages and unread counts. SetUp seeds one conversation for each kind of relationship,
// so a wrong filter changes a total or an unread sum. The tests make the calls as a client, then
// compare the reply with what is left in message, which holds a copy for each side, and in
// message_list, which holds the unread counts. The suite runs once for each database label.
constexpr int64_t kUser = 7101;
constexpr int64_t kNewer = 7102;   // a stranger who wrote last
constexpr int64_t kOlder = 7103;   // a stranger the user wrote to
constexpr int64_t kFriend = 7104;  // the user keeps him
constexpr int64_t kKeeper = 7105;  // keeps the user
constexpr int64_t kNotifier = 7106;  // sent a notice only
constexpr int64_t kSystem = 501;

class StrangersTest : public ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        add_user(kNewer, "Nell");
        add_user(kOlder, "Otto");
        add_friend(kUser, kFriend);
        add_friend(kKeeper, kUser);
        // The fourth value works as an age: 10 is newer than 20, and 20 is newer than 50.
        // "newer-2" is therefore Nell's latest message and puts her ahead of Otto, although her
        // "newer-1" is older than his.
        add_chat({"newer-1", kNewer, kUser, 50});
        add_chat({"newer-2", kNewer, kUser, 10, 21, R"({"dappid":"none","sid":"1"})"});
        add_chat({"older", kUser, kOlder, 20});
        add_chat({"friend", kFriend, kUser, 5});
        add_chat({"keeper", kKeeper, kUser, 6});
        add_chat({"system", kSystem, kUser, 7});
        // The notifier is no friend either, yet the lists below expect a total of 2, so a message
        // with the value 101 does not make its sender a stranger.
        add_chat({"notice", kNotifier, kUser, 8, 101});
        // The first id owns the row and the second is the other side. The rows add up to 17
        // unread, but the stranger totals below must come to 3 + 2 = 5, without the friend, the
        // keeper and the system account.
        set_unread(kUser, kNewer, 3);
        set_unread(kUser, kOlder, 2);
        set_unread(kUser, kFriend, 7);
        set_unread(kUser, kKeeper, 4);
        set_unread(kUser, kSystem, 1);
    }
    // The type picks the form of the reply: 0 gives full entries, 1 gives simple entries and 10
    // gives the unread sum alone.
    Value strangers(int64_t type) { return as_client(kUser, "msg_getstrangerlist", Value::of({{"type", type}})); }
};

TEST_P(StrangersTest, FullListNewestFirst) {
    Value reply = strangers(0);
    EXPECT_EQ(reply["strangerunreaded"], Value(5));
    EXPECT_EQ(reply["total"], Value(2));
    EXPECT_EQ(reply["result"], Value(1));
    EXPECT_EQ(reply["status"], Value(true));
    ASSERT_EQ(reply["slist"].seq_len(), 2u);
    // Entries count from 1, so index 1 is the newest conversation.
    const Value& newer = reply["slist"][1];
    EXPECT_EQ(newer["unreaded"], Value(3));
    EXPECT_EQ(newer["type"], Value(1));
    EXPECT_EQ(newer["users"]["svyname"], Value("Nell"));
    EXPECT_EQ(newer["msgs"]["msgid"], Value("newer-2"));
    EXPECT_EQ(newer["msgs"]["listinfo"]["status"], Value(false));
    const Value& older = reply["slist"][2];
    EXPECT_EQ(older["users"]["vyid"], Value(kOlder));
    // Otto never wrote back, so his entry carries the user's own message. Having been written to
    // is enough to be listed.
    EXPECT_EQ(older["msgs"]["sendvyid"], Value(kUser));
    EXPECT_EQ(older["unreaded"], Value(2));
}

TEST_P(StrangersTest, UnreadTotalAloneAndSimpleEntries) {
    // Type 10 leaves the list and its total empty, so a total of 0 here does not mean that there
    // are no strangers.
    Value total = strangers(10);
    EXPECT_EQ(total["slist"].seq_len(), 0u);
    EXPECT_EQ(total["total"], Value(0));
    EXPECT_EQ(total["strangerunreaded"], Value(5));

    Value simple = strangers(1);
    // The simple form reports 0 for the unread sum although 5 are waiting. That figure has to come
    // from type 0 or 10.
    EXPECT_EQ(simple["strangerunreaded"], Value(0));
    EXPECT_EQ(simple["total"], Value(2));
    const Value& newer = simple["slist"][1];
    EXPECT_EQ(newer["vyid"], Value(kNewer));
    EXPECT_EQ(newer["name"], Value("Nell"));
    EXPECT_EQ(newer["sphone"], Value("1380000" + std::to_string(kNewer)));
    // The time of the newest message "newer-2" as stored (the fixture's clock may have moved on).
    EXPECT_EQ(newer["created"],
              db().first("SELECT created FROM message WHERE msgid = 'newer-2' AND sendtype = 1").row["created"]);
    EXPECT_TRUE(newer.has("company"));
    EXPECT_TRUE(newer.has("avatar"));
    EXPECT_EQ(simple["slist"][2]["vyid"], Value(kOlder));
}

TEST_P(StrangersTest, ClearingAStrangerDeletesOnlyTheUsersSide) {
    add_chat({"to-newer", kUser, kNewer, 30});
    add_chat({"newer-notice", kNewer, kUser, 9, 101});
    // This is Nell's own count for the same conversation. It has to survive the user's clearing,
    // which is checked further down.
    set_unread(kNewer, kUser, 6);

    EXPECT_EQ(as_client(kUser, "msg_clearstrangermsg", Value::of({{"tovyid", kNewer}})),
              Value::of({{"status", true}, {"reslut", 1}}));
    // Nell keeps her sent copies, her received copy and her row; the notice stays.
    std::vector<Value> left = rows(
        "SELECT msgid, sendtype FROM message WHERE (sendvyid = ? AND tovyid = ?) OR (sendvyid = ? AND tovyid = ?) "
        "ORDER BY msgid, sendtype",
        {kUser, kNewer, kNewer, kUser});
    // Each remaining copy becomes "msgid/sendtype", where 0 is the sender's copy and 1 the
    // receiver's. "to-newer/1" is thus what Nell received, while the user's "to-newer/0" is gone.
    std::vector<std::string> kept;
    for (const Value& row : left) kept.push_back(row["msgid"].as_text() + "/" + std::to_string(numint(row["sendtype"])));
    EXPECT_EQ(kept, (std::vector<std::string>{"newer-1/0", "newer-2/0", "newer-notice/0", "to-newer/1"}));
    // The key of a list row is "owner>other", here "7101>7102". Swapping the ids would look up
    // Nell's row, which must stay.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message_list WHERE msglistid = ?", {std::to_string(kUser) + ">" +
                                                                                    std::to_string(kNewer)}),
              0);
    EXPECT_EQ(unread(kNewer, kUser), 6);
    // Nell leaves the user's strangers; the user stays among hers.
    Value left_list = strangers(0);
    EXPECT_EQ(left_list["total"], Value(1));
    EXPECT_EQ(left_list["slist"][1]["users"]["vyid"], Value(kOlder));
    EXPECT_EQ(left_list["strangerunreaded"], Value(2));
    Value hers = as_client(kNewer, "msg_getstrangerlist", Value::of({{"type", 0}}));
    EXPECT_EQ(hers["total"], Value(1));
    EXPECT_EQ(hers["slist"][1]["users"]["vyid"], Value(kUser));
    EXPECT_EQ(hers["strangerunreaded"], Value(6));
}

TEST_P(StrangersTest, AFailedDeletionIsAFailureAndDeletesNothing) {
    // Without this table the clearing cannot finish. The message rows must then still be complete,
    // whichever of the two tables is handled first.
    ASSERT_TRUE(db().exec("DROP TABLE message_list").ok);
    EXPECT_EQ(as_client(kUser, "msg_clearstrangermsg", Value::of({{"tovyid", kNewer}})),
              Value::of({{"status", false}, {"reslut", -1}}));
    // Nell's two messages are stored in two copies each, which makes 4. A smaller number would
    // mean that half of a failed clearing was kept.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE sendvyid = ?", {kNewer}), 4);
}

TEST_P(StrangersTest, ClearingAllZeroesEveryRowThatNamesTheUser) {
    // One row has the user as the other side and the next does not name the user at all. The first
    // must drop to zero along with the user's own rows, and the second must keep its 8.
    set_unread(kNewer, kUser, 6);
    set_unread(kNewer, kOlder, 8);
    EXPECT_EQ(as_client(kUser, "msg_clearunreadall", Value::record()), Value::of({{"code", 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message_list WHERE unreaded <> 0"), 1);
    EXPECT_EQ(unread(kNewer, kOlder), 8);
}

INSTANTIATE_TEST_SUITE_P(Strangers, StrangersTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
