/*
 * Drives logins through the dispatch table on a recording host and a real test database, then
 * checks the places a login can leave its mark: the reply, the signed token, the cached online
 * record, the online list and the account's rows. Each test begins with two accounts, Alice and
 * Bob, made by SetUp, and sends its requests through the fixture's login(), which ends in
 * funindex; the reduced login alone is called directly. Refusals are compared whole with one fixed
 * reply, so an extra field that gave something away would fail the test. Three tests run logins on
 * parallel threads or in a fixed sequence, because the online list, the one-time codes and the
 * relay link are state shared between logins.
 */
#include "accounts/login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts/codes.h"
#include "accounts/login_fixture.h"
#include "accounts/user_lookup.h"
#include "core/lib/cache_keys.h"
#include "core/lib/token.h"

namespace vy {
namespace {

// The tests also spell this number out in literals such as "VYID4000101" and "user 4000101", so a
// change here has to be carried into them.
constexpr int64_t kAlice = 4000101;
constexpr int64_t kBob = 4000202;
const std::string kAlicePhone = "13800000101";
const std::string kAliceMail = "alice@example.com";
const std::string kFailedInfo = "username or password is error";

// Gives the local calendar day as eight digits, shifted by whole days of 86400 seconds, so -1 is
// yesterday. The reconnect digest is made from this text. localtime_r fills a tm of the caller's
// own, which matters because the concurrent login test calls this from many threads.
std::string local_date(int64_t offset_days) {
    std::time_t t = std::time(nullptr) + offset_days * 86400;
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

class LoginByType : public LoginFixture {
protected:
    // The base SetUp has to come first: it creates the tables that add_account writes to. Alice
    // gets a phone and a mail credential, Bob only a phone, so a test that needs Bob to hold
    // something else adds it itself.
    void SetUp() override {
        LoginFixture::SetUp();
        add_account(kAlice, kAlicePhone, kAliceMail);
        add_account(kBob, "13800000202");
    }

    // The reply of a failed login: nothing of the account in it.
    static Value failed_reply() {
        // The cmd and op fields belong to replies that went through the dispatch table;
        // login_token called directly answers without them, as the reduced login test shows.
        return Value::of({{"code", 2}, {"info", kFailedInfo}, {"cmd", "fun"}, {"op", "loginfortype"}});
    }
    // Looks at three things a full login writes: the user's online record, the online list and
    // lastlogindate. The list is checked for the whole host and not for one user, so this holds
    // only in a test where nobody has logged in before the call.
    void expect_no_trace(int64_t vyid, const std::string& what) {
        EXPECT_TRUE(host().cache_get(online_key(vyid)).is_absent()) << what;
        EXPECT_TRUE(online_list().is_absent()) << what;
        // add_account leaves lastlogindate out of its insert, so the column reads as absent until
        // a login fills it.
        EXPECT_TRUE(
            db().first("SELECT lastlogindate FROM userreg WHERE vyid = ?", {vyid}).row["lastlogindate"].is_absent())
            << what;
    }
    // For type 2 the code from the message travels in the password field, next to the phone as
    // user name.
    Value sms_login(const std::string& phone, const std::string& code) {
        return login(Value::of({{"logintype", 2}, {"username", phone}, {"password", code}}));
    }
    // For type 7 the password field carries the digest of name, reconnect word and day. The name
    // sent here must be the one the digest was made from.
    Value reconnect_login(const Value& username, const std::string& digest) {
        return login(Value::of({{"logintype", 7}, {"username", username}, {"password", digest}}));
    }
};

// All cases lead to one account on one host, so each login has to replace the cached record of the
// case before. A record left standing would differ from the new reply at least after the first
// case, where firstlogin goes from 0 to 1.
TEST_P(LoginByType, PasswordLoginByEveryCredentialGivesTheTokenOfTheOnlineRecord) {
    add_credential(kAlice, kCertIdentityCard, "110101199001011234");
    struct Case {
        const char* name;
        Value username;
        int64_t logintype;
    } cases[] = {
        {"phone", kAlicePhone, 0},
        {"mail", kAliceMail, 0},
        {"identity card", "110101199001011234", 0},
        {"user number", kAlice, 0},
        {"user number as text", std::to_string(kAlice), 0},
        {"a type without a check of its own", kAlicePhone, 4},
    };
    for (const Case& c : cases) {
        // The websocket_name of the request comes back as transwsname in the token payload.
        Value reply = login(Value::of(
            {{"logintype", c.logintype}, {"username", c.username}, {"password", kPassword}, {"websocket_name", "31"}}));
        ASSERT_EQ(reply["code"], Value(0)) << c.name << ": " << json_write(reply);
        EXPECT_EQ(reply["info"], Value("login OK")) << c.name;
        EXPECT_EQ(reply["logintype"], Value(c.logintype)) << c.name;
        const Value& data = reply["data"];
        EXPECT_EQ(numint(data["vyid"]), kAlice) << c.name;
        EXPECT_EQ(data["sphone"], Value(kAlicePhone)) << c.name;
        EXPECT_EQ(data["svyname"], Value("user 4000101")) << c.name;
        EXPECT_EQ(data["job"], Value("tester")) << c.name;
        // The account was added without an avatar, so the default has to be filled in by the
        // login.
        EXPECT_EQ(data["avatar"], Value(vyuser::kDefaultAvatar)) << c.name;
        EXPECT_EQ(data["transwsname"], Value("31")) << c.name;
        EXPECT_EQ(data["user"], Value("VYID4000101")) << c.name;
        EXPECT_EQ(data["ischainsql"], Value(false)) << c.name;
        EXPECT_FALSE(data.has("chainsqlaccount")) << c.name;
        EXPECT_FALSE(data.has("transcid")) << c.name;
        EXPECT_FALSE(data.has("svypassword")) << c.name;
        // Searches the written reply as a whole, so the hash would be found under a different
        // field name too. The token's encoded content is covered by the payload comparison further
        // down.
        EXPECT_EQ(json_write(reply).find("$argon2"), std::string::npos) << c.name << ": the hash leaked";

        const std::string& token = reply["token"].as_text();
        // rfind with position 0 tests for a prefix. It is an ASSERT because substr(7) below cuts
        // off exactly the seven characters of "Bearer " and would make no sense on other text.
        ASSERT_EQ(token.rfind("Bearer ", 0), 0u) << c.name;
        TokenCheck check = token_verify(token.substr(7), kKey, std::time(nullptr));
        ASSERT_TRUE(check.ok()) << c.name << ": " << check.message;
        // Equality both ways: the token carries nothing that the reply's data does not show, and
        // the data includes the token's exp.
        EXPECT_EQ(check.payload, data) << c.name;

        Value cached = cached_json("VYID4000101");
        // A copy, because data refers into the reply and must stay whole.
        Value without_exp = data;
        without_exp.remove("exp");
        EXPECT_EQ(cached, without_exp) << c.name << ": the cached record has no exp";
    }
}

TEST_P(LoginByType, RefusedLoginsAnswerCodeTwoWithoutTheAccountAndLeaveNoTrace) {
    // A stored scan code, so the type 8 case below is refused although its code exists; an unknown
    // code would prove nothing about who may name that type.
    add_login_code("scan-code-1", "44");
    struct Case {
        const char* name;
        Value request;
    } cases[] = {
        {"wrong password", Value::of({{"logintype", 0}, {"username", kAlicePhone}, {"password", "wrong"}})},
        {"unknown account", Value::of({{"logintype", 0}, {"username", "13999999999"}, {"password", kPassword}})},
        {"a type without a check of its own, wrong password",
         Value::of({{"logintype", 4}, {"username", kAlicePhone}, {"password", "wrong"}})},
        {"type 8 named by the caller",
         Value::of({{"logintype", 8}, {"username", kAlice}, {"password", "scan-code-1"}})},
        {"a user number spelled with letters",
         Value::of({{"logintype", 0}, {"username", "4000101abc"}, {"password", kPassword}})},
    };
    // The last case has the right password, and its name begins with Alice's number: a number
    // parser that stopped at the first letter would read 4000101 and let it in. Each refusal must
    // leave the account as it was, since the next case checks the same traces again.
    for (const Case& c : cases) {
        EXPECT_EQ(login(c.request), failed_reply()) << c.name;
        expect_no_trace(kAlice, c.name);
    }
    EXPECT_TRUE(host().sent_ws().empty()) << "a refused type 8 told the waiting page";
    // A refused login must not use up the first-login state, or the welcome would be lost for the
    // real first login.
    EXPECT_EQ(numint(db().first("SELECT firstlogin FROM userreg WHERE vyid = ?", {kAlice}).row["firstlogin"]), 0);
}

// The credentials are right in each case, so only the settings can cause the refusal. Cases with
// two bad settings fix the order: a bad type with an empty key and a bad url answers 1, an empty
// key with a bad url answers 2, and the url is reported only when the other two pass.
TEST_P(LoginByType, SettingChecksRunFirstInTheirOrder) {
    struct Case {
        const char* name;
        Value type, key, url;
        int64_t code;
        const char* reason;
    } cases[] = {
        {"token type", "session", kKey, "localhost", 1, "unsupport token type"},
        {"token type before key", "session", "", "remote", 1, "unsupport token type"},
        {"no key", "jwt", "", "localhost", 2, "server's key is empty, please set key first."},
        {"no key before url", "jwt", Value(), "remote", 2, "server's key is empty, please set key first."},
        {"url", "jwt", kKey, "https://auth.example", 3, "not support auth.url"},
    };
    // All three settings are set anew in each round, so nothing carries over from the case before.
    for (const Case& c : cases) {
        set_setting("auth", "type", c.type);
        set_setting("auth", "key", c.key);
        set_setting("auth", "url", c.url);
        Value reply = password_login(kAlicePhone);
        // The reason stands under the integer key 1 and not under info, unlike the refusals for a
        // wrong password.
        EXPECT_EQ(reply, Value::of({{"code", c.code}, {1, c.reason}, {"cmd", "fun"}, {"op", "loginfortype"}}))
            << c.name;
        // Callers see the integer key as the string "1" in the written JSON, so the text form is
        // pinned as well.
        EXPECT_NE(json_write(reply).find(std::string("\"1\":\"") + c.reason), std::string::npos) << c.name;
        expect_no_trace(kAlice, c.name);
    }
}

TEST_P(LoginByType, RequestWithoutUserNameOrPasswordIsAnError) {
    for (Value request : {Value::of({{"username", kAlicePhone}}), Value::of({{"password", kPassword}})}) {
        // With this type the setting checks would answer code 1. An exception instead of that
        // reply shows that the missing field was met first.
        set_setting("auth", "type", "session");  // the fields are read before the checks
        EXPECT_THROW(login(request), std::runtime_error) << json_write(request);
    }
    expect_no_trace(kAlice, "missing field");
}

// The second login uses the mail instead of the phone, so "once" is shown to hold for the account
// and not for each credential.
TEST_P(LoginByType, FirstLoginWelcomesOnceAndGivesTheDefaultApps) {
    for (const char* sid : {"dapp-news", "dapp-logs"})
        ASSERT_TRUE(db().exec("INSERT INTO dapp_userdefine (dappuuid) VALUES (?)", {sid}).ok);

    Value first = password_login(kAlicePhone);
    ASSERT_EQ(first["code"], Value(0)) << json_write(first);
    // The reply carries firstlogin as it stood before this login: 0 now and 1 the next time, while
    // the row already holds 1 after the first.
    EXPECT_EQ(numint(first["data"]["firstlogin"]), 0);
    Value second = password_login(kAliceMail);
    ASSERT_EQ(second["code"], Value(0));
    EXPECT_EQ(numint(second["data"]["firstlogin"]), 1);

    // Both stored copies have the same sender and receiver columns, so one query finds the pair. A
    // second welcome would make the count 4.
    std::vector<Value> welcome = messages_between(kWelcomeSender, kAlice);
    ASSERT_EQ(welcome.size(), 2u) << "the sender's and the receiver's copy, once";
    for (const Value& copy : welcome) {
        EXPECT_EQ(copy["message"], Value(welcome_text()));
        EXPECT_EQ(numint(copy["type"]), 0);
        EXPECT_EQ(copy["op"], Value("msg"));
    }
    EXPECT_EQ(welcome_text().rfind("欢迎使用岚拓Kelvane<br/>", 0), 0u);
    EXPECT_NE(welcome_text().find("了解更多请前往<a href=\"/help-index/\">帮助中心</a>"), std::string::npos);

    // Sorted by sid, so dapp-logs comes first although dapp-news was inserted first.
    std::vector<Value> apps = db().rowsa("SELECT sid, vyid, collect, lasttime FROM dapp_user ORDER BY sid");
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0]["sid"], Value("dapp-logs"));
    EXPECT_EQ(apps[1]["sid"], Value("dapp-news"));
    for (const Value& app : apps) {
        EXPECT_EQ(numint(app["vyid"]), kAlice);
        EXPECT_EQ(numint(app["collect"]), 0);
        // Only checks that the stored text parses as a time, since the moment itself depends on
        // the clock.
        EXPECT_TRUE(datestrtotime(app["lasttime"].as_text()).has_value());
    }
    Value account = db().first("SELECT firstlogin, lastlogindate FROM userreg WHERE vyid = ?", {kAlice}).row;
    EXPECT_EQ(numint(account["firstlogin"]), 1);
    EXPECT_TRUE(datestrtotime(account["lastlogindate"].as_text()).has_value());
}

// Bob's second login neither adds a second entry nor moves him behind Alice.
TEST_P(LoginByType, OnlineListHoldsEachUserOnceInOrderOfFirstLogin) {
    password_login(kBob);
    password_login(kAlicePhone);
    password_login(kBob);
    EXPECT_EQ(online_list(), Value::list({"VYID4000202", "VYID4000101"}));
}

// The online list is a single cached value, so two logins that update it at once could overwrite
// each other's entry. With 24 users on 24 threads, a lost update shows as a shorter list.
TEST_P(LoginByType, ConcurrentLoginsOfManyUsersKeepEveryEntry) {
    constexpr int kUsers = 24;
    // Adding 10 keeps the ending at two digits, from 10 to 33, so all phones are distinct and
    // equally long.
    for (int i = 0; i < kUsers; ++i) add_account(4100000 + i, "139000000" + std::to_string(10 + i));
    std::atomic<int> succeeded{0};
    std::vector<std::thread> logins;
    for (int i = 0; i < kUsers; ++i)
        logins.emplace_back([&, i] {
            std::string name = std::to_string(4100000 + i);
            // The user number as text is both the login name and the name in the digest. This type
            // carries no password, whose hash is slow on purpose.
            Value reply = reconnect_login(name, vyuser::reconnect_digest(name, kReconnectWord, local_date(0)));
            if (reply["code"] == Value(0)) ++succeeded;
        });
    for (std::thread& t : logins) t.join();
    EXPECT_EQ(succeeded.load(), kUsers);
    Value online = online_list();
    std::set<std::string> keys;
    for (const auto& [position, key] : online.as_record()) keys.insert(key.as_text());
    // The length catches a lost entry; the set of keys below catches a doubled one that would hide
    // the loss.
    EXPECT_EQ(online.seq_len(), size_t(kUsers));
    EXPECT_EQ(keys.size(), size_t(kUsers));
}

TEST_P(LoginByType, RelayLinkComesFromTheRelayOnlyAndOutlivesLaterLogins) {
    // Gives the transcid of the reply's data. The steps below build on one another through Alice's
    // cached record, so their order is part of the test.
    auto login_on = [&](Road road, const Value& transcid) {
        Value request = Value::of({{"logintype", 0}, {"username", kAlicePhone}, {"password", kPassword}});
        request.set("transcid", transcid);
        Value reply = login(request, road);
        EXPECT_EQ(reply["code"], Value(0)) << json_write(reply);
        return reply["data"]["transcid"];
    };
    EXPECT_EQ(login_on(Road::Gateway, 5), Value()) << "a direct request names no relay link";
    EXPECT_EQ(login_on(Road::Relay, 7), Value(7));
    EXPECT_EQ(login_on(Road::Gateway, 99), Value(7)) << "a direct login keeps the relayed link";
    EXPECT_EQ(login_on(Road::Relay, Value()), Value(7)) << "a relayed login before its link registration";
    EXPECT_EQ(login_on(Road::Relay, 9), Value(9));
    EXPECT_EQ(cached_json("VYID4000101")["transcid"], Value(9));
}

// One time is taken for the whole test, so the ages are measured from the same point: 200 seconds
// is accepted and 301 is not.
TEST_P(LoginByType, SmsCodeOpensOneLoginWhileYoung) {
    const std::time_t now = std::time(nullptr);
    ASSERT_TRUE(issue_sms_code(db(), kAlicePhone, "4321", 0, now - 200).ok);
    EXPECT_EQ(sms_login(kAlicePhone, "4321")["code"], Value(0));
    EXPECT_EQ(count_rows("smscode"), 0) << "the code is used up";
    EXPECT_EQ(sms_login(kAlicePhone, "4321"), failed_reply()) << "a used code";

    struct Case {
        const char* name;
        // The second stale code is 86280 seconds old, but its time of day lies 120 seconds ahead
        // of now. A check that compared only the time within the day would take it for fresh.
        std::time_t issued;
    } stale[] = {{"301 seconds old", now - 301}, {"a day old, later in the day", now - 86400 + 120}};
    for (const Case& c : stale) {
        ASSERT_TRUE(issue_sms_code(db(), kAlicePhone, "5555", 0, c.issued).ok);
        EXPECT_EQ(sms_login(kAlicePhone, "5555"), failed_reply()) << c.name;
    }
    EXPECT_EQ(sms_login("13999999999", "1234"), failed_reply()) << "no code at all";
}

// The code is issued at the present time, so the refusal of the right code at the end comes from
// the wrong tries and not from its age.
TEST_P(LoginByType, WrongSmsCodesCountAgainstTheLiveCode) {
    ASSERT_TRUE(issue_sms_code(db(), kAlicePhone, "4321", 0, std::time(nullptr)).ok);
    for (int i = 0; i < int(kMaxWrongTries); ++i) EXPECT_EQ(sms_login(kAlicePhone, "0000"), failed_reply());
    EXPECT_EQ(sms_login(kAlicePhone, "4321"), failed_reply()) << "five wrong tries use the code up";
}

// Checking a code and using it up must be one step: if two threads could both see it unused, there
// would be two successes. Successes and refusals are counted apart, so a reply with some third
// code would leave the sum below 10.
TEST_P(LoginByType, ParallelSmsLoginsWithOneCodeGiveOneSuccess) {
    ASSERT_TRUE(issue_sms_code(db(), kAlicePhone, "8642", 0, std::time(nullptr)).ok);
    std::atomic<int> succeeded{0}, refused{0};
    std::vector<std::thread> logins;
    for (int i = 0; i < 10; ++i)
        logins.emplace_back([&] {
            Value reply = sms_login(kAlicePhone, "8642");
            if (reply["code"] == Value(0)) ++succeeded;
            if (reply["code"] == Value(2)) ++refused;
        });
    for (std::thread& t : logins) t.join();
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(refused.load(), 9);
}

TEST_P(LoginByType, ReconnectDigestOfTodayOnlyAndNeverWithoutTheWord) {
    const std::string today = vyuser::reconnect_digest(kAlicePhone, kReconnectWord, local_date(0));
    EXPECT_EQ(reconnect_login(kAlicePhone, today)["code"], Value(0));
    EXPECT_EQ(reconnect_login(kAlicePhone, vyuser::reconnect_digest(kAlicePhone, kReconnectWord, local_date(-1))),
              failed_reply());
    // The digest is valid for today and for Alice, but it was made with her phone as the name, so
    // it does not fit a login by mail.
    EXPECT_EQ(reconnect_login(kAliceMail, today), failed_reply()) << "the digest of another name";

    // With the word empty or not set, anyone who knows the name and the day could work out a
    // digest made with an empty word. That digest is sent here and must be refused.
    for (Value word : {Value(""), Value()}) {
        set_setting("auth", "reconnectword", word);
        EXPECT_EQ(reconnect_login(kAlicePhone, vyuser::reconnect_digest(kAlicePhone, "", local_date(0))),
                  failed_reply());
    }
}

TEST_P(LoginByType, WechatTemporaryIdOpensOneLoginWithinTenMinutes) {
    add_credential(kAlice, kCertWechat, "union-alice");
    add_wechat_login("union-alice", "fresh-id", "https://img.example/alice.png");
    // This row is 660 seconds old, past the ten minutes but well inside the 7200 in its
    // expires_in, which therefore is not the limit. Bob holds the identity, so age is the only
    // reason to refuse it.
    add_wechat_login("union-old", "old-id", "https://img.example/old.png", 11 * 60);
    add_credential(kBob, kCertWechat, "union-old");
    add_wechat_login("union-nobody", "orphan-id", "https://img.example/nobody.png");
    auto wechat_login = [&](const std::string& id) {
        // The password is sent empty because a request without that field throws before the type
        // is looked at.
        return login(Value::of({{"logintype", 1}, {"username", id}, {"password", ""}}));
    };

    Value fresh = wechat_login("fresh-id");
    ASSERT_EQ(fresh["code"], Value(0)) << json_write(fresh);
    EXPECT_EQ(numint(fresh["data"]["vyid"]), kAlice);
    // Alice's account has no avatar of its own, so the picture comes from the stored WeChat row.
    EXPECT_EQ(fresh["data"]["avatar"], Value("https://img.example/alice.png"));
    EXPECT_EQ(wechat_login("fresh-id"), failed_reply()) << "a used id";
    EXPECT_EQ(count_rows("wxlogintmp"), 3) << "the used row stays";
    EXPECT_EQ(wechat_login("old-id"), failed_reply()) << "an 11-minute-old id";
    EXPECT_EQ(wechat_login("orphan-id"), failed_reply()) << "an identity no account holds";
    EXPECT_EQ(wechat_login("no-such-id"), failed_reply());

    // The same id that was just refused works once an account holds its identity, so the id is
    // used up by success only.
    add_credential(kBob, kCertWechat, "union-nobody");
    EXPECT_EQ(numint(wechat_login("orphan-id")["data"]["vyid"]), kBob) << "a failed try does not use the id up";
}

TEST_P(LoginByType, ChainAccountJoinsTheRecordWhenTheChainIsOn) {
    set_setting("chainsqlserver", "ischainsql", true);
    Value data = password_login(kAlicePhone)["data"];
    EXPECT_EQ(data["ischainsql"], Value(true));
    EXPECT_EQ(data["chainsqlaccount"], Value(""));
}

// Calls login_token without the dispatch. The login is by mail, yet the payload's user is the
// phone, where the full login puts the VYID key.
TEST_P(LoginByType, ReducedLoginSignsTheAccountUnderItsPhone) {
    Value reply = login_token(node(), kAliceMail, kPassword, 0);
    ASSERT_EQ(reply["code"], Value(0)) << json_write(reply);
    EXPECT_EQ(reply["data"]["user"], Value(kAlicePhone));
    EXPECT_FALSE(reply["data"].has("svypassword"));
    EXPECT_TRUE(token_verify(reply["token"].as_text().substr(7), kKey, std::time(nullptr)).ok());
    EXPECT_EQ(login_token(node(), kAliceMail, "wrong", 0), Value::of({{"code", 2}, {"info", kFailedInfo}}));
    // The login above succeeded, so here the helper checks that a success left no trace, not that
    // a refusal did.
    expect_no_trace(kAlice, "the reduced login writes no online record");
}

INSTANTIATE_TEST_SUITE_P(Login, LoginByType, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
