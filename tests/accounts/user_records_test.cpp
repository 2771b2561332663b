/*
 * Checks the account operations of the admin module by calling them as an administrator, as a
 * user, without a token or internally, and comparing both the reply and the rows left behind. The
 * caller matters as much as the data: a user's own token decides which account is written, while
 * an administrator acts on the vyid in the request. Most tests therefore set up rows, snapshot or
 * count them, call an operation and look at the tables again. Lists in replies count from 1, and a
 * few reply fields change meaning with the kind of list asked for. A last test, which needs no
 * database, checks that the functions are registered by name.
 */
#include "accounts/user_records.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "accounts/codes.h"
#include "accounts/credentials.h"
#include "accounts/devices_labels.h"
#include "accounts/sysuser_accounts.h"
#include "accounts/user_admin_fixture.h"
#include "core/app/modules.h"
#include "core/lib/json.h"
#include "core/lib/password.h"

namespace vy {
namespace {

// Tests number their accounts upwards from here, so an expected list can be written as offsets
// from kFirst.
constexpr int64_t kFirst = 7000001;

class UserRecordsTest : public UserAdminTest {
protected:
    // 23 accounts, created a minute apart in id order; the last three today.
    void add_23_accounts() {
        for (int64_t i = 0; i < 23; ++i) {
            // Offsets 0 to 19 get 08:00 to 08:19 on one past day, and 20 to 22 get times today.
            // Creation order and id order therefore agree, and exactly three accounts count as
            // new.
            std::string created = i >= 20 ? today_at(int(i - 20)) : "2020-01-01 08:" + two_digits(i) + ":00";
            add_account(kFirst + i, created);
        }
    }
    // The padding keeps the text a valid time and makes it sort like the number: 7 becomes 07, 12
    // stays 12.
    static std::string two_digits(int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }
    // Reduces a reply list to its ids in order, so a comparison checks membership and sorting
    // together. The list counts from 1, hence the inclusive upper bound.
    static std::vector<int64_t> vyids(const Value& list) {
        std::vector<int64_t> out;
        for (size_t i = 1; i <= list.seq_len(); ++i) out.push_back(numint(list[int64_t(i)]["vyid"]));
        return out;
    }
    // Stores a hash, because the operations and password_is verify against one. A failed ASSERT
    // leaves only this helper, not the test that called it.
    void set_password(int64_t vyid, const std::string& password) {
        ASSERT_TRUE(db().exec("UPDATE userreg SET svypassword = ? WHERE vyid = ?", {password_hash(password), vyid}).ok);
    }
    // Verifies instead of comparing text, since a salted hash of the same password differs each
    // time it is made.
    bool password_is(int64_t vyid, const std::string& password) {
        return password_verify(account(vyid)["svypassword"].as_text(), password);
    }
};

TEST_P(UserRecordsTest, BackOfficeListPagesNewestFirstAndKeepsRetiredAccountsApart) {
    add_23_accounts();
    Value first = as_admin(sys_user_getlist_forback, Value::of({{"type", 1}, {"page", 1}, {"pagesize", 10}}));
    // The request counts pages from 1 and the reply from 0, so page 1 comes back as 0.
    EXPECT_EQ(first["page"], Value(0));
    EXPECT_EQ(first["pagesize"], Value(10));
    // total is the number of pages and totaltmp the number of accounts: 23 accounts at 10 a page
    // make 3 pages.
    EXPECT_EQ(first["total"], Value(3));
    EXPECT_EQ(first["totaltmp"], Value(23));
    std::vector<int64_t> expected;
    for (int64_t i = 22; i >= 13; --i) expected.push_back(kFirst + i);
    EXPECT_EQ(vyids(first["userlist"]), expected);
    // The last page holds the remaining three accounts, the oldest, still newest first.
    EXPECT_EQ(vyids(as_admin(sys_user_getlist_forback, Value::of({{"type", 1}, {"page", 3}, {"pagesize", 10}}))["userlist"]),
              (std::vector<int64_t>{kFirst + 2, kFirst + 1, kFirst}));

    // An account that logged in today, then retired.
    const int64_t retired = kFirst + 5;
    // Two accounts log in today but only one is retired next. The other shows that kind 3 lists
    // active accounts, while the retired one must be missing from it.
    ASSERT_TRUE(db().exec("UPDATE userreg SET lastlogindate = ? WHERE vyid IN (?, ?)", {today_at(1), retired, kFirst + 6}).ok);
    // Edit type 2 retires the account; the row stays and moves to the list of kind 4.
    ASSERT_EQ(as_admin(sys_user_set, Value::of({{"edittype", 2}, {"vyid", retired}}))["status"], Value(true));
    struct Case {
        int64_t type;
        std::vector<int64_t> listed;
        int64_t totaltmp;
    } cases[] = {{2, {kFirst + 22, kFirst + 21, kFirst + 20}, 3}, {3, {kFirst + 6}, 1}, {4, {retired}, 1}};
    for (const Case& c : cases) {
        Value reply = as_admin(sys_user_getlist_forback, Value::of({{"type", c.type}, {"page", 1}, {"pagesize", 10}}));
        EXPECT_EQ(vyids(reply["userlist"]), c.listed) << "kind " << c.type;
        EXPECT_EQ(reply["totaltmp"], Value(c.totaltmp)) << "kind " << c.type;
    }
    // Kind 1 leaves out the retired account, 23 - 1 = 22, whereas usercount below still includes
    // it.
    EXPECT_EQ(as_admin(sys_user_getlist_forback, Value::of({{"type", 1}, {"page", 1}, {"pagesize", 10}}))["totaltmp"],
              Value(22));
    Value info = as_admin(sys_user_getinfo, Value::record());
    EXPECT_EQ(info["usercount"], Value(23));
    EXPECT_EQ(info["newusercount"], Value(3));
    EXPECT_EQ(info["activeusercount"], Value(1));
    EXPECT_EQ(info["deleteusercount"], Value(1));
    // An unknown kind and a missing page both throw; neither falls back to a default list.
    EXPECT_THROW(as_admin(sys_user_getlist_forback, Value::of({{"type", 5}, {"page", 1}, {"pagesize", 10}})),
                 std::runtime_error);
    EXPECT_THROW(as_admin(sys_user_getlist_forback, Value::of({{"type", 1}, {"pagesize", 10}})), std::runtime_error);
}

TEST_P(UserRecordsTest, UserListPagesFromZeroAndTypeOneCapsAtTwoHundred) {
    std::vector<Statement> rows;
    // 205 rows are five more than the cap of 200 and an odd number, so the capped list and the
    // rounding of the page count both show. One transaction inserts them together.
    for (int64_t i = 0; i < 205; ++i)
        rows.push_back({"INSERT INTO userreg (vyid, sphone, istatus) VALUES (?, ?, 0)", {kFirst + i, phone_of(kFirst + i)}});
    ASSERT_TRUE(db().transaction(rows).committed);
    Value page0 = as_admin(sys_user_getlist, Value::of({{"page", 0}, {"pagesize", 2}}));
    Value page1 = as_admin(sys_user_getlist, Value::of({{"page", 1}, {"pagesize", 2}}));
    // Page 1 answers exactly like page 0, down to the page number in the reply.
    EXPECT_EQ(page0, page1);
    EXPECT_EQ(page0["page"], Value(0));
    // 205 accounts at 2 a page make 102 full pages and one of a single account, so 103.
    EXPECT_EQ(page0["total"], Value(103));
    EXPECT_EQ(vyids(page0["userlist"]), (std::vector<int64_t>{kFirst, kFirst + 1}));
    // Page 2 skips 2 * 2 = 4 accounts and so starts at kFirst + 4.
    EXPECT_EQ(vyids(as_admin(sys_user_getlist, Value::of({{"page", 2}, {"pagesize", 2}}))["userlist"]),
              (std::vector<int64_t>{kFirst + 4, kFirst + 5}));
    Value capped = as_admin(sys_user_getlist, Value::of({{"type", 1}}));
    EXPECT_EQ(capped["userlist"].seq_len(), 200u);
    // With type 1 total is the number of accounts returned, not of pages; totaltmp still counts
    // them all.
    EXPECT_EQ(capped["total"], Value(200));
    EXPECT_EQ(capped["totaltmp"], Value(205));
    // A page size of zero must give no pages and an empty list, not a division by zero.
    Value none = as_admin(sys_user_getlist, Value::of({{"page", 0}, {"pagesize", 0}}));
    EXPECT_EQ(none["total"], Value(0));
    EXPECT_EQ(none["userlist"].seq_len(), 0u);
    // A negative page gives an empty list and no error.
    EXPECT_EQ(as_admin(sys_user_getlist, Value::of({{"page", -3}, {"pagesize", 5}}))["userlist"].seq_len(), 0u);
}

TEST_P(UserRecordsTest, DashboardCountsMessagesAndSumsTheLedger) {
    add_account(kFirst);
    // Taken before any ledger rows exist: SQL's SUM over no rows is NULL, and a NULL column is
    // left out of the record. A caller has to expect the field to be missing, not zero.
    Value empty = as_admin(sys_user_getinfo, Value::record());
    EXPECT_FALSE(empty.has("intcount")) << "a sum over no rows is absent";
    EXPECT_FALSE(empty.has("intsubcount"));
    // Two direct messages and one room message, so that mixing up the two counters would show.
    ASSERT_TRUE(db().exec("INSERT INTO message (msgid, sendvyid, tovyid) VALUES ('m1', 1, 2), ('m2', 2, 1)").ok);
    ASSERT_TRUE(db().exec("INSERT INTO roommessage (msgid, sendvyid, roomid) VALUES ('r1', 1, 5)").ok);
    // 10.5 + 2 = 12.5, and the separate integralsub amount of 3.25 must not be added to it.
    ASSERT_TRUE(db().exec("INSERT INTO integralaccount (accountid, debits) VALUES ('a', 10.5), ('b', 2)").ok);
    ASSERT_TRUE(db().exec("INSERT INTO integralsub (voucherid, accountid, debits) VALUES ('v', 'a', 3.25)").ok);
    Value info = as_admin(sys_user_getinfo, Value::record());
    EXPECT_EQ(info["usercount"], Value(1));
    EXPECT_EQ(info["msgcount"], Value(2));
    EXPECT_EQ(info["roommsgcount"], Value(1));
    EXPECT_DOUBLE_EQ(info["intcount"].as_float(), 12.5);
    EXPECT_DOUBLE_EQ(info["intsubcount"].as_float(), 3.25);
}

TEST_P(UserRecordsTest, AdministratorOperationsRefuseEveryoneElseAndWriteNothing) {
    add_account(kFirst);
    add_account(kFirst + 1);
    struct Case {
        const char* name;
        Operation op;
        Value data;
    } cases[] = {
        {"getlist", sys_user_getlist, Value::of({{"page", 0}, {"pagesize", 10}})},
        {"getlist_forback", sys_user_getlist_forback, Value::of({{"type", 1}, {"page", 1}, {"pagesize", 10}})},
        {"getinfo", sys_user_getinfo, Value::record()},
        {"setotherauth", sys_user_setotherauth,
         Value::of({{"vyid", kFirst + 1}, {"certtype", 1}, {"certitem", "13999999999"}})},
        {"deleteotherauth", sys_user_deleteotherauth,
         Value::of({{"vyid", kFirst + 1}, {"certtype", 1}, {"certitem", phone_of(kFirst + 1)}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(as_user(kFirst, c.op, c.data), permission_denied()) << c.name;
        EXPECT_EQ(without_token(c.op, c.data), permission_denied()) << c.name;
        // Each account starts with one phone credential. A setotherauth that got through would
        // make the count 3, a deleteotherauth would make it 1.
        EXPECT_EQ(count_rows("userauth"), 2) << c.name;
    }
    // The same request succeeds for an administrator, so the refusal of getinfo came from the
    // caller and not from the data.
    EXPECT_EQ(as_admin(sys_user_getinfo, Value::record())["usercount"], Value(2));
}

TEST_P(UserRecordsTest, SelfServiceOperationsActOnTheTokenUserOnly) {
    const int64_t a = kFirst, b = kFirst + 1;
    add_account(a);
    add_account(b);
    // The second credential gives B two against A's one, so the total of 1 checked further down
    // can only be A's.
    add_credential(b, 3, "b@example.com");
    set_password(a, "a-old");
    set_password(b, "b-old");
    ASSERT_TRUE(db().exec("INSERT INTO userdevice (vyid, deviceid, istatus) VALUES (?, 'b-phone', 0)", {b}).ok);
    ASSERT_TRUE(db().exec("INSERT INTO userlabel (vyid, labeltype, labelcontent) VALUES (?, 1, 'b-label')", {b}).ok);
    // Snapshots of B's rows. Every write below names B's vyid but carries A's token, so these must
    // stay equal.
    const Value b_account = account(b), b_profile = profile(b);
    struct Case {
        const char* name;
        Operation op;
        // The order matters. setsub writes "taken" and, with no avatar given, clears the avatar;
        // updateusername and editava then set the values checked later. updatepassword passes only
        // if "a-old" is checked against A's own hash.
        Value data;
    } writes[] = {
        {"setsub", sys_user_setsub, Value::of({{"vyid", b}, {"type", 0}, {"svyname", "taken"}, {"email", "x@y"}})},
        {"updateusername", updateusername, Value::of({{"vyid", b}, {"vyname", "renamed"}})},
        {"editava", sys_user_editava, Value::of({{"vyid", b}, {"avatar", "/mine.png"}})},
        {"updatepassword", sys_user_updatepassword, Value::of({{"vyid", b}, {"oldpass", "a-old"}, {"newpass", "a-new"}})},
        {"setdevice", sys_user_setdevice, Value::of({{"vyid", b}, {"edittype", 0}, {"deviceid", "a-phone"}})},
        {"setlabel", sys_user_setlabel, Value::of({{"vyid", b}, {"edittype", 0}, {"labelcontent", "a-label"}})},
    };
    for (const Case& c : writes) {
        Value reply = as_user(a, c.op, c.data);
        // Compared with false and not true, because the operations do not all report success in
        // the same form.
        EXPECT_NE(reply["status"], Value(false)) << c.name << ": " << json_write(reply);
    }
    EXPECT_EQ(account(b), b_account);
    EXPECT_EQ(profile(b), b_profile);
    EXPECT_TRUE(password_is(b, "b-old"));
    EXPECT_EQ(account(a)["svyname"], Value("renamed"));
    EXPECT_EQ(account(a)["avatar"], Value("/mine.png"));
    EXPECT_EQ(profile(a)["email"], Value("x@y"));
    EXPECT_TRUE(password_is(a, "a-new"));
    // B's row from the set-up plus the one A has just added; the labels count the same way.
    EXPECT_EQ(count_rows("userdevice"), 2);
    EXPECT_EQ(count_rows("userlabel"), 2);

    Value auths = as_user(a, sys_user_getotherauth, Value::of({{"vyid", b}}));
    EXPECT_EQ(auths["total"], Value(1)) << "A's own phone only";
    Value devices = as_user(a, sys_user_getdevice, Value::of({{"vyid", b}, {"page", 1}, {"pagesize", 10}}));
    EXPECT_EQ(devices["userdevice"][1]["deviceid"], Value("a-phone"));
    Value labels = as_user(a, sys_user_getlabel, Value::of({{"vyid", b}}));
    EXPECT_EQ(labels["userlabel"][1]["labelcontent"], Value("a-label"));
    EXPECT_EQ(labels["total"], Value(1));

    // The same vyid field that A's token overrode is honoured for an administrator.
    EXPECT_EQ(as_admin(updateusername, Value::of({{"vyid", b}, {"vyname", "by admin"}}))["result"], Value(1));
    EXPECT_EQ(account(b)["svyname"], Value("by admin")) << "an administrator acts on the account named";
}

TEST_P(UserRecordsTest, ProfileUpdateKindsTouchTheirColumnsOnly) {
    struct Case {
        int64_t type;
        // Which groups of columns each kind writes: the userreg row, the main profile fields and
        // the area fields. Kind 0 writes all three and kind 5 none.
        bool account_row, main_fields, area_fields;
    } cases[] = {{0, true, true, true},   {1, true, false, false}, {2, false, true, false},
                 {3, false, false, true}, {4, true, true, false},  {5, false, false, false}};
    for (const Case& c : cases) {
        // A fresh account for each kind, so that one kind's writes cannot pass for another's.
        const int64_t vyid = kFirst + c.type;
        add_account(vyid);
        Value reply = internal(sys_user_setsub, Value::of({{"vyid", vyid},
                                                           {"type", c.type},
                                                           {"svyname", "new name"},
                                                           {"email", "new@mail"},
                                                           {"area_code", "110101"},
                                                           {"areainfo", Value::of({{"code", "110101"}})}}));
        // The reply is the same for every kind, even kind 5, which writes nothing. Only the rows
        // show what happened.
        EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"vyid", vyid}})) << "type " << c.type;
        Value row = account(vyid), sub = profile(vyid);
        // Comparing two truth values checks both directions: the column must change when its group
        // is written and stay as it was otherwise.
        EXPECT_EQ(row["svyname"] == Value("new name"), c.account_row) << "type " << c.type;
        EXPECT_EQ(row["avatar"] == Value("/a.png"), !c.account_row) << "type " << c.type << ": an absent avatar clears it";
        // Writing the account row also sets istatus to 1, although the request does not mention
        // it.
        EXPECT_EQ(numint(row["istatus"]), c.account_row ? 1 : 0) << "type " << c.type;
        EXPECT_EQ(sub["email"] == Value("new@mail"), c.main_fields) << "type " << c.type;
        EXPECT_EQ(numint(sub["iversion"]), c.main_fields ? 1 : 0) << "type " << c.type;
        // The request names no card background, so writing the main fields fills in this default.
        EXPECT_EQ(sub["cardbackground"] == Value("/img/cardbgi/bg1.png"), c.main_fields) << "type " << c.type;
        EXPECT_EQ(sub["area_code"] == Value("110101"), c.area_fields) << "type " << c.type;
        // Either profile group stamps editdate; writing the account row alone does not.
        EXPECT_EQ(sub["editdate"].is_present(), c.main_fields || c.area_fields) << "type " << c.type;
    }
    EXPECT_EQ(internal(sys_user_setsub, Value::of({{"vyid", 0}, {"type", 0}})),
              Value::of({{"result", false}, {"status", -1}}));
}

TEST_P(UserRecordsTest, FullUserRecordHasNoPasswordDecodesJsonAndFallsBackToWechatImage) {
    add_account(kFirst);
    set_password(kFirst, "secret");
    // An avatar of its own would win, so it is removed to reach the WeChat image, which is found
    // through the union-1 credential.
    ASSERT_TRUE(db().exec("UPDATE userreg SET avatar = NULL WHERE vyid = ?", {kFirst}).ok);
    add_credential(kFirst, 2, "union-1");
    ASSERT_TRUE(db().exec("INSERT INTO wxlogintmp (openid, nickname, headimgurl) VALUES ('union-1', 'nick', 'https://wx/h.png')").ok);
    ASSERT_TRUE(db().exec("INSERT INTO orguser (orgid, vyid, vyname, usertype) VALUES (30, ?, 'member', 1)", {kFirst}).ok);
    Value area = Value::of({{"code", "110101"}, {"name", "东城区"}});
    internal(sys_user_setsub, Value::of({{"vyid", kFirst}, {"type", 3}, {"areainfo", area}}));

    // The caller is a different user, so this record is not limited to the token's own account.
    Value reply = as_user(kFirst + 50, sys_user_getuserinfo, Value::of({{"vyid", kFirst}, {"orgid", 30}}));
    EXPECT_EQ(reply["result"], Value(true));
    EXPECT_EQ(reply["status"], Value(0));
    EXPECT_FALSE(reply["userinfo"].has("svypassword"));
    // Searches the whole reply for the start of an Argon2 hash, so a hash under another key or in
    // a nested record would be caught too.
    EXPECT_EQ(json_write(reply).find("$argon2"), std::string::npos);
    EXPECT_EQ(reply["userinfo"]["avatar"], Value("https://wx/h.png"));
    EXPECT_EQ(reply["userinfo"]["vyid"], Value(kFirst));
    // The area went in as a record and has to come back as one, not as JSON text. homeinfo was not
    // set and reads as an empty string.
    EXPECT_EQ(reply["usersub"]["areainfo"], area);
    EXPECT_EQ(reply["usersub"]["homeinfo"], Value(""));
    EXPECT_EQ(reply["orguser"]["usertype"], Value(1));
    // Without a membership in the organisation asked for, the orguser field is left out
    // altogether.
    EXPECT_FALSE(as_admin(sys_user_getuserinfo, Value::of({{"vyid", kFirst}, {"orgid", 31}})).has("orguser"));
    EXPECT_EQ(as_admin(sys_user_getuserinfo, Value::of({{"vyid", 42}})),
              Value::of({{"result", false}, {"status", -1}, {"vyid", 42}}));
}

TEST_P(UserRecordsTest, PasswordResetUsesTheCodeOnce) {
    add_account(kFirst);
    set_password(kFirst, "old-pass");
    const std::string phone = phone_of(kFirst);
    // The reset runs without a token, so the code sent to the phone is what entitles the caller to
    // it.
    ASSERT_TRUE(issue_sms_code(db(), phone, "4711", 0, std::time(nullptr)).ok);
    Value data = Value::of({{"sphone", phone}, {"scode", "4711"}, {"password", "new-pass"}});
    // A wrong code must neither change the password nor use up the right one, which is accepted
    // just below.
    Value wrong = without_token(sys_user_setpassword, Value::of({{"sphone", phone}, {"scode", "4712"}, {"password", "x"}}));
    EXPECT_EQ(wrong["result"], Value(-1));
    EXPECT_TRUE(password_is(kFirst, "old-pass"));

    Value reset = without_token(sys_user_setpassword, data);
    EXPECT_EQ(reset["result"], Value(1));
    EXPECT_EQ(reset["status"], Value(true));
    EXPECT_EQ(reset["sphone"], Value(phone));
    // The reply repeats the phone number but must not carry the new password or the code back.
    EXPECT_FALSE(reset.has("password"));
    EXPECT_FALSE(reset.has("scode"));
    EXPECT_TRUE(password_is(kFirst, "new-pass"));
    EXPECT_FALSE(password_is(kFirst, "old-pass"));
    EXPECT_EQ(without_token(sys_user_setpassword, data)["result"], Value(-1)) << "the code is used up";
}

TEST_P(UserRecordsTest, PasswordChangeNeedsTheOldPassword) {
    add_account(kFirst);
    set_password(kFirst, "old-pass");
    const Value before = account(kFirst);
    EXPECT_EQ(as_user(kFirst, sys_user_updatepassword, Value::of({{"oldpass", "guess"}, {"newpass", "n"}})),
              Value::of({{"result", -1}, {"status", false}}));
    // Comparing the whole row shows that a refused change touches no other column either.
    EXPECT_EQ(account(kFirst), before);
    // Success is result 0 here, while the reset by code answers 1; status is true in both.
    EXPECT_EQ(as_user(kFirst, sys_user_updatepassword, Value::of({{"oldpass", "old-pass"}, {"newpass", "n"}})),
              Value::of({{"result", 0}, {"status", true}}));
    EXPECT_TRUE(password_is(kFirst, "n"));
}

TEST_P(UserRecordsTest, FailedWritesAnswerFailure) {
    add_account(kFirst);
    // With the table renamed away, statements on userreg fail, which brings out the error replies
    // without a broken connection.
    ASSERT_TRUE(db().exec("ALTER TABLE userreg RENAME TO userreg_away").ok);
    Value failed = Value::of({{"result", -1}, {"status", false}});
    EXPECT_EQ(as_user(kFirst, sys_user_editava, Value::of({{"avatar", "/x.png"}})), failed);
    // A failed write gives the same reply as a wrong old password, so a caller cannot tell the two
    // apart.
    EXPECT_EQ(as_user(kFirst, sys_user_updatepassword, Value::of({{"oldpass", "a"}, {"newpass", "b"}})), failed);
    EXPECT_EQ(as_user(kFirst, updateusername, Value::of({{"vyname", "n"}}))["result"], Value(-1));
    // Status -2 marks a failed write, as opposed to the -1 given for vyid 0.
    EXPECT_EQ(as_user(kFirst, sys_user_setsub, Value::of({{"type", 1}})), Value::of({{"result", false}, {"status", -2}}));
    // Puts the table back for whatever uses this database next. The checks above are EXPECTs, so a
    // failed one does not skip this step.
    ASSERT_TRUE(db().exec("ALTER TABLE userreg_away RENAME TO userreg").ok);
}

// The tests above call the C++ functions directly and would still pass if one were not registered.
// A plain TEST is enough, since the module table needs no database.
TEST(UserRecordsModule, TheAdminModuleShipsTheRecordCredentialDeviceAndLabelFunctions) {
    ModuleTable modules = shipped_modules();
    const FunctionTable& admin = modules.at("admin");
    for (const char* name :
         {"sys_user_getlist", "sys_user_getlist_forback", "sys_user_getinfo", "sys_user_setsub", "sys_user_getuserinfo",
          "updateusername", "sys_user_editava", "sys_user_setpassword", "sys_user_updatepassword",
          "sys_user_setotherauth", "sys_user_getotherauth", "sys_user_deleteotherauth", "phonetovyid",
          "sys_user_setdevice", "sys_user_getdevice", "sys_user_setlabel", "sys_user_getlabel"})
        EXPECT_TRUE(admin.contains(name)) << name;
}

// Repeats every UserRecordsTest case for each database label, so a statement that only one
// database accepts fails under that label's name.
INSTANTIATE_TEST_SUITE_P(UserRecords, UserRecordsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
