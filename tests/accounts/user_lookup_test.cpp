/*
 * Exercises account lookup, WeChat login saving, WeChat binding and number allocation, and checks
 * the rows, cache entries, frames and messages they leave behind. A test arranges its rows through
 * the fixture helpers, calls the vyuser functions directly and then reads the outcome back from
 * the tables, the cache or the fake host. The fake host keeps the frames sent to pages, which is
 * how the scan-code tests see what a waiting page would get. That list grows through a test, so it
 * has to be emptied before a step that expects silence.
 */
#include "accounts/user_lookup.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts/login_fixture.h"
#include "core/lib/token.h"

namespace vy {
namespace {

// These ids stay clear of 4000001 to 4000003, the numbers that CredentialNumbersAndWechatAccounts
// expects to be handed out.
constexpr int64_t kAlice = 4000101;
constexpr int64_t kBob = 4000202;
const std::string kAlicePhone = "13800000101";

class UserLookup : public LoginFixture {
protected:
    // Alice and Bob exist in every test, so a test that depends on an empty userauth has to clear
    // it first, as the last one does.
    void SetUp() override {
        LoginFixture::SetUp();
        add_account(kAlice, kAlicePhone);
        add_account(kBob, "13800000202");
    }
    // The false leaves the password out of the returned account. The username may be a phone
    // number, an account id or, with kLoginWechatTemporary, a temporary login id.
    Value lookup(const Value& username, int64_t logintype = 0, const Value& password = "") {
        return vyuser::getUserFromDB(node(), username, false, logintype, password);
    }
    // Derives the remaining fields from openid so that a test can predict them: union-a gives the
    // nickname "nick union-a" and the openid2 "app-union-a".
    vyuser::WechatLogin wechat(const std::string& loginid, const std::string& openid) {
        return {loginid, openid, "nick " + openid, "https://img.example/" + openid + ".png", 7200, "app-" + openid};
    }
    // Rows pushed into a record count from 1, so rows[1] is the one with the lowest openid.
    Value wxlogintmp_rows() {
        Value rows = Value::record();
        for (const Value& row : db().rowsa("SELECT openid, nickname, headimgurl, expires_in, vywxloginid, istatus, "
                                           "openid2 FROM wxlogintmp ORDER BY openid"))
            rows.push(row);
        return rows;
    }
    std::vector<test::FakeHost::SentWs> sent_ws() { return host().sent_ws(); }
};

TEST_P(UserLookup, AvatarIsTheAccountsOwnElseItsGreatestWechatHeadImageElseTheDefault) {
    add_account(4000303, "13800000303", "", "/img/own.png");
    add_credential(kBob, kCertWechat, "union-b1");
    add_credential(kBob, kCertWechat, "union-b2");
    add_wechat_login("union-b1", "id-b1", "https://img.example/a.png");
    add_wechat_login("union-b2", "id-b2", "https://img.example/z.png");
    // The stranger's image sorts after both of Bob's. Picking the greatest image without limiting
    // it to the account's own credentials would return zz.png and fail the second case.
    add_wechat_login("union-stranger", "id-s", "https://img.example/zz.png");
    struct Case {
        const char* name;
        Value username;
        Value avatar;
    } cases[] = {
        {"own avatar", "13800000303", "/img/own.png"},
        {"greatest head image of its own WeChat logins", kBob, "https://img.example/z.png"},
        {"no WeChat login", kAlicePhone, vyuser::kDefaultAvatar},
    };
    for (const Case& c : cases) {
        Value account = lookup(c.username);
        EXPECT_EQ(account["avatar"], c.avatar) << c.name;
        EXPECT_FALSE(account.has("svypassword")) << c.name << ": not asked for";
    }
    EXPECT_TRUE(vyuser::getUserFromDB(node(), kAlicePhone, true, 0, "")["svypassword"].is_text());
    // An unknown phone number gives an absent value, not an empty account.
    EXPECT_TRUE(lookup("13999999999").is_absent());
}

TEST_P(UserLookup, WechatTemporaryLoginHasNoDefaultAvatar) {
    // Clearing the avatar here and leaving the WeChat image empty below takes away both sources.
    // An ordinary lookup would then end at kDefaultAvatar; the temporary login has to return the
    // empty string.
    ASSERT_TRUE(db().exec("UPDATE userreg SET avatar = '' WHERE vyid = ?", {kAlice}).ok);
    add_credential(kAlice, kCertWechat, "union-a");
    add_wechat_login("union-a", "id-a", "");
    EXPECT_EQ(lookup("id-a", vyuser::kLoginWechatTemporary)["avatar"], Value(""));
}

TEST_P(UserLookup, SavingAWechatLoginKeepsOneRowPerIdentityTheLatest) {
    EXPECT_EQ(vyuser::savewxinfo(node(), wechat("first-id", "union-x")), 0) << "no account holds it";
    vyuser::WechatLogin again = wechat("second-id", "union-x");
    again.nickname = "renamed";
    // The first save stored app-union-x, so an absent value must clear the column and not keep the
    // earlier text. The row read back then has no openid2 field.
    again.openid2 = Value();
    EXPECT_EQ(vyuser::savewxinfo(node(), again), 0);
    Value rows = wxlogintmp_rows();
    ASSERT_EQ(rows.seq_len(), 1u) << json_write(rows);
    EXPECT_EQ(rows[1]["vywxloginid"], Value("second-id"));
    EXPECT_EQ(rows[1]["nickname"], Value("renamed"));
    EXPECT_EQ(numint(rows[1]["expires_in"]), 7200);
    EXPECT_EQ(numint(rows[1]["istatus"]), 0);
    EXPECT_FALSE(rows[1].has("openid2"));

    add_credential(kAlice, kCertWechat, "union-a");
    // The return value tells whether an account holds the identity: 1 here, 0 for union-x above.
    EXPECT_EQ(vyuser::savewxinfo(node(), wechat("third-id", "union-a")), 1);
    // union-a sorts before union-x, so the new row is now rows[1].
    EXPECT_EQ(wxlogintmp_rows()[1]["openid2"], Value("app-union-a"));
}

TEST_P(UserLookup, ScanCodeLoginAnswersTheWaitingPageOnly) {
    add_credential(kAlice, kCertWechat, "union-a");
    // The second argument is the link of the page waiting on the code; empty means that no page
    // waits.
    add_login_code("code-with-page", "77");
    add_login_code("code-without-page", "");

    EXPECT_EQ(vyuser::savewxinfo(node(), wechat("code-with-page", "union-a")), 1);
    std::vector<test::FakeHost::SentWs> sent = sent_ws();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].link, Value("77"));
    Value frame = json_read(sent[0].text).value;
    EXPECT_EQ(frame["code"], Value(0));
    EXPECT_EQ(frame["logintype"], Value(8));
    EXPECT_EQ(frame["op"], Value("loginfortype"));
    EXPECT_EQ(frame["cmd"], Value("fun"));
    EXPECT_EQ(frame["data"]["wsname"], Value("77"));
    // The token field starts with a seven-character prefix, which has to be cut off before
    // verification.
    EXPECT_TRUE(token_verify(frame["token"].as_text().substr(7), kKey, std::time(nullptr)).ok());
    EXPECT_EQ(online_list(), Value::list({"VYID4000101"}));

