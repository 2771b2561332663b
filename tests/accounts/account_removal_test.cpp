// Account removal on both databases: what goes, what stays, and the all-or-nothing failure.
#include "accounts/account_removal.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "accounts/removal_fixture.h"

namespace vy {
namespace {

// The tests tie this number to the phone, the mail address and the WeChat identity below only
// through the `userauth` rows that `SetUp` writes.
constexpr int64_t kRemoved = 100001;
constexpr int64_t kSamePhone = 100002;  // another account registered with the same phone
constexpr int64_t kThird = 100003;
constexpr int64_t kSystem = 501;    // a sender without an account row
constexpr int64_t kOwnedRoom = 80;  // the removed account's group
constexpr int64_t kOtherRoom = 70;  // the third user's group
constexpr const char* kPhone = "13800000001";
constexpr const char* kMail = "gone@example.com";
constexpr const char* kWechat = "wx-gone";

// One place that can name the account. A table has an entry for each such column, so `message` is
// listed by sender and by receiver; a missing entry would leave that column unchecked in the first
// test.
struct Column {
    const char* table;
    const char* column;
};

// Every row naming the removed account, by the column that names it.
const std::vector<Column> kRemovedRows = {
    {"userauth", "vyid"},
    {"userreg", "vyid"},
    {"userregsub", "vyid"},
    {"message", "sendvyid"},
    {"message", "tovyid"},
    {"message_list", "sendvyid"},
    {"message_list", "tovyid"},
    {"invitation", "ivyid"},
    {"invitation", "vyid"},
    {"roommessage", "sendvyid"},
    {"roomnotice", "vyid"},
    {"roommessage", "roomid"},
    {"userfriend", "friendvyid"},
    {"userfriend", "vyid"},
    {"userfriendapply", "vyid"},
    {"userfriendapply", "tovyid"},
    {"roomuser", "vyid"},
    {"room", "createvyid"},
    {"roomapply", "vyid"},
    {"orguser", "vyid"},
    {"orgreg", "createvyid"},
    {"orgapply", "vyid"},
    {"news", "createvyid"},
    {"newsreview", "reviewvyid"},
    {"dailylog", "vyid"},
    {"dailylog_refer", "tovyid"},
    {"dailylog_review", "reviewvyid"},
    {"activities", "vyid"},
    {"activities_collect", "vyid"},
    {"activities_join", "joinvyid"},
};

// Seeds the same mixture before each test: rows that name the removed account, and rows that look
// related but must survive. The two groups are kept in separate helpers, so a new table needs a
// row in the first, an entry in `kRemovedRows` and, where others can own rows there, one in the
// second.
class AccountRemovalTest : public AccountRowsTest {
protected:
    void SetUp() override {
        AccountRowsTest::SetUp();
        // Both of these accounts carry `kPhone` in `userreg`, but only `kRemoved` owns it as a
        // credential in `userauth`; `kSamePhone` has 13800000002 there. A removal that searched
        // `userreg` by phone would hit both.
        add_account(kRemoved, kPhone);
        add_account(kSamePhone, kPhone);
        add_account(kThird, "13800000003");
        put("userauth", Value::of({{"vyid", kRemoved}, {"certtype", 1}, {"certitem", kPhone}}));
        put("userauth", Value::of({{"vyid", kRemoved}, {"certtype", 3}, {"certitem", kMail}}));
        put("userauth", Value::of({{"vyid", kRemoved}, {"certtype", 2}, {"certitem", kWechat}}));
        put("userauth", Value::of({{"vyid", kSamePhone}, {"certtype", 1}, {"certitem", "13800000002"}}));
        put("userauth", Value::of({{"vyid", kThird}, {"certtype", 1}, {"certitem", "13800000003"}}));
        // This table and `smscode` hold no account number in these rows. They can be reached only
        // through the account's credentials, so the removal has to know the `certitem` values even
        // though the `userauth` rows go as well.
        put("wxlogintmp", Value::of({{"openid", kWechat}, {"vywxloginid", "l1"}}));
        put("wxlogintmp", Value::of({{"openid", "wx-third"}, {"vywxloginid", "l2"}}));
        put("smscode", Value::of({{"sphone", kPhone}, {"scode", "1234"}}));
        put("smscode", Value::of({{"sphone", "13800000003"}, {"scode", "5678"}}));
        add_removed_account_rows();
        add_surviving_rows();
    }

