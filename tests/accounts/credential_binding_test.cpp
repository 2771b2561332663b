#include "accounts/credential_binding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "accounts/codes.h"
#include "accounts/login_fixture.h"
#include "org/schema.h"
#include "support/fake_wechat.h"

namespace vy {
namespace {

constexpr int64_t kAlice = 4000101;
constexpr int64_t kBob = 4000202;
// SetUp adds no account for this id; it appears only as a token user without credentials.
constexpr int64_t kNoCredential = 4000303;
const std::string kAlicePhone = "13800000101";
const std::string kBobPhone = "13800000202";
const std::string kBobMail = "bob@example.com";
const std::string kNewPhone = "13900000999";

class CredentialBinding : public LoginFixture {
protected:
    void SetUp() override {
        LoginFixture::SetUp();
        // A phone change also updates orguser, so the organisation tables must exist beside the
        // account tables.
        ensure_tables(db(), org_tables());
        add_account(kAlice, kAlicePhone);
        add_account(kBob, kBobPhone, kBobMail);
        // Points WeChat calls at the local fake, so the tests need no network.
        set_setting("wxset", "apibase", wechat_.url());
        set_setting("wxset", "openappid", "wx-open");
        set_setting("wxset", "opensecret", "open-secret");
        // The picture address is plain http on purpose; the savewxtmp test expects it to be stored
        // as https.
        wechat_.add_code("C1", {"union-1", "open-1", "Nick", "http://img.example/1.png"});
    }

    Value as(int64_t vyid, const std::string& op, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        return run(op, std::move(data), Road::Gateway, &tokenuser);
    }
    // A mail (or SMS) code issued `age` seconds ago.
    void mail_code(const std::string& mail, const std::string& code, int64_t age = 0) {
        // The request carries no time, so an old code is made by dating its issue back. A failed
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(issue_mail_code(db(), mail, code, std::time(nullptr) - age).ok);
    }
    void sms_code(const std::string& phone, const std::string& code) {
        ASSERT_TRUE(issue_sms_code(db(), phone, code, 0, std::time(nullptr)).ok);
    }
    // The text starts with the table name, since the SELECT is put in front of it; values go
    // through the placeholders.
    int64_t rows(const std::string& sql, const std::vector<Value>& params) {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + sql, params).row["n"]);
    }
    int64_t credentials(int64_t vyid, int64_t certtype, const std::string& item) {
        return rows("userauth WHERE vyid = ? AND certtype = ? AND certitem = ?", {vyid, certtype, item});
    }
    // Sends no token user: the old phone and the password have to identify the account. The
    // default code matches the one the tests issue for the new phone.
    Value change_phone(const std::string& oldphone, const std::string& newphone, const std::string& password,
                       const std::string& code = "1234") {
        return run("reg_changephone",
                   Value::of({{"password", password}, {"oldphone", oldphone}, {"newphone", newphone}, {"code", code}}),
                   Road::Gateway, nullptr);
    }
    static Value refused(int64_t result) { return Value::of({{"result", result}, {"status", false}}); }

    // Built with the fixture object, so its address is known before SetUp writes it into the
    // settings.
    test::FakeWechat wechat_;
};

TEST_P(CredentialBinding, MailRefusalsKeepTheCodeAndABindingUsesItUp) {
    struct Case {
        const char* name;
        int64_t vyid;
        std::string mail;
        // The aged case uses 86400 - 3600 = 82800 seconds, 23 hours: yesterday, but one hour later
        // by the clock. A comparison of clock times alone would see a code from the future.
        int64_t code_age;
        std::string code_sent;
        int64_t result;
        // Null means that the reply must carry no msg at all.
        const char* msg;
    } cases[] = {
        {"no such code", kAlice, "a1@example.com", 0, "999999", -6, nullptr},
        {"yesterday at a later hour", kAlice, "a2@example.com", 86400 - 3600, "123456", -1, nullptr},
        {"no credential", kNoCredential, "a3@example.com", 0, "123456", -2, nullptr},
        {"a second mail", kBob, "a4@example.com", 0, "123456", -5, nullptr},
        {"address of another account", kAlice, kBobMail, 0, "123456", -3, "mail for userauth is used"},
    };
    for (const Case& c : cases) {
        // A code is issued for every case, including those refused for other reasons, so that the
        // request gets as far as the check under test.
        mail_code(c.mail, "123456", c.code_age);
        Value reply = as(c.vyid, "reg_bindingmail", Value::of({{"mail", c.mail}, {"code", c.code_sent}}));
        EXPECT_EQ(reply["result"], Value(c.result)) << c.name << ": " << json_write(reply);
        EXPECT_EQ(reply["status"], Value(false)) << c.name;
        EXPECT_EQ(reply["msg"], c.msg ? Value(c.msg) : Value()) << c.name;
        // A refused user can correct the cause and send the same code again.
        EXPECT_EQ(rows("smailcode WHERE smail = ?", {c.mail}), 1) << c.name << ": the code row stays";
        // Bob has held kBobMail since SetUp, so his rows are left out; no other account may have
        // gained the address.
        EXPECT_EQ(rows("userauth WHERE certtype = 3 AND certitem = ? AND vyid <> ?", {c.mail, kBob}), 0) << c.name;
    }
    // Five refusals but one counted try: only the first case sent a code that differs from the
    // issued one.
    EXPECT_EQ(rows("attempts WHERE kind = ?", {attempt::kWrongMailCode}), 1) << "the wrong code counted";

    mail_code("alice@example.com", "654321");
    // The request names Bob in vyid while the token says Alice; the binding must follow the token.
    Value bound = as(kAlice, "reg_bindingmail",
                     Value::of({{"mail", "alice@example.com"}, {"code", "654321"}, {"vyid", kBob}}));
    EXPECT_EQ(bound["status"], Value(true)) << json_write(bound);
    EXPECT_EQ(numint(bound["result"]), 1);
    EXPECT_EQ(bound["mail"], Value("alice@example.com"));
    EXPECT_EQ(credentials(kAlice, kCertMail, "alice@example.com"), 1) << "bound to the token user";
    EXPECT_EQ(rows("smailcode WHERE smail = ?", {"alice@example.com"}), 0);
}