    // Drops the first login's frame, so that the empty check below speaks for the second login
    // alone.
    host().forget_sent();
    EXPECT_EQ(vyuser::savewxinfo(node(), wechat("code-without-page", "union-a")), 1);
    EXPECT_TRUE(sent_ws().empty()) << "a login code without a page sends to no link";
    EXPECT_EQ(numint(cached_json("VYID4000101")["vyid"]), kAlice) << "the login still succeeded";

    EXPECT_EQ(login(Value::of({{"logintype", 1}, {"username", "code-without-page"}, {"password", ""}}))["code"],
              Value(0))
        << "the scan-code road leaves the temporary id open";
}

TEST_P(UserLookup, ScanCodeLoginOfAnIdentityNoAccountHoldsTellsThePageItFailed) {
    add_login_code("code-with-page", "78");
    add_login_code("code-without-page", "");
    EXPECT_EQ(vyuser::savewxinfo(node(), wechat("code-with-page", "union-nobody")), 0);
    std::vector<test::FakeHost::SentWs> sent = sent_ws();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].link, Value("78"));
    // The whole frame is compared, so an extra field such as a token would fail the test. The
    // login code comes back as data.password.
    EXPECT_EQ(json_read(sent[0].text).value, Value::of({{"code", 8},
                                                        {"data", Value::of({{"password", "code-with-page"}})},
                                                        {"logintype", 8},
                                                        {"info", "login error"},
                                                        {"op", "loginfortype"},
                                                        {"cmd", "fun"}}));

    host().forget_sent();
    EXPECT_EQ(vyuser::savewxinfo(node(), wechat("code-without-page", "union-nobody")), 0);
    // A code that was not added gets the same answer as an identity without an account: 0, no
    // frame and nobody online.
    EXPECT_EQ(vyuser::savewxinfo(node(), wechat("no-such-code", "union-nobody")), 0);
    EXPECT_TRUE(sent_ws().empty());
    EXPECT_TRUE(online_list().is_absent());
}