    void add_account(int64_t vyid, const std::string& phone) {
        put("userreg", Value::of({{"vyid", vyid}, {"sphone", phone}, {"svyname", "user" + std::to_string(vyid)}}));
        put("userregsub", Value::of({{"vyid", vyid}}));
    }

    void message(int64_t from, int64_t to, const std::string& id) {
        put("message", Value::of({{"msgid", id}, {"sendvyid", from}, {"tovyid", to}, {"sendtype", 0}}));
    }

    // Gives every column of `kRemovedRows` at least one row to lose. Where a table names the
    // account in two columns, separate rows are used, so a removal that handles just one column
    // leaves a row behind.
    void add_removed_account_rows() {
        const int64_t v = kRemoved;
        message(v, kThird, "m1");
        message(kThird, v, "m2");
        put("message_list", Value::of({{"msglistid", "l1"}, {"sendvyid", v}, {"tovyid", kThird}}));
        put("message_list", Value::of({{"msglistid", "l2"}, {"sendvyid", kThird}, {"tovyid", v}}));
        put("invitation", Value::of({{"sid", "i1"}, {"ivyid", v}}));
        put("invitation", Value::of({{"sid", "i2"}, {"vyid", v}}));
        // Invitations i3 and i4 were made by the third user and name the removed account only by
        // phone or mail, so a delete by `ivyid` or `vyid` would miss them.
        put("invitation", Value::of({{"sid", "i3"}, {"ivyid", kThird}, {"sphone", kPhone}}));
        put("invitation", Value::of({{"sid", "i4"}, {"ivyid", kThird}, {"smail", kMail}}));
        put("room", Value::of({{"roomid", kOwnedRoom}, {"createvyid", v}}));
        // The two messages need different rules: r1 goes because of its sender although group 70
        // stays, r2 goes because group 80 is removed although its sender stays.
        put("roommessage", Value::of({{"msgid", "r1"}, {"sendvyid", v}, {"roomid", kOtherRoom}}));
        put("roommessage", Value::of({{"msgid", "r2"}, {"sendvyid", kThird}, {"roomid", kOwnedRoom}}));
        put("roomnotice", Value::of({{"vyid", v}}));
        put("userfriend", Value::of({{"vyid", v}, {"friendvyid", kThird}}));
        put("userfriend", Value::of({{"vyid", kThird}, {"friendvyid", v}}));
        put("userfriendapply", Value::of({{"vyid", v}, {"tovyid", kThird}}));
        put("userfriendapply", Value::of({{"vyid", kThird}, {"tovyid", v}}));
        put("roomuser", Value::of({{"roomid", kOtherRoom}, {"vyid", v}}));
        put("roomapply", Value::of({{"vyid", v}, {"roomid", kOtherRoom}}));
        put("orgreg", Value::of({{"orgid", 900}, {"createvyid", v}}));
        put("orguser", Value::of({{"orgid", 901}, {"vyid", v}}));
        put("orgapply", Value::of({{"vyid", v}, {"orgid", 901}}));
        put("news", Value::of({{"newsid", "n1"}, {"createvyid", v}}));
        put("newsreview", Value::of({{"reviewvyid", v}}));
        put("dailylog", Value::of({{"logid", "d1"}, {"vyid", v}}));
        put("dailylog_refer", Value::of({{"logid", "d2"}, {"tovyid", v}}));
        put("dailylog_review", Value::of({{"logid", "d2"}, {"reviewvyid", v}}));
        put("activities", Value::of({{"sid", "a1"}, {"vyid", v}}));
        put("activities_collect", Value::of({{"actid", "a2"}, {"vyid", v}}));
        put("activities_join", Value::of({{"actid", "a2"}, {"sid", "j1"}, {"joinvyid", v}}));
    }

    // Rows of other accounts, among them those whose partner has no account row.
    void add_surviving_rows() {
        // 501 and 424242 have no `userreg` row. These messages would be lost if the removal
        // cleaned up by looking for partners without an account instead of matching the removed
        // number.
        message(kSystem, kThird, "s1");
        message(kThird, kSamePhone, "s2");
        message(kThird, 424242, "s3");
        put("message_list", Value::of({{"msglistid", "s1"}, {"sendvyid", kThird}, {"tovyid", kSamePhone}}));
        put("invitation", Value::of({{"sid", "s1"}, {"ivyid", kThird}, {"sphone", "13900000000"}, {"smail", ""}}));
        put("room", Value::of({{"roomid", kOtherRoom}, {"createvyid", kThird}}));
        put("roommessage", Value::of({{"msgid", "s1"}, {"sendvyid", kThird}, {"roomid", kOtherRoom}}));
        // Group 999 has no `room` row, so this message looks like one whose group was deleted. It
        // must stay, because only messages of the removed account's own groups are to go.
        put("roommessage", Value::of({{"msgid", "s2"}, {"sendvyid", kThird}, {"roomid", 999}}));
        // Membership rows of other users outlive the group, and in the same way the `orguser` row
        // below outlives organisation 900, which the removed account created.
        put("roomuser", Value::of({{"roomid", kOwnedRoom}, {"vyid", kThird}}));
        put("userfriend", Value::of({{"vyid", kThird}, {"friendvyid", kSamePhone}}));
        put("userfriendapply", Value::of({{"vyid", 424242}, {"tovyid", kThird}}));
        put("userfriendapply", Value::of({{"vyid", kThird}, {"tovyid", 424242}}));
        put("orguser", Value::of({{"orgid", 900}, {"vyid", kThird}}));
        put("news", Value::of({{"newsid", "s1"}, {"createvyid", kThird}}));
        put("activities_join", Value::of({{"actid", "a2"}, {"sid", "s1"}, {"joinvyid", kThird}}));
    }

    // A snapshot for the tests that expect no change. Tables listed twice in `kRemovedRows` are
    // counted again under the same key, which is harmless. It compares numbers of rows, not their
    // contents.
    std::map<std::string, int64_t> table_counts() {
        std::map<std::string, int64_t> counts;
        for (const char* table : {"wxlogintmp", "smscode"}) counts[table] = count_rows(table);
        for (const Column& c : kRemovedRows) counts[c.table] = count_rows(c.table);
        return counts;
    }

