/*
 * Checks drawing user numbers, registering accounts, maintaining them from the back office and
 * looking up credentials, each by comparing the reply with the rows left in the database. A
 * credential in `userauth` points to a number, and `userreg` holds the account row under that
 * number; several tests put the two out of step on purpose. Fixture helpers write the starting
 * rows directly, and the functions are then called as an outsider, a user, an administrator or the
 * node itself. Registration from outside needs a code stored for the same phone first, and one
 * successful use consumes it. A registration that fails at a later credential keeps what its
 * earlier steps wrote.
 */
#include "accounts/sysuser_accounts.h"

#include <gtest/gtest.h>

#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts/accounts_fixture.h"
#include "accounts/codes.h"
#include "accounts/user_numbers.h"
#include "core/app/modules.h"
#include "core/lib/json.h"
#include "core/lib/password.h"

namespace vy {
namespace {

class AccountTest : public AccountsTest {
protected:
    // Stores a fresh six-character code for the phone with the current time and returns it for the
    // request. The check is an `EXPECT` because googletest's `ASSERT` macros can be used only in
    // functions that return void.
    std::string issue_code(const std::string& phone) {
        std::string code = draw_code(6);
        EXPECT_TRUE(issue_sms_code(db(), phone, code, 0, std::time(nullptr)).ok);
        return code;
    }
    // Binds an item to a number without creating an account row, which lets tests build
    // credentials whose account does not exist. A failed `ASSERT` here leaves only this helper;
    // the calling test goes on.
    void add_credential(int64_t vyid, int64_t certtype, const std::string& item) {
        ASSERT_TRUE(db().exec("INSERT INTO userauth (vyid, certtype, certitem, istatus) VALUES (?, ?, ?, 0)",
                              {vyid, certtype, item})
                        .ok);
    }
    // The two identifiers have different roles: a request carries `loginid`, and the row
    // translates it to `unionid`, which is the value that ends up in `userauth`. Note that
    // `unionid` is stored in the column `openid`.
    void add_wechat_login(const std::string& unionid, const std::string& loginid) {
        ASSERT_TRUE(db().exec("INSERT INTO wxlogintmp (openid, nickname, headimgurl, vywxloginid) VALUES (?, ?, ?, ?)",
                              {unionid, "nick-" + unionid, "https://img.example/" + unionid, loginid})
                        .ok);
    }
    Value account(int64_t vyid) { return db().first("SELECT * FROM userreg WHERE vyid = ?", {vyid}).row; }
    int64_t credential_owner(int64_t certtype, const std::string& item) {
        return numint(db().first("SELECT vyid FROM userauth WHERE certtype = ? AND certitem = ?", {certtype, item})
                          .row["vyid"]);
    }
    Value register_user(Value data) { return without_token(sys_user_new, std::move(data)); }
};

// Each draw moves the counter by one and returns a number from the block of 1000 belonging to the
// new value. With the counter at 10000 the first number lies in 10001000 to 10001999 and the
// second in 10002000 to 10002999. The last three digits are left open, so the test checks ranges
// and not exact values.
TEST_P(AccountTest, UserNumbersComeFromConsecutiveBlocks) {
    int64_t n = counter_value();
    int64_t first = numint(without_token(getvyid, Value::record()));
    int64_t second = numint(without_token(getvyid, Value::record()));
    EXPECT_GE(first, (n + 1) * 1000);
    EXPECT_LE(first, (n + 1) * 1000 + 999);
    EXPECT_GE(second, (n + 2) * 1000);
    EXPECT_LE(second, (n + 2) * 1000 + 999);
    EXPECT_EQ(count_rows("userauth"), 0) << "a drawn number is bound to nothing";
}

TEST_P(AccountTest, ConcurrentAllocationsTakeDistinctBlocks) {
    std::mutex lock;
    std::vector<int64_t> numbers;
    std::vector<std::thread> callers;
    for (int i = 0; i < 20; ++i)
        callers.emplace_back([&] {
            // The draw happens before the lock is taken, so the calls can overlap; the lock
            // protects only the shared vector. Holding it around the call would serialise the
            // draws and the test would prove nothing.
            int64_t vyid = numint(without_token(getvyid, Value::record()));
            std::lock_guard<std::mutex> hold(lock);
            numbers.push_back(vyid);
        });
    for (std::thread& t : callers) t.join();
    std::set<int64_t> blocks;
    // Dividing by 1000 drops the open last digits, so 10001000 and 10001999 both give block 10001.
    // Comparing whole numbers could hide two draws from one block that differ only in those
    // digits.
    for (int64_t vyid : numbers) blocks.insert(vyid / 1000);
    EXPECT_EQ(blocks.size(), 20u);
    // The counter starts at 10000, so twenty draws without a lost update leave 10020.
    EXPECT_EQ(counter_value(), 10020);
}

// Eight threads bind the same phone at once. Whichever row is stored first decides, and the other
// callers must return that number instead of their own or an error, so the set ends with one
// element.
TEST_P(AccountTest, ConcurrentBindingsOfOneCredentialShareTheWinner) {
    std::mutex lock;
    std::set<int64_t> numbers;
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i)
        callers.emplace_back([&] {
            int64_t vyid = getnewvyid(db(), kCertPhone, "13800000001");
            std::lock_guard<std::mutex> hold(lock);
            numbers.insert(vyid);
        });
    for (std::thread& t : callers) t.join();
    // This must stop the test on failure, because the lines below dereference `numbers.begin()`,
    // which is undefined for an empty set.
    ASSERT_EQ(numbers.size(), 1u);
    EXPECT_EQ(count_rows("userauth"), 1);
    EXPECT_EQ(credential_owner(kCertPhone, "13800000001"), *numbers.begin());
    EXPECT_EQ(getnewvyid(db(), kCertPhone, "13800000001"), *numbers.begin());
    EXPECT_THROW(getnewvyid(db(), kCertPhone, ""), std::invalid_argument);
}

// Without its row the counter is not recreated or restarted, as that could hand out numbers
// already in use. Both ways of drawing throw, and the failed binding leaves no credential behind.
TEST_P(AccountTest, AllocationWithoutTheCounterRowFails) {
    db().exec("DELETE FROM sys_parameter WHERE paramname = 'maxvyid'");
    EXPECT_THROW(without_token(getvyid, Value::record()), std::runtime_error);
    EXPECT_THROW(getnewvyid(db(), kCertPhone, "13800000002"), std::runtime_error);
    EXPECT_EQ(count_rows("userauth"), 0);
}

// Follows one complete registration through the tables: the account in `userreg`, the mail address
// in `userregsub` and three credentials in `userauth`, all under the number in the reply.
TEST_P(AccountTest, RegistrationWithTheCodeCreatesTheAccount) {
    std::string code = issue_code("13900000001");
    Value reply = register_user(Value::of({{"sphone", "13900000001"}, {"scode", code}, {"password", "pa55word"},
                                           {"svyname", "Ann"}, {"company", "Acme"}, {"smail", "ann@example.org"},
                                           {"identitycard", "110101199001011234"}}));
    ASSERT_EQ(reply["result"], Value(0)) << reply["msg"].as_text();
    EXPECT_EQ(reply["status"], Value(true));
    // Registration returns the number as text, while `checkphone` returns it as a number, so it is
    // converted before it is used in queries.
    ASSERT_TRUE(reply["vyid"].is_text());
    int64_t vyid = numint(reply["vyid"]);

    Value user = account(vyid);
    EXPECT_EQ(user["sphone"], Value("13900000001"));
    EXPECT_EQ(user["svyname"], Value("Ann"));
    EXPECT_EQ(user["company"], Value("Acme"));
    EXPECT_EQ(numint(user["istatus"]), 0);
    EXPECT_EQ(user["avatar"], Value("/img/default/user/defaultIcon1.png"));
    // The stored value must differ from the password and still verify against it, so the column
    // holds a hash. Its exact text is not compared.
    EXPECT_NE(user["svypassword"], Value("pa55word"));
    EXPECT_TRUE(password_verify(user["svypassword"].as_text(), "pa55word"));
    Value sub = db().first("SELECT * FROM userregsub WHERE vyid = ?", {vyid}).row;
    EXPECT_EQ(sub["email"], Value("ann@example.org"));
    EXPECT_EQ(sub["cardbackground"], Value("/img/cardbgi/bg1.png"));
    EXPECT_EQ(credential_owner(kCertPhone, "13900000001"), vyid);
    EXPECT_EQ(credential_owner(kCertMail, "ann@example.org"), vyid);
    EXPECT_EQ(credential_owner(kCertIdentityCard, "110101199001011234"), vyid);
    EXPECT_EQ(count_rows("smscode"), 0) << "the code is used up";

    // The code is checked before the phone is looked up. Since the first call used the code up,
    // the answer is -1 for the code and not -2 for a phone already in use.
    Value again = register_user(Value::of({{"sphone", "13900000001"}, {"scode", code}, {"password", "x"}}));
    EXPECT_EQ(again["result"], Value(-1));
    EXPECT_EQ(again["msg"], Value("scode not found"));
    EXPECT_FALSE(again.has("scode"));
    EXPECT_EQ(count_rows("userreg"), 1);
}

TEST_P(AccountTest, CodeFailuresWriteNothing) {
    std::string aged = issue_code("13900000002");
    // Sets the age to exactly the lifetime, which must already count as expired; time passing
    // before the call can only make it older. A comparison that still accepted an age equal to the
    // limit could let this case through.
    db().exec("UPDATE smscode SET createdate = ? WHERE sphone = ?",
              {local_time_text(std::time(nullptr) - kCodeLifetimeSeconds), "13900000002"});
    struct Case {
        const char* name;
        Value data;
        const char* msg;
    };
    // No code was ever stored for 13900000003, so these cases show that the other ways of
    // registering need one as well. A WeChat login or a mail address does not replace it.
    const std::vector<Case> cases = {
        {"aged 300 seconds", Value::of({{"sphone", "13900000002"}, {"scode", aged}}), "scode is timeout"},
        {"no code", Value::of({{"sphone", "13900000003"}, {"scode", "123456"}}), "scode not found"},
        {"WeChat credential without a code", Value::of({{"regtype", 1}, {"sphone", "13900000003"}, {"wxopenid", "w1"}}),
         "scode not found"},
        {"by mail without a code", Value::of({{"regtype", 3}, {"sphone", "13900000003"}, {"smail", "a@b.c"}}),
         "scode not found"},
    };
    for (const Case& c : cases) {
        Value reply = register_user(c.data);
        EXPECT_EQ(reply["result"], Value(-1)) << c.name;
        EXPECT_EQ(reply["status"], Value(false)) << c.name;
        EXPECT_EQ(reply["msg"], Value(c.msg)) << c.name;
        // A refusal hands the phone back, so the caller can match the reply to its request.
        EXPECT_EQ(reply["sphone"], c.data["sphone"]) << c.name;
    }
    expect_no_account_rows("code failures");
}

// `regtype` 9 skips the code, so it depends on where the call comes from and not on who makes it:
// through the gateway or the relay even an administrator's token gets -403.
TEST_P(AccountTest, RegistrationWithoutCodeIsForTheNodeOnly) {
    Value data = Value::of({{"regtype", 9}, {"sphone", "13900000004"}, {"password", "p"}});
    Value token = Value::of({{"vyid", kAdmin}});
    for (Road road : {Road::Gateway, Road::Relay}) {
        EXPECT_EQ(run(sys_user_new, road, data, nullptr)["result"], Value(-403));
        EXPECT_EQ(run(sys_user_new, road, data, &token)["result"], Value(-403));
    }
    expect_no_account_rows("outside callers");

    Value reply = internal(sys_user_new, data);
    ASSERT_EQ(reply["result"], Value(0));
    int64_t vyid = numint(reply["vyid"]);
    EXPECT_EQ(credential_owner(kCertPhone, "13900000004"), vyid);
    EXPECT_EQ(count_rows("userregsub"), 1);
    // The same request again reaches the check of the phone, because no code stands in front of
    // it, and gets -2. The first account stays the only one.
    Value again = internal(sys_user_new, data);
    EXPECT_EQ(again["result"], Value(-2));
    EXPECT_EQ(again["msg"], Value("phone for userreg is used"));
    EXPECT_EQ(count_rows("userreg"), 1);
}

TEST_P(AccountTest, AnEmptyPhoneWritesNothing) {
    // A valid code is stored for the empty phone, so the code check alone would let these requests
    // through. The refusal therefore has to come from the check of the phone itself.
    std::string code = issue_code("");
    // The first request leaves `sphone` out and the second sends it empty; both must be treated
    // alike.
    const Value requests[] = {
        Value::of({{"regtype", 0}, {"scode", code}}),
        Value::of({{"regtype", 2}, {"sphone", ""}, {"scode", code}}),
    };
    for (const Value& data : requests) {
        Value reply = register_user(data);
        EXPECT_EQ(reply["status"], Value(false));
        EXPECT_EQ(reply["msg"], Value("sphone is empty"));
    }
    EXPECT_EQ(internal(sys_user_new, Value::of({{"regtype", 9}}))["msg"], Value("sphone is empty"));
    expect_no_account_rows("empty phone");
    EXPECT_EQ(counter_value(), 10000) << "no number is drawn";
}

// Registering a phone that already has an account adds the new credential to that account. The
// number in the reply is the old one as text, no second `userreg` row appears, and the avatar is
// taken over from the WeChat login row.
TEST_P(AccountTest, WechatCredentialJoinsTheAccountOfThePhone) {
    int64_t vyid = numint(internal(sys_user_new, Value::of({{"regtype", 9}, {"sphone", "13900000005"}}))["vyid"]);
    add_wechat_login("union-5", "login-5");
    Value reply = register_user(Value::of(
        {{"regtype", 1}, {"sphone", "13900000005"}, {"scode", issue_code("13900000005")}, {"wxopenid", "login-5"}}));
    ASSERT_EQ(reply["result"], Value(0)) << reply["msg"].as_text();
    EXPECT_EQ(reply["vyid"], Value(std::to_string(vyid)));
    EXPECT_EQ(credential_owner(kCertWechat, "union-5"), vyid);
    EXPECT_EQ(account(vyid)["avatar"], Value("https://img.example/union-5"));
    EXPECT_EQ(count_rows("userreg"), 1);
    // Created without a password, the account has none that could verify.
    EXPECT_EQ(account(vyid)["svypassword"], Value(""));
    // An account without a password must not open with an empty one, so verifying the stored value
    // against an empty password has to fail.
    EXPECT_FALSE(password_verify(account(vyid)["svypassword"].as_text(), ""));
}

TEST_P(AccountTest, AddingCredentialsToAnAccountNeedsTheCode) {
    internal(sys_user_new, Value::of({{"regtype", 9}, {"sphone", "13900000006"}}));
    db().exec("DELETE FROM userreg");  // the phone credential stays behind
    // The node may create an account without a code, but here the phone already belongs to a
    // number, and adding a mail address to it asks for the code even from inside. The count of one
    // below shows that the mail credential was not written.
    Value reply = internal(sys_user_new, Value::of({{"regtype", 9}, {"sphone", "13900000006"}, {"smail", "x@y.z"}}));
    EXPECT_EQ(reply["result"], Value(-1));
    EXPECT_EQ(reply["msg"], Value("scode not found"));
    EXPECT_EQ(count_rows("userauth"), 1);
}

// Number 7001 owns three credentials, and each case runs into one of them or into an unknown
// login. WeChat is handled before mail, so each result code tells how far the registration got.
TEST_P(AccountTest, CredentialFailuresAnswerInStepOrder) {
    add_credential(7001, kCertMail, "used@example.org");
    add_credential(7001, kCertIdentityCard, "card-used");
    add_credential(7001, kCertWechat, "union-used");
    add_wechat_login("union-used", "login-used");
    add_wechat_login("union-free", "login-free");
    struct Case {
        const char* name;
        Value extra;
        int result;
        const char* msg;
    };
    const std::vector<Case> cases = {
        {"unknown WeChat login", Value::of({{"wxopenid", "login-none"}}), -4, "vywxloginid not found"},
        {"WeChat identity in use", Value::of({{"wxopenid", "login-used"}}), -5, "unionid for userauth is used"},
        {"mail in use", Value::of({{"wxopenid", "login-free"}, {"smail", "used@example.org"}}), -7,
         "mail for userauth is used"},
        {"card in use", Value::of({{"identitycard", "card-used"}}), -9, "identitycard for userauth is used"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case needs a phone of its own, 13700000000 to 13700000003, because the phone
        // credential of a failed registration stays and would turn the next case into a second
        // registration of the same phone.
        std::string phone = "1370000000" + std::to_string(n++);
        Value data = c.extra;
        data.set("regtype", 3);
        data.set("sphone", phone);
        data.set("scode", issue_code(phone));
        Value reply = register_user(data);
        EXPECT_EQ(reply["result"], Value(c.result)) << c.name;
        EXPECT_EQ(reply["status"], Value(false)) << c.name;
        EXPECT_EQ(reply["msg"], Value(c.msg)) << c.name;
        // Earlier steps stay: the account and its phone credential exist.
        int64_t vyid = credential_owner(kCertPhone, phone);
        EXPECT_GT(vyid, 0) << c.name;
        EXPECT_TRUE(account(vyid).is_present()) << c.name;
    }
    // The third case, with phone 13700000002, bound its WeChat identity before it failed on the
    // mail address. That credential is kept and belongs to the number of that phone.
    EXPECT_EQ(credential_owner(kCertWechat, "union-free"), credential_owner(kCertPhone, "13700000002"));
}

// The credential leads to 5000123, which has no account row, while the same phone stands in
// `userreg` under 6000123. The answer -3 shows that the account is looked up by the credential's
// number and not by the phone, so the mail address is not attached to the wrong account.
TEST_P(AccountTest, APhoneWhoseAccountIsMissingAnswersMinusThree) {
    add_credential(5000123, kCertPhone, "13900000007");
    ASSERT_TRUE(db().exec("INSERT INTO userreg (vyid, sphone) VALUES (6000123, '13900000007')").ok);
    Value reply = register_user(Value::of(
        {{"regtype", 3}, {"sphone", "13900000007"}, {"scode", issue_code("13900000007")}, {"smail", "m@example.org"}}));
    EXPECT_EQ(reply["result"], Value(-3));
    EXPECT_EQ(reply["status"], Value(false));
    EXPECT_TRUE(reply["msg"].is_text());
    EXPECT_EQ(count_rows("userauth"), 1) << "no credential joins a missing account";
}

// Walks one account through `edittype` 0 to add, 1 to edit and 2 to retire, after checking that an
// ordinary user and a caller without a token change nothing.
TEST_P(AccountTest, BackOfficeMaintenanceIsForAdministrators) {
    Value add = Value::of({{"edittype", 0}, {"certtype", 1}, {"certitem", "13600000001"}, {"sphone", "13600000001"},
                           {"password", "first"}, {"svyname", "Bo"}, {"gender", "m"}});
    EXPECT_EQ(as_user(5, sys_user_set, add), permission_denied());
    EXPECT_EQ(without_token(sys_user_set, add), permission_denied());
    expect_no_account_rows("refused");

    Value added = as_admin(sys_user_set, add);
    ASSERT_EQ(added["status"], Value(true)) << added["result"].as_text();
    EXPECT_EQ(added["result"], Value(1));
    EXPECT_EQ(added["edittype"], Value(0));
    int64_t vyid = numint(added["vyid"]);
    EXPECT_EQ(credential_owner(kCertPhone, "13600000001"), vyid);
    EXPECT_TRUE(password_verify(account(vyid)["svypassword"].as_text(), "first"));
    EXPECT_EQ(count_rows("userregsub"), 1);

    // Adding the same credential again reports text in `result` in place of the number 1, yet
    // still names the account that owns it, so the caller can go on to edit that one.
    Value duplicate = as_admin(sys_user_set, add);
    EXPECT_EQ(duplicate["status"], Value(false));
    EXPECT_TRUE(duplicate["result"].is_text());
    EXPECT_EQ(numint(duplicate["vyid"]), vyid);

    // An edit writes the whole set of editable fields: `gender` is missing from the request and so
    // is emptied, not kept. The phone and the password are sent too but must stay as they were,
    // which the checks below confirm, and `istatus` becomes 1.
    Value edited = as_admin(sys_user_set, Value::of({{"edittype", 1}, {"vyid", vyid}, {"svyname", "Bob"},
                                                     {"sphone", "other"}, {"password", "second"}}));
    EXPECT_EQ(edited["result"], Value(1));
    Value user = account(vyid);
    EXPECT_EQ(user["svyname"], Value("Bob"));
    EXPECT_EQ(user["gender"], Value(""));
    EXPECT_EQ(user["sphone"], Value("13600000001"));
    EXPECT_EQ(numint(user["istatus"]), 1);
    EXPECT_TRUE(password_verify(user["svypassword"].as_text(), "first"));

    // Retiring only sets `istatus` to 2. The account row and its credential remain, so the phone
    // stays taken.
    Value retired = as_admin(sys_user_set, Value::of({{"edittype", 2}, {"vyid", vyid}}));
    EXPECT_EQ(retired["result"], Value(1));
    EXPECT_EQ(numint(account(vyid)["istatus"]), 2);
    EXPECT_EQ(count_rows("userauth"), 1);

    // An unknown `edittype` yields an absent value and not an error record, whereas a `certtype`
    // that is no number throws.
    EXPECT_TRUE(as_admin(sys_user_set, Value::of({{"edittype", 7}, {"vyid", vyid}})).is_absent());
    EXPECT_THROW(as_admin(sys_user_set, Value::of({{"edittype", 0}, {"certtype", "x"}, {"certitem", "y"}})),
                 std::runtime_error);
}

// Numbers 1001 and 1002 each own a phone, a WeChat identity and a mail address; w9 is a known
// login whose identity u9 belongs to nobody. The cases combine these so that the items are free,
// have one owner or have two different owners.
TEST_P(AccountTest, CheckphoneAnswersByItsTable) {
    add_credential(1001, kCertPhone, "p1");
    add_credential(1001, kCertWechat, "u1");
    add_credential(1001, kCertMail, "m1");
    add_credential(1002, kCertPhone, "p2");
    add_credential(1002, kCertWechat, "u2");
    add_credential(1002, kCertMail, "m2");
    add_wechat_login("u1", "w1");
    add_wechat_login("u2", "w2");
    add_wechat_login("u9", "w9");
    struct Case {
        Value data;
        int result;
        bool status;
        Value vyid;
    };
    // A `wxcode` is first translated to an identity and then to its owner. So p1 with w1 leads to
    // 1001 twice and gives -1, p1 with w2 leads to 1001 and 1002 and gives -2, and p1 with w9
    // finds an owner only for the phone and gives 1 with that number. Result 0 has two meanings
    // told apart by `status`: false when nothing usable was sent, true when everything sent is
    // free. The text "nil" counts as not sent.
    const std::vector<Case> cases = {
        {Value::record(), 0, false, Value()},
        {Value::of({{"sphone", "p1"}, {"wxcode", "w1"}}), -1, false, Value()},
        {Value::of({{"sphone", "p1"}, {"wxcode", "w2"}}), -2, false, Value()},
        {Value::of({{"sphone", "p1"}}), -3, false, Value()},
        {Value::of({{"sphone", "p1"}, {"wxcode", "w9"}}), 1, true, Value(1001)},
        {Value::of({{"sphone", "p1"}, {"wxcode", "no-login"}}), 1, true, Value(1001)},
        {Value::of({{"wxcode", "w1"}}), -4, false, Value()},
        {Value::of({{"sphone", "p9"}, {"wxcode", "w2"}}), 2, true, Value(1002)},
        {Value::of({{"sphone", "p1"}, {"smail", "m1"}}), -6, false, Value()},
        {Value::of({{"sphone", "p1"}, {"smail", "m2"}}), -7, false, Value()},
        {Value::of({{"smail", "m1"}}), -8, false, Value()},
        {Value::of({{"sphone", "nil"}, {"smail", "m1"}}), -8, false, Value()},
        {Value::of({{"sphone", "p1"}, {"smail", "m9"}}), 3, true, Value(1001)},
        {Value::of({{"sphone", "p9"}, {"smail", "m1"}}), 4, true, Value()},
        {Value::of({{"sphone", "p9"}}), 0, true, Value()},
        {Value::of({{"smail", "m9"}}), 0, true, Value()},
        {Value::of({{"sphone", "p9"}, {"wxcode", "w9"}}), 0, true, Value()},
        {Value::of({{"sphone", "nil"}, {"wxcode", ""}, {"smail", "nil"}}), 0, false, Value()},
    };
    for (const Case& c : cases) {
        std::string name = json_write(c.data);
        Value reply = without_token(checkphone, c.data);
        EXPECT_EQ(reply["result"], Value(c.result)) << name;
        EXPECT_EQ(reply["status"], Value(c.status)) << name;
        EXPECT_EQ(reply["vyid"], c.vyid) << name;
        // Every `wxcode` here that starts with "w" has a login row, and "no-login" and the empty
        // one have none. A new case must keep to this naming, or the expectation about `wxinfo`
        // will be wrong.
        bool wechat_row = c.data["wxcode"].as_text().starts_with("w");
        EXPECT_EQ(reply["wxinfo"]["openid"].is_present(), wechat_row) << name;
    }
}

// Needs no database, so it is a plain `TEST` and runs once. It guards the registration by name: a
// function could pass every test above and still be missing from the module's table.
TEST(AccountModule, TheAdminModuleShipsTheAccountFunctions) {
    ModuleTable modules = shipped_modules();
    const FunctionTable& admin = modules.at("admin");
    for (const char* name : {"getvyid", "sys_user_new", "sys_user_set", "checkphone"})
        EXPECT_TRUE(admin.contains(name)) << name;
}

// The tests above are run once for each configured database, so an expectation must hold on all of
// them.
INSTANTIATE_TEST_SUITE_P(Account, AccountTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
