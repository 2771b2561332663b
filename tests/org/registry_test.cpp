// The organisation registry's functions called as a client (gateway road, token user) or as
// the node's own handlers, on both databases: what each writes, keeps and refuses.
#include "org/registry.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "accounts/codes.h"
#include "core/app/modules.h"
#include "core/lib/json.h"
#include "core/lib/password.h"
#include "messaging/direct_fixture.h"
#include "support/next_second.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kCreator = 6101;
constexpr int64_t kManagerUser = 6102;
constexpr int64_t kMemberUser = 6103;
constexpr int64_t kStranger = 6104;
constexpr int64_t kAdmin = 6109;
constexpr int64_t kFirstOrgid = 100001;  // the seeded counter plus one
constexpr int64_t kSchool = 3;

std::string phone(int64_t vyid) { return "1390000" + std::to_string(vyid); }

// Each test starts with one organisation type, four accounts with phones and no organisation at
// all, so the first create gets kFirstOrgid. kAdmin exists only in the admins setting and has no
// account row. Tests act through as() and then inspect the tables with the helpers below.
class OrgRegistryTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        Value auth = node().settings.tree["auth"];
        auth.set("admins", Value::list({kAdmin}));
        set_setting("auth", auth);
        ASSERT_TRUE(
            db().exec("INSERT INTO orgtype (orgtypeid, orgtypename, orderid) VALUES (?, 'School', 1)", {kSchool}).ok);
        for (int64_t vyid : {kCreator, kManagerUser, kMemberUser, kStranger}) {
            add_user(vyid, "user" + std::to_string(vyid));
            ASSERT_TRUE(
                db().exec("INSERT INTO userauth (vyid, certtype, certitem) VALUES (?, 1, ?)", {vyid, phone(vyid)}).ok);
        }
    }

    // The caller's identity travels in the token user, separate from data, so a test can put a
    // different vyid into the data and see which one counts.
    Value as(int64_t vyid, const std::string& function, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        Call call{node(), Road::Gateway, "org", function, std::move(data), &tokenuser, nullptr, nullptr};
        return modules_.at("org").at(function)(call);
    }

    // A full create by kCreator, with kManagerUser made a manager and kMemberUser a member.
    int64_t make_org() {
        Value reply = as(kCreator, "sys_org_setorg",
                         Value::of({{"itype", 0},
                                    {"orgtype", kSchool},
                                    {"orgname", "North School"},
                                    {"managepass", "manage-pw"},
                                    {"userpass", "member-pw"},
                                    {"userid", phone(kCreator)},
                                    {"manager", "Head"}}));
        int64_t orgid = numint(reply["orgid"]);
        // Both rows go straight into orguser with a role and a phone, without a name or department
        // link. EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a
        // value.
        for (auto [vyid, usertype] : {std::pair<int64_t, int64_t>{kManagerUser, 1}, {kMemberUser, 2}})
            EXPECT_TRUE(db().exec("INSERT INTO orguser (orgid, vyid, userid, usertype) VALUES (?, ?, ?, ?)",
                                  {orgid, vyid, phone(vyid), usertype})
                            .ok);
        return orgid;
    }

    Value org_row(int64_t orgid) { return db().first("SELECT * FROM orgreg WHERE orgid = ?", {orgid}).row; }
    // Backdates the issue time: an age of 299 stores a code that looks 299 seconds old. The type
    // defaults to 1, the one the status check accepts; deletion needs type 0.
    void store_code(int64_t vyid, const std::string& code, int64_t age_seconds, int64_t codetype = 1) {
        ASSERT_TRUE(issue_sms_code(db(), phone(vyid), code, codetype, std::time(nullptr) - age_seconds).ok);
    }
    int64_t codes_of(int64_t vyid) {
        return count("SELECT COUNT(*) AS n FROM smscode WHERE sphone = ?", {phone(vyid)});
    }
    // Includes smscode, so a refused call that used up a code would show as a difference.
    std::string snapshot() {
        std::string text;
        for (const char* sql :
             {"SELECT * FROM orgreg ORDER BY orgid", "SELECT * FROM orguser ORDER BY orgid, vyid",
              "SELECT * FROM orgdeptuser ORDER BY orgid, vyid", "SELECT * FROM smscode ORDER BY sphone"})
            for (const Value& row : rows(sql)) text += json_write(row);
        return text;
    }