    Value remove(const std::string& phone) { return as_admin(deleteuser, Value::of({{"sphone", phone}})); }
};

// Checks from both sides: first that nothing naming the account is left, then that the
// neighbouring rows are still there.
TEST_P(AccountRemovalTest, RemovesEveryRowOfTheAccountAndNoOther) {
    EXPECT_EQ(remove(kPhone), Value::of({{"result", 1}, {"status", true}, {"msg", "user data delete successful!!"}}));
    // The `roomid` entry holds a group number, so it is compared with 80 and the others with
    // 100001. Thus `roommessage` is counted once for `sendvyid` 100001 and once for `roomid` 80.
    for (const Column& c : kRemovedRows)
        EXPECT_EQ(count_where(c.table, c.column, c.column == std::string("roomid") ? kOwnedRoom : kRemoved), 0)
            << c.table << "." << c.column;
    EXPECT_EQ(count_where("wxlogintmp", "openid", kWechat), 0);
    EXPECT_EQ(count_where("smscode", "sphone", kPhone), 0);
    EXPECT_EQ(count_where("invitation", "smail", kMail), 0);
    EXPECT_EQ(count_where("invitation", "sphone", kPhone), 0);

    EXPECT_EQ(count_where("userreg", "vyid", kSamePhone), 1) << "the same phone under another number stays";
    EXPECT_EQ(count_where("userauth", "vyid", kSamePhone), 1);
    for (const char* id : {"s1", "s2", "s3"}) EXPECT_EQ(count_where("message", "msgid", id), 1) << id;
    EXPECT_EQ(count_where("roommessage", "roomid", 999), 1) << "no sweep of other groups' messages";
    // Group 70 had two messages, r1 from the removed account and s1 from the third user; the one
    // left is s1.
    EXPECT_EQ(count_where("roommessage", "roomid", kOtherRoom), 1);
    EXPECT_EQ(count_where("roomuser", "vyid", kThird), 1) << "members of the removed group keep their rows";
    EXPECT_EQ(count_where("userfriendapply", "vyid", 424242), 1);
    EXPECT_EQ(count_where("userfriendapply", "tovyid", 424242), 1);
    // Exact totals catch deleting too much and too little alike. `invitation` starts with five
    // rows, i1 to i4 and s1, and must end with one; `userregsub` starts with one row for each of
    // three accounts and must end with two.
    for (const char* table : {"message_list", "invitation", "room", "userfriend", "orguser", "news", "activities_join",
                              "wxlogintmp", "smscode", "userregsub"})
        EXPECT_EQ(count_rows(table), table == std::string("userregsub") ? 2 : 1) << table;

    // The second call finds no credential for the phone any more. The `userreg` row of
    // `kSamePhone` still carries it, so this answer also shows that the lookup goes by `userauth`.
    EXPECT_EQ(remove(kPhone), Value::of({{"result", -1}, {"status", false}, {"msg", "vyid not found!"}}));
}

TEST_P(AccountRemovalTest, RefusalsDeleteNothing) {
    // The two extra rows set up the two lookup failures: a credential whose number is 0 gives -2,
    // and an account row without a credential gives -1. They are written before the snapshot so
    // that they count as existing rows.
    put("userauth", Value::of({{"vyid", 0}, {"certtype", 1}, {"certitem", "13700000000"}}));
    put("userreg", Value::of({{"vyid", 100009}, {"sphone", "13600000000"}}));
    const auto before = table_counts();
    struct Case {
        const char* what;
        Value reply;
        Value expected;
    };
    // The four calls run here, in order, while the array is being filled; the loop below only
    // compares the stored replies. The last two use the phone of a real account, so a missing
    // permission check would show up as lost rows.
    const Case cases[] = {
        {"an unknown phone, though an account row carries it", remove("13600000000"),
         Value::of({{"result", -1}, {"status", false}, {"msg", "vyid not found!"}})},
        {"a credential of no account", remove("13700000000"),
         Value::of({{"result", -2}, {"status", false}, {"msg", "vyid not found!"}})},
        {"a caller who is no administrator", as_user(kThird, deleteuser, Value::of({{"sphone", kPhone}})),
         permission_denied()},
        {"no token", without_token(deleteuser, Value::of({{"sphone", kPhone}})), permission_denied()},
    };
    for (const Case& c : cases) EXPECT_EQ(c.reply, c.expected) << c.what;
    // One comparison after all four calls is enough, since a deletion by one of them would still
    // show in the totals.
    EXPECT_EQ(table_counts(), before);
}

// Dropping a table that the removal has to touch makes one of its statements fail. The counts can
// match afterwards only if the deletes done before that statement were rolled back.
TEST_P(AccountRemovalTest, AFailedStepUndoesEveryStep) {
    ASSERT_TRUE(db().exec("DROP TABLE activities_join").ok);
    // Taken after the drop, so that the missing table is seen in the same state by both snapshots.
    auto before = table_counts();
    Value reply = remove(kPhone);
    EXPECT_EQ(reply["result"], Value(-3));
    EXPECT_EQ(reply["status"], Value(false));
    // Only the type is checked, not the wording of the message.
    EXPECT_TRUE(reply["msg"].is_text());
    EXPECT_EQ(table_counts(), before);
    // The totals do not say whose rows remain, so the account itself is looked up as well.
    EXPECT_EQ(count_where("userreg", "vyid", kRemoved), 1);
}

// Runs each `TEST_P` above once for every label that `test_database_labels` returns.
INSTANTIATE_TEST_SUITE_P(AccountRemoval, AccountRemovalTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy
