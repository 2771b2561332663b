// Scan-login ids and user cards on both databases.
#include "accounts/user_card.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>

#include "accounts/removal_fixture.h"
#include "accounts/scan_login.h"
#include "core/lib/profile.h"
#include "core/modules/scope_schema.h"
#include "dapp/plugin_schema.h"
#include "dapp/schema.h"

namespace vy {
namespace {

constexpr int64_t kCardOwner = 200001;
constexpr int64_t kViewer = 200002;

class UserCardTest : public AccountRowsTest {
protected:
    // The card lists the feed's moments through the item scope and plugin tables.
    void SetUp() override {
        // The base set-up comes first, since the tables added below go into the database that db()
        // returns.
        AccountRowsTest::SetUp();
        for (const auto& tables : {scope_tables(), dapp_tables(), dapp_plugin_tables()}) ensure_tables(db(), tables);
    }
    // Stores the feed app's id as JSON text in the dynamicappid parameter. The card is refused
    // with -2 while this row is missing, so a test that expects a card calls this first.
    void name_feed_app() {
        put("sys_parameter", Value::of({{"sid", "p1"},
                                        {"paramname", "dynamicappid"},
                                        {"paramvalue", "{\"dappModule\":\"mod-1\",\"dappid\":\"feed-1\"}"}}));
    }
    // Runs getusercard for kViewer, so the reader is a different user from the owner whose card is
    // asked for.
    Value card(Value fields) { return as_user(kViewer, getusercard, std::move(fields)); }
};

// Ten organisations with a membership each go past the list's limit of eight, so the list and the
// count must give different numbers.
TEST_P(UserCardTest, ListsEightOrganisationsAndCountsThemAll) {
    name_feed_app();
    put("userreg", Value::of({{"vyid", kCardOwner}, {"svyname", "Card Owner"}, {"sphone", "13800000009"}}));
    put("userregsub", Value::of({{"vyid", kCardOwner}, {"email", "owner@example.com"}, {"location", "Hangzhou"}}));
    for (int64_t i = 1; i <= 10; ++i) {
        put("orgreg",
            Value::of({{"orgid", 700 + i}, {"orgname", "org " + std::to_string(i)}, {"companylogo", "/l.png"}}));
        put("orguser", Value::of({{"orgid", 700 + i}, {"vyid", kCardOwner}}));
    }
    // A membership row without its orgreg row: the count below stays at 10 instead of 11, so only
    // memberships whose organisation exists are counted.
    put("orguser", Value::of({{"orgid", 800}, {"vyid", kCardOwner}}));  // no such organisation

    Value reply = card(Value::of({{"cardvyid", kCardOwner}}));
    EXPECT_EQ(reply["result"], Value(0));
    EXPECT_EQ(reply["status"], Value(true));
    EXPECT_EQ(reply["orgcount"], Value(10));
    ASSERT_EQ(reply["orglist"].size(), 8u);
    // Sequences are read from 1, so this is the first entry, organisation 701. Comparing the whole
    // record also proves that the entry carries no fields beyond these three.
    EXPECT_EQ(reply["orglist"][1], Value::of({{"orgid", 701}, {"orgname", "org 1"}, {"companylogo", "/l.png"}}));
    const Value& user = reply["userinfo"];
    EXPECT_EQ(user["svyname"], Value("Card Owner"));
    EXPECT_EQ(user["email"], Value("owner@example.com"));
    EXPECT_EQ(user["location"], Value("Hangzhou"));
    // No background was stored for this owner, yet the field is present as empty text.
    EXPECT_EQ(user["cardbackground"], Value(""));
    // The request named no page, so these are the defaults: page 0 with 10 rows. An empty slist is
    // compared as an empty record, not as null.
    EXPECT_EQ(reply["comments"], Value::of({{"slist", Value::record()},
                                            {"page", 0},
                                            {"pagesize", 10},
                                            {"total", 0},
                                            {"totalpage", 0},
                                            {"praisecount", 0},
                                            {"code", 0}}));
    // The nested moments list reports success with result 1, while the card around it uses 0.
    EXPECT_EQ(reply["dynlist"], Value::of({{"result", 1},
                                           {"status", true},
                                           {"glist", Value::record()},
                                           {"page", 0},
                                           {"pagesize", 10},
                                           {"total", 0},
                                           {"record", Value::of({{"ct", 0}})}}));
    // A page size in the request replaces the default of 10 in the comments block.
    EXPECT_EQ(card(Value::of({{"cardvyid", kCardOwner}, {"page", 2}, {"pagesize", 5}}))["comments"]["pagesize"],
              Value(5));
}

// An id without a userreg row is not an error: the reply keeps result 0 and fills the card with
// the removed account's name and avatar.
TEST_P(UserCardTest, AnUnknownAccountShowsTheRemovedCard) {
    name_feed_app();
    Value reply = card(Value::of({{"cardvyid", 404404}}));
    EXPECT_EQ(reply["result"], Value(0));
    EXPECT_EQ(reply["userinfo"]["svyname"], Value(kRemovedName));
    EXPECT_EQ(reply["userinfo"]["avatar"], Value(kRemovedUserAvatar));
    // The email key is absent altogether here, not present and empty.
    EXPECT_FALSE(reply["userinfo"].has("email"));
    EXPECT_EQ(reply["orglist"], Value::record());
    EXPECT_EQ(reply["orgcount"], Value(0));
}

TEST_P(UserCardTest, RefusesWithoutAnAccountOrAFeedApp) {
    // The request names an account, so -2 can only come from the missing feed app. That kCardOwner
    // has no userreg row does not matter, as the test above shows.
    EXPECT_EQ(card(Value::of({{"cardvyid", kCardOwner}})), Value::of({{"result", -2}, {"status", false}}));
    name_feed_app();
    // With the app now named, a request without cardvyid gets -1, which keeps the two refusals
    // apart.
    EXPECT_EQ(card(Value::record()), Value::of({{"result", -1}, {"status", false}}));
}

class ScanLoginTest : public AccountRowsTest {};

// Two ids are issued back to back, normally within one second, so a value built from the clock's
// seconds alone would repeat and fail here.
TEST_P(ScanLoginTest, IdsInOneSecondDiffer) {
    Value first = without_token(setloginid, Value::of({{"websocket_name", "17"}}));
    Value second = without_token(setloginid, Value::record());
    // regex_match must cover the whole text, so an id has exactly 32 lowercase hexadecimal digits.
    const std::regex hex32("[0-9a-f]{32}");
    for (const Value& reply : {first, second}) {
        EXPECT_EQ(reply["result"], Value(0));
        EXPECT_EQ(reply["status"], Value(true));
        EXPECT_TRUE(std::regex_match(reply["loginid"].as_text(), hex32)) << reply["loginid"].as_text();
    }
    EXPECT_NE(first["loginid"], second["loginid"]);
    EXPECT_EQ(first["wsname"], Value("17"));
    // A request without websocket_name is still served, and the name comes back as empty text.
    EXPECT_EQ(second["wsname"], Value(""));
    EXPECT_EQ(db().first("SELECT websocketname FROM logincode WHERE logincode = ?", {first["loginid"]}).row,
              Value::of({{"websocketname", "17"}}));
    EXPECT_EQ(count_rows("logincode"), 2);
}

// Issuing an id also clears out old ones. A row 601 seconds old must go and one 500 seconds old
// must stay, which leaves room for a slow run before the young row would age out.
TEST_P(ScanLoginTest, IdsPastTheirLifetimeGoWhenIdsAreIssued) {
    const std::time_t now = std::time(nullptr);
    put("logincode",
        Value::of({{"websocketname", "1"}, {"logincode", "old"}, {"createdate", local_time_text(now - 601)}}));
    put("logincode",
        Value::of({{"websocketname", "2"}, {"logincode", "young"}, {"createdate", local_time_text(now - 500)}}));
    without_token(setloginid, Value::record());
    EXPECT_EQ(count_where("logincode", "logincode", "old"), 0);
    EXPECT_EQ(count_where("logincode", "logincode", "young"), 1);
    // The two rows left are the young id and the one just issued.
    EXPECT_EQ(count_rows("logincode"), 2);
}

TEST_P(ScanLoginTest, NoIdWhenItCannotBeStored) {
    // Dropping the table makes the insert fail. The reply is compared whole, so it must not carry
    // a loginid that no row backs.
    ASSERT_TRUE(db().exec("DROP TABLE logincode").ok);
    EXPECT_EQ(without_token(setloginid, Value::record()), Value::of({{"result", -1}, {"status", false}}));
}

// TEST_P bodies run only when instantiated: this runs the suite once for each label from
// test_database_labels().
INSTANTIATE_TEST_SUITE_P(UserCard, UserCardTest, testing::ValuesIn(test_database_labels()), test_database_name);
INSTANTIATE_TEST_SUITE_P(ScanLogin, ScanLoginTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