TEST_P(CredentialBinding, IdentityCardBindsOnceAndOnlyToAnAccountWithCredentials) {
    struct Case {
        const char* name;
        int64_t vyid;
        Value number;
        Value reply;
    } cases[] = {
        {"no number", kAlice, "", refused(0)},
        {"no credential", kNoCredential, "110101199001011234", refused(-1)},
        {"bound", kAlice, "110101199001011234", Value::of({{"result", 1}, {"status", true}})},
        {"a second card", kAlice, "110101199001015678", refused(-2)},
        {"number of another account", kBob, "110101199001011234", refused(-3)},
    };
    for (const Case& c : cases) {
        Value reply = as(c.vyid, "reg_bindingidentitycard", Value::of({{"identitycard", c.number}}));
        // With cmd and op removed the rest is compared as a whole, so an unexpected extra field
        // fails the test too.
        reply.remove("cmd");
        reply.remove("op");
        EXPECT_EQ(reply, c.reply) << c.name;
    }
    // Counts identity cards over all accounts, so a row left by any refused case would show.
    EXPECT_EQ(rows("userauth WHERE certtype = 4", {}), 1);
    EXPECT_EQ(credentials(kAlice, kCertIdentityCard, "110101199001011234"), 1);
}

TEST_P(CredentialBinding, PhoneChangeRefusalsChangeNothing) {
    // One code serves the three refusals below, because none of them uses it up.
    sms_code(kNewPhone, "1234");
    // The new phone has a code, but not this one: -6. In the calls below the code is right, so the
    // unknown old phone (-2) and the wrong password (-5) come to light.
    EXPECT_EQ(change_phone(kAlicePhone, kNewPhone, kPassword, "9999")["result"], Value(-6));
    EXPECT_EQ(change_phone("13000000000", kNewPhone, kPassword)["result"], Value(-2));
    Value wrong = change_phone(kAlicePhone, kNewPhone, "wrong-password");
    EXPECT_EQ(wrong["result"], Value(-5));
    EXPECT_EQ(wrong["status"], Value(false));
    EXPECT_EQ(rows("smscode WHERE sphone = ?", {kNewPhone}), 1) << "the code stays after a later refusal";
    // The try is booked under the account's id and not under the phone number, so it follows the
    // account.
    EXPECT_EQ(rows("attempts WHERE kind = ? AND subject = ?", {attempt::kWrongPassword, std::to_string(kAlice)}), 1)
        << "a wrong password of the account holding the old phone";

    // Bob's phone needs a valid code of its own, otherwise the request would stop at the code
    // check and never reach -4, the number already in use.
    sms_code(kBobPhone, "1234");
    EXPECT_EQ(change_phone(kAlicePhone, kBobPhone, kPassword)["result"], Value(-4));
    EXPECT_EQ(credentials(kAlice, kCertPhone, kAlicePhone), 1);
    // The phone is stored both as a credential and in the account row; a refusal must leave both
    // alone.
    EXPECT_EQ(rows("userreg WHERE vyid = ? AND sphone = ?", {kAlice, kAlicePhone}), 1);
}

TEST_P(CredentialBinding, ALockedAccountRefusesEvenTheRightPassword) {
    // Lowers the limit to two wrong passwords, so the third call meets a locked account.
    set_setting("throttle", "wrong_passwords", 2);
    sms_code(kNewPhone, "1234");
    for (int i = 0; i < 2; ++i) EXPECT_EQ(change_phone(kAlicePhone, kNewPhone, "wrong")["result"], Value(-5));
    // The right password gets the same -5 as a wrong one, so the reply does not reveal that it was
    // right.
    EXPECT_EQ(change_phone(kAlicePhone, kNewPhone, kPassword)["result"], Value(-5));
    EXPECT_EQ(credentials(kAlice, kCertPhone, kAlicePhone), 1);
}

TEST_P(CredentialBinding, PhoneChangeMovesCredentialAccountAndMemberships) {
    // Two memberships show that the change reaches every organisation of the account and not just
    // the first row; the count of 2 further down depends on it.
    for (int64_t orgid : {800188, 800189})
        ASSERT_TRUE(db().exec("INSERT INTO orguser (orgid, vyid, userid, vyname) VALUES (?, ?, ?, 'Alice')",
                              {orgid, kAlice, kAlicePhone})
                        .ok);
    sms_code(kNewPhone, "1234");
    Value moved = change_phone(kAlicePhone, kNewPhone, kPassword);
    EXPECT_EQ(moved["result"], Value(1)) << json_write(moved);
    EXPECT_EQ(moved["status"], Value(true));
    EXPECT_EQ(credentials(kAlice, kCertPhone, kNewPhone), 1);
    // The credential is moved, not added: the old phone must no longer belong to Alice.
    EXPECT_EQ(credentials(kAlice, kCertPhone, kAlicePhone), 0);
    EXPECT_EQ(rows("userreg WHERE vyid = ? AND sphone = ?", {kAlice, kNewPhone}), 1);
    EXPECT_EQ(rows("orguser WHERE vyid = ? AND userid = ?", {kAlice, kNewPhone}), 2);
    EXPECT_EQ(rows("smscode WHERE sphone = ?", {kNewPhone}), 0);
}

TEST_P(CredentialBinding, TwoParallelChangesToOneNewPhoneGiveOneSuccess) {
    sms_code(kNewPhone, "1234");
    std::atomic<int> successes{0};
    std::vector<std::thread> changes;
    // Both requests are valid on their own, with the right password and the one code of the new
    // phone. The thread copies phone, because the loop's reference may be gone before it runs.
    for (const std::string& phone : {kAlicePhone, kBobPhone})
        changes.emplace_back([&, phone] {
            if (change_phone(phone, kNewPhone, kPassword)["result"] == Value(1)) ++successes;
        });
    for (std::thread& change : changes) change.join();
    // Which account wins is left open; the test demands one success, and one row for the new phone
    // in each table.
    EXPECT_EQ(successes.load(), 1);
    EXPECT_EQ(rows("userauth WHERE certtype = 1 AND certitem = ?", {kNewPhone}), 1);
    EXPECT_EQ(rows("userreg WHERE sphone = ?", {kNewPhone}), 1);
}

TEST_P(CredentialBinding, SavewxtmpStoresWechatsIdentityAndBindsOnlyTheTokenUser) {
    // A unionid sent by the client without a WeChat code proves nothing, so the call is refused
    // before anything is stored or WeChat is asked.
    Value without_code = as(kAlice, "reg_savewxtmp", Value::of({{"vywxloginid", "L1"}, {"unionid", "forged"}}));
    EXPECT_EQ(without_code["result"], Value(-1));
    EXPECT_EQ(without_code["status"], Value(false));
    EXPECT_EQ(count_rows("wxlogintmp"), 0);
    EXPECT_TRUE(wechat_.requests().empty());

    // Apart from the code and the login fields, the request is filled with forged values; none of
    // them may turn up in the stored row.
    Value data = Value::of({{"code", "C1"},
                            {"vywxloginid", "L1"},
                            {"vywxlogintype", 1},
                            {"unionid", "forged"},
                            {"nickname", "forged"},
                            {"headimgurl", "http://forged"},
                            {"expires_in", 1},
                            {"vyid", kBob}});
    // Without a token user the identity is still stored and the call succeeds, but no account gets
    // a credential.
    Value unbound = run("reg_savewxtmp", data, Road::Gateway, nullptr);
    EXPECT_EQ(unbound["result"], Value(0)) << json_write(unbound);
    EXPECT_EQ(unbound["status"], Value(true));
    Value row = db().first("SELECT openid, nickname, headimgurl, expires_in, openid2 FROM wxlogintmp").row;
    // The openid column holds WeChat's union id, and openid2 holds the open id.
    EXPECT_EQ(row["openid"], Value("union-1"));
    EXPECT_EQ(row["nickname"], Value("Nick"));
    EXPECT_EQ(row["headimgurl"], Value("https://img.example/1.png"));
    // The lifetime is 7200, not the 1 that the request asked for.
    EXPECT_EQ(numint(row["expires_in"]), 7200);
    EXPECT_EQ(row["openid2"], Value("open-1"));
    EXPECT_EQ(rows("userauth WHERE certtype = 2", {}), 0) << "no token user, nothing bound";

    // A second code for the same identity allows the call to be repeated, this time with a token
    // user.
    wechat_.add_code("C2", {"union-1", "open-1", "Nick", "https://img.example/1.png"});
    data.set("code", "C2");
    EXPECT_EQ(as(kAlice, "reg_savewxtmp", data)["result"], Value(0));
    EXPECT_EQ(credentials(kAlice, kCertWechat, "union-1"), 1) << "bound to the token user";
    EXPECT_EQ(credentials(kBob, kCertWechat, "union-1"), 0) << "never to the request's vyid";

    // A code that the fake does not know ends in an exception and not in a result number.
    data.set("code", "refused-code");
    EXPECT_THROW(as(kAlice, "reg_savewxtmp", data), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(CredentialBinding, CredentialBinding, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy
