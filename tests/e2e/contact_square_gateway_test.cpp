// The contact square on a running node, on each test database: accounts, profiles and
// friendships are written straight into the node's database and the blocks are read through
// the gateway with a signed token.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/token.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Checks which people the userlist_square function offers a user, block by block. SetUp starts a
// node on a test database and fills it with a fixed population whose codes and friendship dates
// decide every expected list. The tests only read, sending requests through square, which signs a
// token with the same key that the node's configuration holds. The itype field picks one block,
// and leaving it out returns them all.
constexpr const char* kKey = "contact-square-e2e-key";
constexpr int64_t kUser = 7100001;
constexpr int64_t kFirst = 7100002;   // friend of the user
constexpr int64_t kSecond = 7100003;  // friend of the user
constexpr int64_t kShared = 7100004;  // friend of both friends
constexpr int64_t kFar = 7100005;     // friend of the second friend
constexpr int64_t kNear = 7100006;    // same first four characters of the area code
constexpr int64_t kAside = 7100007;   // area code differing in its third character
constexpr int64_t kBlank = 7100008;   // a profile with no codes
constexpr int64_t kNoProfile = 7100009;
constexpr int64_t kIndustryBase = 7100100;  // 17 accounts of the user's industry

class ContactSquareGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        // The node and db_ are given the same test database, so rows inserted here are the ones
        // the node reads.
        node_ = std::make_unique<NodeProcess>(
            VYNODE_BINARY, std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey + "\"\nurl = \"localhost\"\n\n" +
                               toml_database_section(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        // The user has area, industry and home codes but no school code, which leaves the school
        // block as the one that must stay empty.
        account(kUser, "110105", "IT", "330101", "");
        account(kFirst, "", "", "", "");
        account(kSecond, "", "", "", "");
        account(kShared, "", "", "330177", "");
        account(kFar, "", "", "", "");
        account(kNear, "110199", "", "", "");
        account(kAside, "111105", "", "", "");
        account(kBlank, "", "", "", "");
        // This account gets a userreg row but no userregsub row, and that is what makes the node
        // refuse it.
        run("INSERT INTO userreg (vyid, svyname, createdate) VALUES (?, 'nobody', '2026-01-01 00:00:00')", {kNoProfile});
        // Seventeen is two full pages of eight plus one, so the last page is a partial one.
        for (int64_t i = 0; i < 17; ++i) account(kIndustryBase + i, "", "IT", "", "");
        // A row counts for its owner's side only. The rows from kFirst back to the user and on to
        // kSecond offer the user and an existing friend as candidates, and both have to be
        // filtered out.
        friendship(kUser, kFirst, 1);
        friendship(kUser, kSecond, 2);
        friendship(kFirst, kUser, 3);
        friendship(kFirst, kSecond, 4);
        friendship(kFirst, kShared, 6);
        friendship(kSecond, kShared, 5);
        friendship(kSecond, kFar, 7);
    }
    // Stops the node before the connection closes. Left to the destructors, members go in reverse
    // order and db_ would be first.
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    // A failed assertion leaves only this helper, so SetUp carries on with its remaining inserts,
    // but googletest then skips the test body.
    void run(const std::string& sql, const std::vector<Value>& params) {
        DbResult result = db_->exec(sql, params);
        ASSERT_TRUE(result.ok) << result.error << " in " << sql;
    }
    // Later numbers registered later.
    void account(int64_t vyid, const std::string& area, const std::string& industry, const std::string& home,
                 const std::string& school) {
        // Adding 10 keeps minutes within 10 to 59 and seconds within 10 to 46, so the text needs
        // no zero padding. Account 7100006 gives 6 and 2 as remainders, hence 00:16:12.
        std::string when = "2026-02-01 00:" + std::to_string(10 + vyid % 50) + ":" + std::to_string(10 + vyid % 37);
        run("INSERT INTO userreg (vyid, svyname, createdate) VALUES (?, ?, ?)",
            {vyid, "user " + std::to_string(vyid), when});
        run("INSERT INTO userregsub (vyid, area_code, industry_code, home_code, school_code, regdate) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {vyid, area, industry, home, school, when});
    }
    // The day is pasted behind a fixed zero, so it must be a single digit from 1 to 9.
    void friendship(int64_t owner, int64_t other, int day) {
        run("INSERT INTO userfriend (vyid, friendvyid, adddate) VALUES (?, ?, ?)",
            {owner, other, "2026-03-0" + std::to_string(day) + " 00:00:00"});
    }

    // Takes the fields by value because it adds the function name to them. Refusals pass the cmd
    // check too, so callers have to look at result and status themselves.
    Value square(Value fields, int64_t vyid = kUser) {
        fields.set("functionname", "userlist_square");
        Value user = Value::of({{"vyid", vyid}});
        std::string token = "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
        Value reply = post_route(node_->web_port(), fields, token);
        EXPECT_EQ(reply["cmd"], Value("fun")) << json_write(reply);
        return reply;
    }
    // Keeps the reply's order, so comparing with a list also checks how people are sorted.
    static std::vector<int64_t> ids(const Value& list) {
        std::vector<int64_t> found;
        for (const auto& [at, person] : list.as_record()) found.push_back(numint(person["vyid"]));
        return found;
    }
    static std::vector<std::string> keys(const Value& record) {
        std::vector<std::string> found;
        for (const auto& [key, value] : record.as_record()) found.push_back(key.as_text());
        return found;
    }

    // Declared first and so destroyed last, after the node and the connection that use it.
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

// These keys open every slist, whichever block is asked for; the tests append the block's own keys
// in the order the reply has them.
const std::vector<std::string> kCodes{"area_code", "industry_code", "home_code", "school_code"};

TEST_P(ContactSquareGateway, BlocksTheirKeysAndRefusal) {
    // The refusal does not depend on the block: all blocks and the area block alone both answer
    // -1, with no slist.
    for (int64_t itype : {0, 2}) {
        Value refused = square(Value::of({{"itype", itype}}), kNoProfile);
        EXPECT_EQ(refused["result"], Value(-1));
        EXPECT_EQ(refused["status"], Value(false));
        EXPECT_FALSE(refused.has("slist"));
    }
    std::vector<std::string> area_keys = kCodes;
    for (const char* key : {"arealist", "areacount", "areapagesize"}) area_keys.push_back(key);
    Value area = square(Value::of({{"itype", 2}}));
    EXPECT_EQ(area["result"], Value(0));
    EXPECT_EQ(area["status"], Value(true));
    EXPECT_EQ(keys(area["slist"]), area_keys);
    EXPECT_EQ(area["slist"]["area_code"], Value("110105"));
    EXPECT_EQ(area["slist"]["school_code"], Value(""));
    // 110199 shares its first four characters, 1101, with the user's 110105, while 111105 begins
    // with 1111.
    EXPECT_EQ(ids(area["slist"]["arealist"]), std::vector<int64_t>{kNear}) << "never the user, never 111105";
    EXPECT_EQ(area["slist"]["areacount"], Value(1));
    // The whole person is compared, so an extra field would fail. SetUp stores no phone, job,
    // company or picture, hence the blanks and the default icon.
    EXPECT_EQ(area["slist"]["arealist"][1],
              Value::of({{"vyid", kNear}, {"svyname", "user 7100006"}, {"sphone", ""},
                         {"avatar", "/img/default/user/defaultIcon1.png"}, {"job", ""}, {"company", ""},
                         {"signature", ""}}));
    // An itype without a block is not refused; the reply simply holds the codes alone.
    EXPECT_EQ(keys(square(Value::of({{"itype", 7}}))["slist"]), kCodes);

    Value all = square(Value::record());
    std::vector<std::string> every = kCodes;
    for (const char* key : {"sfriends", "sfriendcount", "sfriendpagesize", "arealist", "areacount", "areapagesize",
                            "sjobs", "jobcount", "jobpagesize", "homelist", "homecount", "homepagesize", "schoollist",
                            "schoolcount", "schoolpagesize", "recommend"})
        every.push_back(key);
    EXPECT_EQ(keys(all["slist"]), every);
    // 330177 and the user's 330101 agree in their first four characters.
    EXPECT_EQ(ids(all["slist"]["homelist"]), std::vector<int64_t>{kShared});
    // Everyone else written by account has a blank school code too, so treating blank as equal to
    // blank would fill this block.
    EXPECT_EQ(all["slist"]["schoolcount"], Value(0)) << "the user has no school code";
    EXPECT_EQ(all["slist"]["schoolpagesize"], Value(0));
    // Which people are recommended is left open. Only the number, equal to a default page, and the
    // absence of friends and the user are fixed.
    EXPECT_EQ(all["slist"]["recommend"].size(), 8u);
    for (const auto& [at, person] : all["slist"]["recommend"].as_record()) {
        EXPECT_EQ(person["isfriend"], Value(0));
        EXPECT_NE(numint(person["vyid"]), kUser);
    }

    // Several other accounts have a blank area code as well, yet none of them may be listed.
    Value blank = square(Value::of({{"itype", 2}}), kBlank);
    EXPECT_EQ(blank["slist"]["arealist"], Value::record());
    EXPECT_EQ(blank["slist"]["areacount"], Value(0));
    EXPECT_EQ(blank["slist"]["areapagesize"], Value(0));
}

TEST_P(ContactSquareGateway, CommonFriendsOnceAndPagesOfAnIndustry) {
    Value common = square(Value::of({{"itype", 1}}));
    // The friends' rows lead to the user, kSecond, kShared on days 5 and 6, and kFar on day 7.
    // Dropping the user and the direct friend and merging the double leaves kShared, then kFar.
    EXPECT_EQ(ids(common["slist"]["sfriends"]), (std::vector<int64_t>{kShared, kFar}))
        << "the shared friend placed by its earliest friendship, once; never a friend or the user";
    EXPECT_EQ(common["slist"]["sfriendcount"], Value(2));
    // Despite its name this field is the number of pages: two people at eight to a page make one.
    EXPECT_EQ(common["slist"]["sfriendpagesize"], Value(1));
    EXPECT_EQ(common["slist"]["sfriends"][1]["isfriend"], Value(0));

    // Pages count from 0 here, so size 8 puts rows 1 to 8 on page 0 and the seventeenth on page 2.
    // A page outside the range lists nobody but keeps the count of 17 and the 3 pages, while a
    // size of zero or less clears those as well. Empty values act like page 0 and size 8. The user
    // shares the industry but is not counted.
    struct Case {
        Value page, pagesize;
        size_t listed;
        int64_t count, pages;
    } cases[] = {
        {0, 8, 8, 17, 3}, {2, 8, 1, 17, 3}, {3, 8, 0, 17, 3}, {Value(), Value(), 8, 17, 3},
        {0, 0, 0, 0, 0},  {0, -4, 0, 0, 0}, {-1, 8, 0, 17, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json_write(Value::of({{"page", c.page}, {"pagesize", c.pagesize}})));
        Value reply = square(Value::of({{"itype", 3}, {"page", c.page}, {"pagesize", c.pagesize}}));
        EXPECT_EQ(reply["slist"]["sjobs"].size(), c.listed);
        EXPECT_EQ(reply["slist"]["jobcount"], Value(c.count));
        EXPECT_EQ(reply["slist"]["jobpagesize"], Value(c.pages));
    }
    // With all blocks requested, a zero size also reaches the recommendations, which have no count
    // of their own, and the count of common friends drops from 2 to 0.
    Value zero = square(Value::of({{"pagesize", 0}}));
    EXPECT_EQ(zero["slist"]["sfriendcount"], Value(0));
    EXPECT_EQ(zero["slist"]["recommend"], Value::record());
}

INSTANTIATE_TEST_SUITE_P(ContactSquareGateway, ContactSquareGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