private:
    ModuleTable modules_ = shipped_modules();
};

TEST_P(OrgRegistryTest, AFullCreateWritesTheOrganisationAndItsCreatorAsMemberOfItself) {
    // vyid names kStranger although kCreator is calling, and the stored createvyid has to be the
    // caller's. orderid is sent as text and must arrive as the number 7.
    Value reply = as(kCreator, "sys_org_setorg",
                     Value::of({{"itype", 0},
                                {"vyid", kStranger},
                                {"orgtype", kSchool},
                                {"orgname", "North"},
                                {"orgshortname", "N"},
                                {"managepass", "manage-pw"},
                                {"userid", phone(kCreator)},
                                {"manager", "Head"},
                                {"orderid", "7"}}));
    EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"orgid", kFirstOrgid}}));

    Value row = org_row(kFirstOrgid);
    EXPECT_EQ(numint(row["createvyid"]), kCreator);
    EXPECT_EQ(row["orgname"], Value("North"));
    EXPECT_EQ(numint(row["orderid"]), 7);
    EXPECT_EQ(numint(row["examinestatus"]), 1);
    EXPECT_TRUE(password_verify(row["managepass"].as_text(), "manage-pw"));
    EXPECT_EQ(row["userpass"], Value(""));  // no `defaultpassword`: nothing matches

    Value member = db().first("SELECT * FROM orguser WHERE orgid = ?", {kFirstOrgid}).row;
    EXPECT_EQ(numint(member["vyid"]), kCreator);
    EXPECT_EQ(numint(member["usertype"]), 0);
    EXPECT_EQ(member["vyname"], Value("Head"));
    EXPECT_EQ(member["userid"], Value(phone(kCreator)));
    // The creator's own membership gets managepass as its password, even though the organisation's
    // userpass stayed empty.
    EXPECT_TRUE(password_verify(member["userpass"].as_text(), "manage-pw"));
    // The creator is linked under an empty deptno, the organisation itself, since no department
    // exists yet.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgdeptuser WHERE orgid = ? AND vyid = ? AND deptno = ''",
                    {kFirstOrgid, kCreator}),
              1);

    // A second create draws the following number, and a name is not required.
    EXPECT_EQ(as(kCreator, "sys_org_setorg", Value::of({{"itype", 0}, {"orgtype", kSchool}}))["orgid"],
              Value(kFirstOrgid + 1));
}

TEST_P(OrgRegistryTest, TheDefaultPasswordStandsInForAMissingOne) {
    set_setting("defaultpassword", "site-default");
    // managepass is sent empty and userpass not at all; both count as missing and take the
    // default.
    as(kCreator, "sys_org_setorg", Value::of({{"itype", 0}, {"orgtype", kSchool}, {"managepass", ""}}));
    Value row = org_row(kFirstOrgid);
    EXPECT_TRUE(password_verify(row["managepass"].as_text(), "site-default"));
    EXPECT_TRUE(password_verify(row["userpass"].as_text(), "site-default"));
}

TEST_P(OrgRegistryTest, AQuickCreateWritesNoMemberAndADrawFailureNoOrganisation) {
    // itype 5 is the short form: it writes the orgreg row and no membership. companydesc is sent
    // to show that this form does not store it.
    Value reply = as(kCreator, "sys_org_setorg",
                     Value::of({{"itype", 5}, {"orgtype", kSchool}, {"orgname", "Quick"}, {"companydesc", "x"}}));
    EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"orgid", kFirstOrgid}}));
    EXPECT_EQ(org_row(kFirstOrgid)["companydesc"], Value());
    EXPECT_EQ(numint(org_row(kFirstOrgid)["createvyid"]), kCreator);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orguser"), 0);

    // Organisation numbers are drawn from this parameter row. Without it the draw yields 0, and
    // both forms of create have to stop with -1 before they write.
    ASSERT_TRUE(db().exec("DELETE FROM sys_parameter WHERE paramname = 'maxorgid'").ok);
    EXPECT_EQ(as(kCreator, "sys_org_getorgid", Value::record()), Value(0));
    for (int64_t itype : {0, 5})
        EXPECT_EQ(as(kCreator, "sys_org_setorg", Value::of({{"itype", itype}, {"orgtype", kSchool}})),
                  Value::of({{"result", -1}, {"status", false}, {"orgid", 0}}));
    // The one row left is the quick create from the start of the test.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgreg"), 1);
}

TEST_P(OrgRegistryTest, AnEditKeepsTheCreatorAndOmittedPasswordsAndEmptiesOtherFields) {
    int64_t orgid = make_org();
    // Comparing the stored hash itself is stricter than verifying the password: hashing the same
    // password again would use a new salt and give other text.
    std::string member_hash = org_row(orgid)["userpass"].as_text();
    // A manager edits and names itself as vyid, which must not make it the creator. userpass is
    // left out on purpose.
    Value reply = as(kManagerUser, "sys_org_setorg",
                     Value::of({{"itype", 1},
                                {"orgid", orgid},
                                {"vyid", kManagerUser},
                                {"orgtype", kSchool},
                                {"orgname", "Renamed"},
                                {"managepass", "new-manage-pw"}}));
    EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"orgid", orgid}}));
    Value row = org_row(orgid);
    EXPECT_EQ(row["orgname"], Value("Renamed"));
    EXPECT_EQ(numint(row["createvyid"]), kCreator);
    EXPECT_EQ(row["orgshortname"], Value(""));
    EXPECT_EQ(numint(row["examinestatus"]), 1);
    EXPECT_TRUE(datestrtotime(row["editdate"].as_text()));
    EXPECT_TRUE(password_verify(row["managepass"].as_text(), "new-manage-pw"));
    EXPECT_EQ(row["userpass"].as_text(), member_hash);

    // An administrator's edit of a missing organisation changes nothing and succeeds.
    EXPECT_EQ(as(kAdmin, "sys_org_setorg", Value::of({{"itype", 1}, {"orgid", 42}, {"orgtype", kSchool}})),
              Value::of({{"result", 0}, {"status", true}, {"orgid", 42}}));
}