TEST_P(UserLookup, BindingTellsTheUserTheOutcomeInAWechatMessage) {
    add_wechat_login("union-free", "id-free", "https://img.example/free.png");
    add_wechat_login("union-bob", "id-bob", "https://img.example/bob.png");
    add_credential(kBob, kCertWechat, "union-bob");
    add_account(4000404, "13800000404");
    // The account comes with a credential, which has to go before the -1 outcome can be reached.
    ASSERT_TRUE(db().exec("DELETE FROM userauth WHERE vyid = 4000404").ok);
    // The order matters. The refused second case must leave union-free unheld, so that the third
    // can bind it and the fourth can find it bound already.
    struct Case {
        const char* name;
        std::string openid;
        int64_t vyid;
        int64_t result;
        bool named;  // the identity has a WeChat login to name it
    } cases[] = {
        {"held by another account", "union-bob", kAlice, -2, true},
        {"an account without credentials", "union-free", 4000404, -1, true},
        {"bound", "union-free", kAlice, 0, true},
        {"bound already", "union-free", kAlice, 0, true},
        {"an identity without a WeChat login", "union-unseen", kBob, 0, false},
    };
    for (const Case& c : cases) {
        // Alice receives three of the five messages, so each case counts from the number present
        // before its own call.
        size_t before = messages_between(c.vyid, c.vyid).size();
        // The call returns 2 for success and refusal alike; only result inside the message tells
        // them apart.
        EXPECT_EQ(vyuser::bindingvyid(node(), c.openid, c.vyid), 2) << c.name;
        std::vector<Value> sent = messages_between(c.vyid, c.vyid);
        ASSERT_EQ(sent.size(), before + 1) << c.name << ": one copy, the user is sender and receiver";
        Value wxinfo = Value::of({{"result", c.result}});
        if (c.named) wxinfo = Value::of({{"openid", c.openid}, {"wxname", "nick " + c.openid}, {"result", c.result}});
        EXPECT_EQ(numint(sent.back()["type"]), 109) << c.name;
        EXPECT_EQ(json_read(sent.back()["message"].as_text()).value, wxinfo) << c.name;
    }
    // Collects every account that holds an identity, so one bound to two accounts would show up as
    // a set of two.
    auto holders = [&](const std::string& openid) {
        std::set<int64_t> vyids;
        for (const Value& row : db().rowsa("SELECT vyid FROM userauth WHERE certtype = 2 AND certitem = ?", {openid}))
            vyids.insert(numint(row["vyid"]));
        return vyids;
    };
    EXPECT_EQ(holders("union-bob"), std::set<int64_t>{kBob});
    EXPECT_EQ(holders("union-free"), std::set<int64_t>{kAlice});
    // Bob already holds union-bob, so one account may have several WeChat identities.
    EXPECT_EQ(holders("union-unseen"), std::set<int64_t>{kBob});
}

TEST_P(UserLookup, CacheHelpersAndTheLinkMapThatIsNeverFilled) {
    // The record's user field becomes the cache key, and get returns the record as JSON text.
    vyuser::put(host(), Value::of({{"user", "13800000101"}, {"vyid", kAlice}}));
    EXPECT_EQ(json_read(vyuser::get(host(), "13800000101").as_text()).value,
              Value::of({{"user", "13800000101"}, {"vyid", kAlice}}));
    vyuser::remove(host(), "13800000101");
    EXPECT_TRUE(vyuser::get(host(), "13800000101").is_absent());
    EXPECT_EQ(vyuser::list(), Value::record());
    EXPECT_TRUE(vyuser::getcid(12).is_absent());
}

TEST_P(UserLookup, NumberBlocksHandOutEachNumberOnce) {
    EXPECT_EQ(vyuser::getNewVyid(db()), std::make_pair(false, int64_t(0))) << "no block";
    // vyidcur is the last number given out. The first block stands at 100 of 100 and is used up;
    // the second still has 5001 to 5020, twenty numbers.
    ASSERT_TRUE(db().exec("INSERT INTO vyidlist (vyidcur, vyidmax, istatus) VALUES (100, 100, 0), (5000, 5020, 0)").ok);
    std::mutex lock;
    std::set<int64_t> numbers;
    std::vector<std::thread> takers;
    // Eight threads with three takes each make 24 takes for 20 numbers, so the block runs out
    // while threads are still asking.
    for (int i = 0; i < 8; ++i)
        takers.emplace_back([&] {
            for (int j = 0; j < 3; ++j) {
                auto [ok, vyid] = vyuser::getNewVyid(db());
                // The lock guards only the set. getNewVyid runs before it is taken, so that the
                // calls can overlap.
                std::lock_guard<std::mutex> hold(lock);
                if (ok) numbers.insert(vyid);
            }
        });
    for (std::thread& t : takers) t.join();
    std::set<int64_t> expected;
    for (int64_t n = 5001; n <= 5020; ++n) expected.insert(n);
    EXPECT_EQ(numbers, expected);
    Value block = db().first("SELECT vyidcur, istatus, usedate FROM vyidlist WHERE vyidmax = 5020").row;
    EXPECT_EQ(numint(block["vyidcur"]), 5020);
    // Taking the last number closes the block: istatus turns to 1 and usedate is filled.
    EXPECT_EQ(numint(block["istatus"]), 1);
    EXPECT_TRUE(datestrtotime(block["usedate"].as_text()).has_value());
    EXPECT_EQ(vyuser::getNewVyid(db()).first, false);
}

TEST_P(UserLookup, CredentialNumbersAndWechatAccounts) {
    // Alice and Bob stay in userreg with higher ids, yet numbering starts at 4000001, so it
    // follows userauth and not userreg.
    ASSERT_TRUE(db().exec("DELETE FROM userauth").ok);
    EXPECT_EQ(vyuser::getNewUserVyid(db(), kCertPhone, "13800000999"), 4000001) << "the first number";
    EXPECT_EQ(vyuser::getNewUserVyid(db(), kCertPhone, "13800000999"), 4000001) << "the credential's own";
    EXPECT_EQ(vyuser::getNewUserVyid(db(), kCertMail, "x@example.com"), 4000002);

    EXPECT_EQ(vyuser::addNewUser(db(), "union-new", "Newbie"), 1);
    Value account = db().first(
                            "SELECT r.vyid, r.svyname, r.svypassword, a.certtype FROM userreg r JOIN userauth a "
                            "ON a.vyid = r.vyid WHERE a.certitem = 'union-new'")
                        .row;
    // addNewUser draws from the same sequence as the two credentials above, so it gets the third
    // number.
    EXPECT_EQ(numint(account["vyid"]), 4000003);
    EXPECT_EQ(account["svyname"], Value("Newbie"));
    EXPECT_EQ(account["svypassword"], Value(""));
    EXPECT_EQ(numint(account["certtype"]), kCertMail);
    EXPECT_EQ(count_rows("userregsub"), 1);
    // A second call for the same identity is refused with -5 and does not rename the account.
    EXPECT_EQ(vyuser::addNewUser(db(), "union-new", "Again"), -5);
}

// Runs each TEST_P above once per database label; without it gtest has no parameters to run them
// with.
INSTANTIATE_TEST_SUITE_P(UserLookup, UserLookup, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