TEST_P(OrgRegistryTest, OrgtypeZeroAndUnknownItypesWriteNothing) {
    int64_t orgid = make_org();
    std::string before = snapshot();
    struct Case {
        int64_t itype;
        int64_t orgtype;
        Value reply;
    };
    // orgtype 0 answers -3 for a create, a quick create and an edit alike, but the edit's reply
    // keeps the orgid while the creates say 0. itype 2 matches none of the three forms and answers
    // 0 with status false.
    const std::vector<Case> cases = {
        {0, 0, Value::of({{"result", -3}, {"status", false}, {"orgid", 0}})},
        {5, 0, Value::of({{"result", -3}, {"status", false}, {"orgid", 0}})},
        {1, 0, Value::of({{"result", -3}, {"status", false}, {"orgid", orgid}})},
        {2, kSchool, Value::of({{"result", 0}, {"status", false}, {"orgid", 0}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            as(kCreator, "sys_org_setorg", Value::of({{"itype", c.itype}, {"orgid", orgid}, {"orgtype", c.orgtype}})),
            c.reply)
            << "itype " << c.itype;
    EXPECT_EQ(snapshot(), before);
    // Drawing a number here must give the one right after make_org()'s, which proves that the
    // refused creates did not use any up.
    EXPECT_EQ(as(kCreator, "sys_org_getorgid", Value::record()), Value(orgid + 1));
}

TEST_P(OrgRegistryTest, OnlyManagersEditOrChangeTheLogo) {
    int64_t orgid = make_org();
    std::string before = snapshot();
    // Being a plain member gives no more right to edit than being a stranger.
    for (int64_t vyid : {kMemberUser, kStranger}) {
        EXPECT_EQ(as(vyid, "sys_org_setorg", Value::of({{"itype", 1}, {"orgid", orgid}, {"orgtype", kSchool}})),
                  permission_denied());
        EXPECT_EQ(as(vyid, "sys_org_editava", Value::of({{"orgid", orgid}, {"companylogo", "/x.png"}})),
                  permission_denied());
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(as(kManagerUser, "sys_org_editava", Value::of({{"orgid", orgid}, {"companylogo", "/logo.png"}})),
              Value::of({{"result", 0}, {"status", true}}));
    EXPECT_EQ(org_row(orgid)["companylogo"], Value("/logo.png"));
    // Organisation 42 does not exist. An administrator passes the permission check, no row
    // matches, and the reply is still a success.
    EXPECT_EQ(as(kAdmin, "sys_org_editava", Value::of({{"orgid", 42}, {"companylogo", "/logo.png"}})),
              Value::of({{"result", 0}, {"status", true}}));
}

TEST_P(OrgRegistryTest, TheCodeStatusTellsOnlyCodesOfTypeOneAndCountsWrongTries) {
    struct Case {
        const char* name;
        std::string code;
        int64_t age;
        int64_t codetype;
        int64_t result;
    };
    // A code is valid for less than 300 seconds: at 299 the answer is 0, at 300 it is -2. A code
    // of another type counts as no match and answers -1, just like a wrong number.
    const std::vector<Case> cases = {
        {"fresh", "4321", 0, 1, 0},      {"299 seconds", "4321", 299, 1, 0}, {"300 seconds", "4321", 300, 1, -2},
        {"of type 0", "4321", 0, 0, -1}, {"another code", "9999", 0, 1, -1},
    };
    for (const Case& c : cases) {
        // Ages count in whole seconds, so storing and checking should fall within the same one;
        // otherwise the 299-second code could reach 300 and answer -2. Starting on a fresh second
        // leaves the most room.
        await_next_second();
        store_code(kStranger, c.code, c.age, c.codetype);
        // The code is sent as text and comes back as the number 4321.
        EXPECT_EQ(as(kStranger, "sys_get_smscodestatus", Value::of({{"code", "4321"}, {"phone", phone(kStranger)}})),
                  Value::of({{"result", c.result}, {"phone", phone(kStranger)}, {"code", 4321}}))
            << c.name;
    }
    // Five codes were stored for this phone and one row is left, so a new code replaces the old
    // one.
    EXPECT_EQ(codes_of(kStranger), 1);  // checking keeps the code

    store_code(kMemberUser, "2468", 0);
    // Tries the wrong codes 1111 to 1115. The code is then issued again, and the correct 2468
    // still answers -1, so a new issue does not clear the count of wrong tries.
    for (int i = 0; i < 5; ++i) sys_get_smscodestatussub(node(), 1111 + i, phone(kMemberUser));
    store_code(kMemberUser, "2468", 0);
    EXPECT_EQ(sys_get_smscodestatussub(node(), 2468, phone(kMemberUser)), -1);
}

TEST_P(OrgRegistryTest, TheCreatorHandsOverUnderBothPhonesCodes) {
    int64_t orgid = make_org();
    // Sends the same two codes each time, one as a number and one as text, so that only the
    // caller, the ids and the phones decide the outcome.
    auto handover = [&](int64_t caller, int64_t from, int64_t to, const std::string& fromphone,
                        const std::string& tophone) {
        return as(caller, "sys_org_editcreatevyid",
                  Value::of({{"orgid", orgid},
                             {"fromvyid", from},
                             {"tovyid", to},
                             {"fromphone", fromphone},
                             {"tophone", tophone},
                             {"fromcode", 1234},
                             {"tocode", "5678"}}));
    };
    store_code(kCreator, "1234", 10);
    store_code(kMemberUser, "5678", 10);
    std::string before = snapshot();
    const Value old_wrong = Value::of({{"result", -1}, {"err", "原验证码错误！"}});
    const Value new_wrong = Value::of({{"result", -2}, {"err", "新验证码错误！"}});
    // Three refusals by standing: a stranger, a manager, and a stranger who names itself as the
    // current creator. The last shows that fromvyid is held against the organisation's real
    // creator and not merely against the caller.
    EXPECT_EQ(handover(kStranger, kCreator, kMemberUser, phone(kCreator), phone(kMemberUser)), permission_denied());
    EXPECT_EQ(handover(kManagerUser, kCreator, kMemberUser, phone(kCreator), phone(kMemberUser)), permission_denied());
    EXPECT_EQ(handover(kStranger, kStranger, kMemberUser, phone(kStranger), phone(kMemberUser)), permission_denied());
    // The caller is now right, but one phone is kStranger's, which has no code. A mismatch on the
    // old phone answers -1 and on the new phone -2.
    EXPECT_EQ(handover(kCreator, kCreator, kMemberUser, phone(kStranger), phone(kMemberUser)), old_wrong);
    EXPECT_EQ(handover(kCreator, kCreator, kMemberUser, phone(kCreator), phone(kStranger)), new_wrong);
    // The failed attempts must leave both codes in place, since the successful handover below
    // needs them.
    EXPECT_EQ(snapshot(), before);

    EXPECT_EQ(handover(kCreator, kCreator, kMemberUser, phone(kCreator), phone(kMemberUser)),
              Value::of({{"result", 0}}));
    EXPECT_EQ(numint(org_row(orgid)["createvyid"]), kMemberUser);
    // The old creator drops to plain member, 2, and the new one takes 0, in step with createvyid.
    // The alias n lets count() return the role instead of a number of rows.
    EXPECT_EQ(count("SELECT usertype AS n FROM orguser WHERE orgid = ? AND vyid = ?", {orgid, kCreator}), 2);
    EXPECT_EQ(count("SELECT usertype AS n FROM orguser WHERE orgid = ? AND vyid = ?", {orgid, kMemberUser}), 0);
    // Success uses up both codes, which is why the attempt to hand back below fails on the old
    // code.
    EXPECT_EQ(codes_of(kCreator) + codes_of(kMemberUser), 0);

    // The used codes hand nothing back.
    EXPECT_EQ(handover(kMemberUser, kMemberUser, kCreator, phone(kMemberUser), phone(kCreator)),
              Value::of({{"result", -1}, {"err", "原验证码错误！"}}));
    EXPECT_EQ(numint(org_row(orgid)["createvyid"]), kMemberUser);
}

TEST_P(OrgRegistryTest, TheCreatorDeletesUnderAFreshCodeAndMembersStay) {
    int64_t orgid = make_org();
    // The data names kCreator whoever calls, so the manager's refusal shows that the token decides
    // who is asking.
    auto remove = [&](int64_t caller, const Value& scode) {
        return as(caller, "sys_org_deleteorg", Value::of({{"vyid", kCreator}, {"orgid", orgid}, {"scode", scode}}));
    };
    // At 300 seconds the right code is too old and answers -3, while a wrong code answers -2. A
    // caller other than the creator gets -1 here, not permission_denied().
    store_code(kCreator, "7777", 300, 0);
    EXPECT_EQ(remove(kManagerUser, 7777), Value::of({{"result", -1}, {"status", false}}));
    EXPECT_EQ(remove(kCreator, 7777), Value::of({{"result", -3}, {"status", false}}));
    EXPECT_EQ(remove(kCreator, 1), Value::of({{"result", -2}, {"status", false}}));
    EXPECT_TRUE(org_row(orgid).is_present());

    // 299 is the last age that still passes, so the code must not grow a second older before it is
    // used.
    await_next_second();
    store_code(kCreator, "7777", 299, 0);
    EXPECT_EQ(remove(kCreator, "7777"), Value::of({{"result", 1}, {"status", true}}));
    EXPECT_TRUE(org_row(orgid).is_absent());
    EXPECT_EQ(codes_of(kCreator), 0);
    // The creator and the two members from make_org() make three rows, all of which outlive the
    // organisation.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orguser WHERE orgid = ?", {orgid}), 3);
    // A lookup by the old id still answers, with a fixed name meaning "deregistered" in place of
    // the real one.
    EXPECT_EQ(as(kCreator, "sys_org_getorg", Value::of({{"orgid", orgid}}))["orginfo"]["orgname"], Value("已注销"));
}

TEST_P(OrgRegistryTest, NoReplyCarriesAPassword) {
    int64_t orgid = make_org();
    // make_org() stored both passwords, so there are hashes that could leak, and the caller is a
    // complete outsider.
    Value org = as(kStranger, "sys_org_getorg", Value::of({{"orgid", orgid}}));
    EXPECT_EQ(org["result"], Value(0));
    EXPECT_EQ(org["orginfo"]["orgname"], Value("North School"));
    EXPECT_EQ(org["orginfo"]["orgtypename"], Value("School"));
    // The first search would find a stored hash by its algorithm name, the second a key such as
    // managepass or userpass, even with an empty value.
    EXPECT_EQ(json_write(org).find("argon2"), std::string::npos);
    EXPECT_EQ(json_write(org).find("pass"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(OrgRegistry, OrgRegistryTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
