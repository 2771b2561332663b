// Members, roles, department links and department managers of an organisation, called as a
// client (gateway road, token user) or as the node's own handlers, on both databases.
#include "org/organisation_members.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/app/modules.h"
#include "core/lib/password.h"
#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kOrg = 800001;
constexpr int64_t kCreator = 4001;
constexpr int64_t kManager = 4002;
constexpr int64_t kMember = 4003;
constexpr int64_t kStranger = 4004;
constexpr int64_t kNewcomer = 4005;  // has an account, no membership
constexpr int64_t kAdmin = 9001;
constexpr const char* kOrgName = "Harbour Works";

// Gives each four-digit id its own eleven-digit phone, for example 4003 becomes 13800004003, so a
// test can work out an account's phone without a lookup.
std::string phone(int64_t vyid) { return "1380000" + std::to_string(vyid); }

// Every test starts with one organisation, departments 001 and 002, and three members: the
// creator, a manager and a plain member. kStranger, kNewcomer and kAdmin have accounts but no
// membership. Tests call a module function through client() or from_node() and then read the
// tables themselves, so the reply and the rows it wrote are checked separately.
class OrgMembersTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        // Starts from the current auth settings and puts the whole subtree back with the admins
        // list added, so the other auth entries stay in force.
        Value auth = node().settings.tree["auth"];
        auth.set("admins", Value::list({kAdmin}));
        set_setting("auth", auth);
        // Stands in when an add carries no userpass; the first test checks the stored hash against
        // this text.
        set_setting("defaultpassword", "site-default");
        for (int64_t vyid : {kCreator, kManager, kMember, kStranger, kNewcomer, kAdmin}) {
            add_user(vyid, "user" + std::to_string(vyid));
            // The phone check depends on these rows: a later test adds one for account 0 and gets
            // -2, where a phone with no row gets 0.
            ASSERT_TRUE(
                db().exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, 1, ?, 0, ?)",
                          {vyid, phone(vyid), seconds_ago(60)})
                    .ok);
        }
        ASSERT_TRUE(
            db().exec("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid, createdate) VALUES (?, ?, 1, ?, ?)",
                      {kOrg, kOrgName, kCreator, seconds_ago(60)})
                .ok);
        for (auto [deptno, name] : std::vector<std::pair<std::string, std::string>>{{"001", "Docks"}, {"002", "Yard"}})
            ASSERT_TRUE(
                db().exec("INSERT INTO orgdept (orgid, deptno, parentno, deptname, createdate) VALUES (?, ?, '', ?, ?)",
                          {kOrg, deptno, name, seconds_ago(60)})
                    .ok);
        // The empty deptno links the creator to the organisation itself. The other two start with
        // 001 as their single department, which the tests on leaving and moving rely on.
        join(kCreator, org_role::kCreator, "");
        join(kManager, org_role::kManager, "001");
        join(kMember, org_role::kMember, "001");
    }

    // Writes the membership and its link with the same helpers the module offers, not with raw
    // SQL. The member name is built as name4003 while the account is called user4003, so a test
    // can tell from a reply which of the two tables a name came from. The helper returns void
    // because ASSERT_TRUE works only in such functions.
    void join(int64_t vyid, int64_t usertype, const std::string& deptno) {
        ASSERT_TRUE(
            add_org_member_once(db(), {kOrg, vyid, phone(vyid), "name" + std::to_string(vyid), "", usertype, 0, "", ""})
                .ok);
        ASSERT_TRUE(link_department_once(db(), kOrg, vyid, deptno).ok);
    }

    // `vyid` as the token carries it: a token made on MariaDB carries it as text.
    Value client(Value vyid, const std::string& function, Value data) {
        // The call receives a pointer to this value, so it has to be a named local that outlives
        // run() and not a temporary.
        Value tokenuser = Value::of({{"vyid", vyid}});
        return run(Road::Gateway, function, std::move(data), &tokenuser);
    }
    // Calls on the internal road with no token user. Tests use it to reach a function's own result
    // codes without first giving a caller some standing in the organisation.
    Value from_node(const std::string& function, Value data) {
        return run(Road::Internal, function, std::move(data), nullptr);
    }

    // Sorted by deptno so the result can be compared with a literal list. An empty string, the
    // link to the organisation itself, comes first.
    std::vector<std::string> links(int64_t vyid) {
        std::vector<std::string> numbers;
        for (const Value& row :
             rows("SELECT deptno FROM orgdeptuser WHERE orgid = ? AND vyid = ? ORDER BY deptno", {kOrg, vyid}))
            numbers.push_back(row["deptno"].as_text());
        return numbers;
    }
    // Reads the manager rows, which are kept apart from the links: a user may manage a department
    // without being linked to it, as kStranger does in the last test.
    std::vector<std::string> managed(int64_t vyid) {
        std::vector<std::string> numbers;
        for (const Value& row :
             rows("SELECT deptno FROM orgdeptmanage WHERE orgid = ? AND vyid = ? ORDER BY deptno", {kOrg, vyid}))
            numbers.push_back(row["deptno"].as_text());
        return numbers;
    }
    // The row is absent when the user is no member, and tests use that to prove that a membership
    // ended or was never written.
    Value membership(int64_t vyid) {
        return db().first("SELECT * FROM orguser WHERE orgid = ? AND vyid = ?", {kOrg, vyid}).row;
    }
    // Everything a refused call must leave as it was.
    std::string snapshot() {
        // Each query has an ORDER BY because equal tables could otherwise be read in a different
        // row order and give different text. From userreg just the id and phone are compared,
        // enough to notice an account that a refused registration created.
        std::string text;
        for (const char* sql :
             {"SELECT * FROM orguser ORDER BY orgid, vyid", "SELECT * FROM orgdeptuser ORDER BY orgid, vyid, deptno",
              "SELECT * FROM orgdeptmanage ORDER BY orgid, deptno, vyid",
              "SELECT vyid, sphone FROM userreg ORDER BY vyid"})
            for (const Value& row : rows(sql)) text += json_write(row);
        return text;
    }

private:
    // Finds the function by module and name in the shipped table instead of calling it directly,
    // so a test also covers that the function is registered under the name clients use.
    Value run(Road road, const std::string& function, Value data, const Value* tokenuser) {
        Call call{node(), road, "org", function, std::move(data), tokenuser, nullptr, nullptr};
        return modules_.at("org").at(function)(call);
    }

    ModuleTable modules_ = shipped_modules();
};

TEST_P(OrgMembersTest, AddAnswersItsCodesInTheOrderOfItsChecks) {
    // An account row numbered 0 lets the phone lookup succeed and still yield an unusable id,
    // which is the case that answers -2.
    ASSERT_TRUE(db().exec("INSERT INTO userreg (vyid, svyname, sphone) VALUES (0, 'ghost', '13900000000')").ok);
    // The codes are -9 for registering a phone that already has an account, -1 when no account is
    // found, -2 for account 0 and -3 for an existing membership. The -3 replies name the member
    // and the organisation, while the three codes before it answer vyid 0. Only the last row
    // writes anything, and the checks after the loop read what it wrote.
    struct Case {
        const char* name;
        Value fields;
        Value reply;
    } cases[] = {
        {"registering a phone that has an account", Value::of({{"tag", 1}, {"userid", phone(kNewcomer)}}),
         Value::of({{"result", -9}, {"status", false}, {"vyid", 0}})},
        {"a phone without an account", Value::of({{"userid", "13911112222"}}),
         Value::of({{"result", -1}, {"status", false}, {"vyid", 0}})},
        {"no phone at all", Value::record(), Value::of({{"result", -1}, {"status", false}, {"vyid", 0}})},
        {"an account numbered 0", Value::of({{"userid", "13900000000"}}),
         Value::of({{"result", -2}, {"status", false}, {"vyid", 0}})},
        {"a member already", Value::of({{"vyid", kMember}}),
         Value::of({{"result", -3}, {"status", false}, {"vyid", kMember}, {"orgid", kOrg}})},
        {"a member found by phone", Value::of({{"userid", phone(kManager)}}),
         Value::of({{"result", -3}, {"status", false}, {"vyid", kManager}, {"orgid", kOrg}})},
        {"a newcomer by phone", Value::of({{"userid", phone(kNewcomer)}, {"svyname", "Nell"}}),
         Value::of({{"result", 1}, {"status", true}, {"vyid", kNewcomer}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fields.set("orgid", kOrg);
        EXPECT_EQ(from_node("sys_org_addorguser", c.fields), c.reply);
    }
    Value added = membership(kNewcomer);
    EXPECT_EQ(added["vyname"], Value("Nell"));
    EXPECT_EQ(numint(added["usertype"]), org_role::kMember);
    EXPECT_EQ(added["jobtime"], Value("0000-00-00 00:00:00"));
    EXPECT_TRUE(password_verify(added["userpass"].as_text(), "site-default"));
    // Leaving deptno out still writes a link, with an empty number for the organisation itself, so
    // a member is not left without one.
    EXPECT_EQ(links(kNewcomer), (std::vector<std::string>{""}));
}

TEST_P(OrgMembersTest, ADepartmentMasterGetsALinkAndAManagerRowPerDepartment) {
    // The caller goes in as the text "4002" although the membership was written with a number, so
    // the permission check has to match the two forms.
    Value reply = client(std::to_string(kManager), "sys_org_addorguser",
                         Value::of({{"orgid", kOrg},
                                    {"vyid", kNewcomer},
                                    {"deptno", Value::list({"001", "002"})},
                                    {"deptmaster", 1},
                                    {"jobtime", ""},
                                    {"userpass", "secret-1"}}));
    EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"vyid", kNewcomer}}));
    EXPECT_EQ(links(kNewcomer), (std::vector<std::string>{"001", "002"}));
    // deptmaster 1 covers every department in the list, so the manager rows match the links.
    EXPECT_EQ(managed(kNewcomer), (std::vector<std::string>{"001", "002"}));
    Value added = membership(kNewcomer);
    // An empty jobtime is replaced by a date that parses, whereas the previous test left the key
    // out and got the zero date.
    EXPECT_TRUE(datestrtotime(added["jobtime"].as_text()));
    EXPECT_TRUE(password_verify(added["userpass"].as_text(), "secret-1"));
    // Searches the whole reply for a piece of the password, so it would be caught under whatever
    // key it appeared.
    EXPECT_EQ(json_write(reply).find("secret"), std::string::npos);
}

// The membership key decides a race: one add writes the member, the others find them.
TEST_P(OrgMembersTest, ParallelAddsOfOneUserWriteOneMembership) {
    constexpr int kAdds = 8;
    // Sized before the threads start, and each thread assigns only its own element, so the vector
    // needs no lock. The lambda takes i by value because the loop goes on changing it.
    std::vector<Value> replies(kAdds);
    std::vector<std::thread> adds;
    for (int i = 0; i < kAdds; ++i)
        adds.emplace_back([&, i] {
            replies[i] = from_node("sys_org_addorguser",
                                   Value::of({{"orgid", kOrg}, {"vyid", kNewcomer}, {"deptno", Value::list({"001"})}}));
        });
    // All threads must have finished before replies is read; the join also makes their writes
    // visible to this thread.
    for (std::thread& add : adds) add.join();
    // Which add wins is left open, so the test counts the successes and demands the exact "already
    // a member" reply from the rest.
    int written = 0;
    for (const Value& reply : replies) {
        if (reply["result"] == Value(1)) ++written;
        else EXPECT_EQ(reply, Value::of({{"result", -3}, {"status", false}, {"vyid", kNewcomer}, {"orgid", kOrg}}));
    }
    EXPECT_EQ(written, 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orguser WHERE orgid = ? AND vyid = ?", {kOrg, kNewcomer}), 1);
    // A losing add must not leave a second link behind either.
    EXPECT_EQ(links(kNewcomer), (std::vector<std::string>{"001"}));
}

TEST_P(OrgMembersTest, DepartmentListsNameTheOrganisationItselfWhenEmpty) {
    int64_t vyid = kNewcomer;
    // Five ways a caller may say "no department": a default value, empty text, the words null and
    // NULL, and an empty record. Each has to end as one link with an empty number.
    for (Value deptno : {Value(), Value(""), Value("null"), Value("NULL"), Value::record()}) {
        SCOPED_TRACE(json_write(deptno));
        // The same user is added in each round, so the membership and link of the round before
        // have to go first; otherwise the add would answer -3.
        ASSERT_TRUE(db().exec("DELETE FROM orguser WHERE vyid = ?", {vyid}).ok);
        ASSERT_TRUE(db().exec("DELETE FROM orgdeptuser WHERE vyid = ?", {vyid}).ok);
        Value fields = Value::of({{"orgid", kOrg}, {"vyid", vyid}});
        fields.set("deptno", deptno);
        EXPECT_EQ(from_node("sys_org_addorguser", fields)["result"], Value(1));
        EXPECT_EQ(links(vyid), (std::vector<std::string>{""}));
    }
}

TEST_P(OrgMembersTest, AKeyedRecordOrAnOverlongListIsAnErrorAndWritesNothing) {
    // With the limit lowered to three, a list of four numbers is already too long.
    set_setting("org", Value::of({{"max_list_entries", 3}}));
    std::string before = snapshot();
    Value keyed = Value::of({{"a", "001"}});
    Value overlong = Value::list({"001", "002", "003", "004"});
    for (const Value& deptno : {keyed, overlong}) {
        SCOPED_TRACE(json_write(deptno));
        // Malformed department values surface as an exception and not as a result code. Both the
        // add and the edit have to reject them before their first write, which the snapshot at the
        // end confirms for all the calls together.
        EXPECT_THROW(client(kManager, "sys_org_addorguser",
                            Value::of({{"orgid", kOrg}, {"vyid", kNewcomer}, {"deptno", deptno}})),
                     std::invalid_argument);
        EXPECT_THROW(
            client(kManager, "sys_org_setorguser", Value::of({{"orgid", kOrg}, {"vyid", kMember}, {"deptno", deptno}})),
            std::invalid_argument);
    }
    // This function takes one department number, so a list is refused even with a single entry,
    // although sys_org_setorguser accepts that same list.
    EXPECT_THROW(client(kManager, "sys_org_setorguserdeptno",
                        Value::of({{"orgid", kOrg}, {"vyid", kMember}, {"deptno", Value::list({"002"})}})),
                 std::invalid_argument);
    EXPECT_EQ(snapshot(), before);
}

TEST_P(OrgMembersTest, RegisteringAnAccountIsForAdministratorsAndShowsNoPassword) {
    std::string before = snapshot();
    // With tag 1 the call creates an account for the phone and then makes it a member. The phone
    // belongs to nobody yet, so the refusals that follow are due to the caller alone.
    Value fields = Value::of({{"orgid", kOrg},
                              {"tag", 1},
                              {"userid", "13977778888"},
                              {"svyname", "Rae"},
                              {"userpass", "chosen-pass"},
                              {"company", "Docks Ltd"}});
    // Standing inside the organisation is not enough here: the manager and even the creator are
    // refused, and only an id from the admins setting gets through.
    EXPECT_EQ(client(kManager, "sys_org_addorguser", fields), permission_denied());
    EXPECT_EQ(client(kCreator, "sys_org_addorguser", fields), permission_denied());
    EXPECT_EQ(snapshot(), before);

    Value reply = client(kAdmin, "sys_org_addorguser", fields);
    EXPECT_EQ(reply["result"], Value(1)) << json_write(reply);
    // The new account's number is chosen during the call, so the reply is where the test learns
    // it.
    int64_t vyid = numint(reply["vyid"]);
    Value account = db().first("SELECT svyname, company, svypassword FROM userreg WHERE vyid = ?", {vyid}).row;
    EXPECT_EQ(account["svyname"], Value("Rae"));
    EXPECT_EQ(account["company"], Value("Docks Ltd"));
    EXPECT_TRUE(password_verify(account["svypassword"].as_text(), "chosen-pass"));
    // The chosen password is stored for the account and for the membership alike; the site default
    // must not slip into the second.
    EXPECT_TRUE(password_verify(membership(vyid)["userpass"].as_text(), "chosen-pass"));
    EXPECT_EQ(json_write(reply).find("chosen"), std::string::npos);
}

TEST_P(OrgMembersTest, ClientsOutsideTheirStandingAreRefusedAndNothingChanges) {
    // The rows cover strangers, plain members acting on others or on their own links, and managers
    // who touch roles or the creator. Two rows show that usertype 0 cannot be handed out, not by
    // the creator and not by an administrator.
    struct Case {
        const char* name;
        int64_t caller;
        const char* function;
        Value fields;
    } cases[] = {
        {"a stranger adding themselves", kStranger, "sys_org_addorguser", Value::of({{"vyid", kStranger}})},
        {"a member adding someone", kMember, "sys_org_addorguser", Value::of({{"vyid", kNewcomer}})},
        {"a manager adding a creator", kManager, "sys_org_addorguser",
         Value::of({{"vyid", kNewcomer}, {"usertype", 0}})},
        {"an administrator adding a creator", kAdmin, "sys_org_addorguser",
         Value::of({{"vyid", kNewcomer}, {"usertype", 0}})},
        {"a manager setting roles", kManager, "sys_org_setorgusertype",
         Value::of({{"vyidlist", Value::list({kMember})}, {"usertype", 1}})},
        {"the creator giving usertype 0", kCreator, "sys_org_setorgusertype",
         Value::of({{"vyidlist", Value::list({kMember})}, {"usertype", 0}})},
        {"a member editing a member", kMember, "sys_org_setorguser", Value::of({{"vyid", kManager}, {"svyname", "x"}})},
        {"a stranger renaming", kStranger, "sys_org_setorgusersvyname",
         Value::of({{"vyid", kMember}, {"svyname", "x"}})},
        {"a member linking", kMember, "sys_org_addorguserdept", Value::of({{"vyid", kMember}, {"deptno", "002"}})},
        {"a member moving links", kMember, "sys_org_setorguserdeptno",
         Value::of({{"vyid", kMember}, {"deptno", "002"}})},
        {"a member removing another's link", kMember, "sys_org_setorguserquit",
         Value::of({{"vyid", kManager}, {"deptno", "001"}})},
        {"a stranger naming managers", kStranger, "sys_org_setorgdeptmanager",
         Value::of({{"deptno", "001"}, {"deptmanager", Value::list({kStranger})}})},
        {"a manager taking the creator out", kManager, "sys_org_setorguserquit",
         Value::of({{"vyid", kCreator}, {"deptno", ""}})},
        {"a manager editing the creator", kManager, "sys_org_setorguser",
         Value::of({{"vyid", kCreator}, {"deptno", Value::list({"002"})}})},
        {"a manager renaming the creator", kManager, "sys_org_setorgusersvyname",
         Value::of({{"vyid", kCreator}, {"svyname", "x"}})},
        {"a manager moving the creator's links", kManager, "sys_org_setorguserdeptno",
         Value::of({{"vyid", kCreator}, {"deptno", "002"}})},
        {"a stranger looking a phone up", kStranger, "sys_org_getorgusertocheck",
         Value::of({{"sphone", phone(kMember)}})},
    };
    // One snapshot around the whole loop is enough, because none of the cases may write.
    std::string before = snapshot();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.fields.set("orgid", kOrg);
        EXPECT_EQ(client(c.caller, c.function, c.fields), permission_denied());
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_P(OrgMembersTest, RolesAreTheCreatorsAndNeverTouchTheCreatorsOwnRow) {
    // The data names kStranger as vyid, yet the reply carries kCreator: for a client the caller is
    // taken from the token. The list deliberately holds the creator and a user who is no member.
    Value reply = client(kCreator, "sys_org_setorgusertype",
                         Value::of({{"vyid", kStranger},
                                    {"orgid", kOrg},
                                    {"usertype", 1},
                                    {"vyidlist", Value::list({kCreator, kMember, kStranger})}}));
    // Success is result 0 with status true, and the list comes back as it was sent, including the
    // two entries that changed nothing.
    EXPECT_EQ(reply, Value::of({{"result", 0},
                                {"status", true},
                                {"vyid", kCreator},
                                {"orgid", kOrg},
                                {"vyidlist", Value::list({kCreator, kMember, kStranger})}}));
    EXPECT_EQ(numint(membership(kCreator)["usertype"]), org_role::kCreator);
    EXPECT_EQ(numint(membership(kMember)["usertype"]), org_role::kManager);
    EXPECT_EQ(numint(membership(kMember)["edittype"]), 1);
    // Being listed must not turn an outsider into a member.
    EXPECT_TRUE(membership(kStranger).is_absent());

    // Without a usertype the listed members become plain members; an administrator may.
    client(kAdmin, "sys_org_setorgusertype",
           Value::of({{"orgid", kOrg}, {"vyidlist", Value::list({kMember, kManager})}}));
    EXPECT_EQ(numint(membership(kMember)["usertype"]), org_role::kMember);
    EXPECT_EQ(numint(membership(kManager)["usertype"]), org_role::kMember);

    // A plain member may ask for the roles. Both other members were just set to plain member, so
    // the creator is the only entry left: ordinary members are not listed.
    Value listed = client(kMember, "sys_org_getorgusertype", Value::of({{"orgid", kOrg}}));
    EXPECT_EQ(listed["vyid"], Value(kMember));
    EXPECT_EQ(listed["vyidlist"],
              Value::list({Value::of({{"vyid", kCreator}, {"vyname", "name4001"}, {"usertype", 0}, {"avatar", ""}})}));
}

TEST_P(OrgMembersTest, LeavingTheLastDepartmentEndsTheMembership) {
    // A second link is needed to tell leaving one department from leaving the last.
    ASSERT_TRUE(link_department_once(db(), kOrg, kMember, "002").ok);
    // The steps build on each other. Leaving 002 removes a link and answers 1; repeating it finds
    // nothing and answers 0, which still counts as success; leaving 001 takes the last link and
    // the membership with it.
    struct Step {
        int64_t caller;
        const char* deptno;
        Value reply;
        bool still_member;
    } steps[] = {
        {kMember, "002", Value::of({{"result", 1}, {"status", true}, {"vyid", kMember}}), true},
        {kMember, "002", Value::of({{"result", 0}, {"status", true}, {"vyid", kMember}}), true},
        {kMember, "001", Value::of({{"result", 1}, {"status", true}, {"vyid", kMember}}), false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.deptno);
        EXPECT_EQ(client(s.caller, "sys_org_setorguserquit",
                         Value::of({{"orgid", kOrg}, {"vyid", kMember}, {"deptno", s.deptno}})),
                  s.reply);
        EXPECT_EQ(membership(kMember).is_present(), s.still_member);
    }
    // A manager takes another member out.
    EXPECT_EQ(client(kCreator, "sys_org_setorguserquit",
                     Value::of({{"orgid", kOrg}, {"vyid", kManager}, {"deptno", "001"}}))["result"],
              Value(1));
    // kManager was linked to 001 alone, so this single removal ends the membership.
    EXPECT_TRUE(membership(kManager).is_absent());
}

TEST_P(OrgMembersTest, EditReplacesTheLinksAndTheirManagerRows) {
    // Two manager rows show what an edit touches: 001 is in the list sent below, while 009 is in
    // neither edit and must survive both.
    ASSERT_TRUE(add_department_manager_once(db(), kOrg, "001", kMember).ok);
    ASSERT_TRUE(add_department_manager_once(db(), kOrg, "009", kMember).ok);
    Value reply = client(kManager, "sys_org_setorguser",
                         Value::of({{"orgid", kOrg},
                                    {"vyid", kMember},
                                    {"svyname", "Max B"},
                                    {"job", "pilot"},
                                    {"orderid", 2.5},
                                    {"deptno", Value::list({"001", "002"})}}));
    EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", true}, {"vyid", kMember}, {"orgid", kOrg}}));
    EXPECT_EQ(links(kMember), (std::vector<std::string>{"001", "002"}));
    EXPECT_EQ(managed(kMember), (std::vector<std::string>{"009"}));  // listed departments lose it
    Value row = membership(kMember);
    EXPECT_EQ(row["vyname"], Value("Max B"));
    // No jobtime was sent, so the column holds the zero date and not the current time.
    EXPECT_EQ(row["jobtime"], Value("0000-00-00 00:00:00"));
    // orderid may be a fraction and must not be cut to 2.
    EXPECT_DOUBLE_EQ(numresult(row["orderid"]).as_float(), 2.5);
    EXPECT_EQ(numint(row["usertype"]), org_role::kMember);

    // The list now holds 002 alone with deptmaster 1: the 001 link goes, 002 gains a manager row,
    // and 009 is left alone because it was not listed.
    client(kManager, "sys_org_setorguser",
           Value::of({{"orgid", kOrg}, {"vyid", kMember}, {"deptno", Value::list({"002"})}, {"deptmaster", 1}}));
    EXPECT_EQ(links(kMember), (std::vector<std::string>{"002"}));
    EXPECT_EQ(managed(kMember), (std::vector<std::string>{"002", "009"}));

    // An edit for vyid 0 answers -4, and one for a user who is no member answers -1. The second
    // must not leave a link without a membership, hence the last check.
    EXPECT_EQ(client(kManager, "sys_org_setorguser", Value::of({{"orgid", kOrg}, {"vyid", 0}})),
              Value::of({{"result", -4}, {"status", false}, {"vyid", 0}, {"orgid", kOrg}}));
    EXPECT_EQ(client(kManager, "sys_org_setorguser", Value::of({{"orgid", kOrg}, {"vyid", kStranger}})),
              Value::of({{"result", -1}, {"status", false}, {"vyid", kStranger}, {"orgid", kOrg}}));
    EXPECT_TRUE(links(kStranger).empty());
}

TEST_P(OrgMembersTest, OneLinkAddsAndMovesKeepTheKeyOnce) {
    // The codes are -1 for vyid 0, -2 for a user who is no member, -3 for a link that exists and 1
    // for a new one. The empty deptno counts as a link of its own, so kMember ends up with three.
    struct Case {
        Value fields;
        Value reply;
    } cases[] = {
        {Value::of({{"vyid", 0}, {"deptno", "002"}}), Value::of({{"result", -1}, {"status", false}})},
        {Value::of({{"vyid", kStranger}, {"deptno", "002"}}), Value::of({{"result", -2}, {"status", false}})},
        {Value::of({{"vyid", kMember}, {"deptno", "001"}}), Value::of({{"result", -3}, {"status", false}})},
        {Value::of({{"vyid", kMember}, {"deptno", "002"}}), Value::of({{"result", 1}, {"status", true}})},
        {Value::of({{"vyid", kMember}, {"deptno", ""}}), Value::of({{"result", 1}, {"status", true}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(json_write(c.fields));
        c.fields.set("orgid", kOrg);
        EXPECT_EQ(client(kManager, "sys_org_addorguserdept", c.fields), c.reply);
    }
    EXPECT_EQ(links(kMember), (std::vector<std::string>{"", "001", "002"}));

    // No source department is given, so all three links are gathered in 002. That number is
    // already among them, and the result has to be one row and not a duplicate key. kManager's
    // link shows that other members stay where they are.
    EXPECT_EQ(client(kManager, "sys_org_setorguserdeptno",
                     Value::of({{"orgid", kOrg}, {"vyid", kMember}, {"deptno", "002"}})),
              Value::of({{"result", 2}, {"status", true}, {"vyid", kMember}}));
    EXPECT_EQ(links(kMember), (std::vector<std::string>{"002"}));
    EXPECT_EQ(links(kManager), (std::vector<std::string>{"001"}));

    EXPECT_EQ(client(kManager, "sys_org_setorgusersvyname",
                     Value::of({{"orgid", kOrg}, {"vyid", kMember}, {"svyname", "Mo"}})),
              Value::of({{"result", 1}, {"status", true}, {"vyid", kMember}}));
    EXPECT_EQ(membership(kMember)["vyname"], Value("Mo"));
}

TEST_P(OrgMembersTest, TheCardNamesDepartmentsAndTheOrganisationInPickerForm) {
    // Together with 001 from the fixture these links cover a real department, the organisation
    // itself and a number that matches no department.
    ASSERT_TRUE(link_department_once(db(), kOrg, kMember, "").ok);
    ASSERT_TRUE(link_department_once(db(), kOrg, kMember, "009").ok);  // no such department
    ASSERT_TRUE(add_department_manager_once(db(), kOrg, "001", kMember).ok);
    std::string org = std::to_string(kOrg);
    // The caller is no member, so the card is open to outsiders. kMember manages 001, the
    // department asked about, and the card reports it as deptmaster 1.
    Value reply =
        client(kStranger, "sys_org_getorguserinfo", Value::of({{"orgid", kOrg}, {"vyid", kMember}, {"deptno", "001"}}));
    EXPECT_EQ(reply["result"], Value(1));
    EXPECT_EQ(reply["status"], Value(true));
    Value info = reply["userinfo"];
    EXPECT_EQ(info["vyid"], Value(kMember));
    EXPECT_EQ(info["userid"], Value(phone(kMember)));
    EXPECT_EQ(info["svyname"], Value("name4003"));
    EXPECT_EQ(info["deptmaster"], Value(1));
    EXPECT_FALSE(info.has("userpass"));
    // Entries follow the link order "", 001, 009. The organisation gets sid 3_800001 and the
    // department 4_800001001, its number appended to the organisation's. The unknown 009 falls
    // back to the organisation entry, which therefore appears twice.
    EXPECT_EQ(info["deptnolist"],
              Value::list(
                  {Value::of({{"name", kOrgName}, {"id", org}, {"sid", "3_" + org}}),
                   Value::of({{"deptno", "001"}, {"name", "Docks"}, {"id", org + "001"}, {"sid", "4_" + org + "001"}}),
                   Value::of({{"name", kOrgName}, {"id", org}, {"sid", "3_" + org}})}));
    // usermain is read from the account, so it says user4003 where userinfo has the member name
    // name4003.
    EXPECT_EQ(reply["usermain"]["svyname"], Value("user4003"));

    EXPECT_EQ(client(kStranger, "sys_org_getorguserinfo", Value::of({{"orgid", kOrg}, {"vyid", kStranger}})),
              Value::of({{"result", 0}, {"status", false}}));
    // Only the registry row is removed; kMember's membership is still there, and the answer is -3
    // all the same.
    ASSERT_TRUE(db().exec("DELETE FROM orgreg WHERE orgid = ?", {kOrg}).ok);
    EXPECT_EQ(client(kStranger, "sys_org_getorguserinfo", Value::of({{"orgid", kOrg}, {"vyid", kMember}})),
              Value::of({{"result", -3}, {"status", false}}));
}

TEST_P(OrgMembersTest, ThePhoneCheckTellsPlatformAndOrganisation) {
    // A manager row with an empty deptno makes the creator a manager of the organisation itself,
    // seen below as deptmaster 1.
    ASSERT_TRUE(add_department_manager_once(db(), kOrg, "", kCreator).ok);
    ASSERT_TRUE(db().exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (0, 1, "
                          "'13900000001', 0, '')")
                    .ok);
    auto check = [&](const std::string& sphone) {
        return client(kManager, "sys_org_getorgusertocheck", Value::of({{"orgid", kOrg}, {"sphone", sphone}}));
    };
    // An unknown phone and an empty one get the same answer, 0. A phone tied to account 0 is told
    // apart by -2.
    EXPECT_EQ(check("13911112222"), Value::of({{"result", 0}, {"status", false}, {"inplat", 0}}));
    EXPECT_EQ(check(""), Value::of({{"result", 0}, {"status", false}, {"inplat", 0}}));
    EXPECT_EQ(check("13900000001"), Value::of({{"result", -2}, {"status", false}, {"inplat", 0}}));

    // inplat tells whether the phone has an account and inorg whether that account is a member
    // here. An outsider gets name, company and an empty department record, but no usertype.
    Value outsider = check(phone(kNewcomer));
    EXPECT_EQ(outsider["inorg"], Value(0));
    EXPECT_EQ(outsider["inplat"], Value(1));
    EXPECT_EQ(outsider["usermain"],
              Value::of({{"svyname", "user4005"}, {"company", ""}, {"deptnolist", Value::record()}}));

    Value creator = check(phone(kCreator));
    EXPECT_EQ(creator["inorg"], Value(1));
    EXPECT_EQ(creator["usermain"]["usertype"], Value(0));
    // The entry for the organisation itself has an empty id and no deptno key, unlike a department
    // entry.
    EXPECT_EQ(creator["usermain"]["deptnolist"],
              Value::list({Value::of({{"id", ""}, {"name", kOrgName}, {"deptmaster", 1}})}));
    // kManager has the manager role but no manager row for 001, so deptmaster is 0: the role and
    // the management of a department are separate.
    Value manager = check(phone(kManager));
    EXPECT_EQ(manager["usermain"]["deptnolist"],
              Value::list({Value::of({{"id", "001"}, {"deptno", "001"}, {"name", "Docks"}, {"deptmaster", 0}})}));

    ASSERT_TRUE(db().exec("DELETE FROM orgreg WHERE orgid = ?", {kOrg}).ok);
    EXPECT_EQ(check(phone(kCreator)), Value::of({{"result", -3}, {"status", false}}));
}

TEST_P(OrgMembersTest, ManagersOfADepartmentAreAddedOnceAndRemoved) {
    // kStranger is no member, and the call accepts it: managing a department does not require a
    // membership.
    Value add = Value::of({{"orgid", kOrg}, {"deptno", "001"}, {"deptmanager", Value::list({kManager, kStranger})}});
    // usertype was not sent and comes back as 0, which means add; the call with 1 at the end
    // removes.
    EXPECT_EQ(client(kManager, "sys_org_setorgdeptmanager", add),
              Value::of({{"result", 0},
                         {"orgid", kOrg},
                         {"deptno", "001"},
                         {"deptmanager", Value::list({kManager, kStranger})},
                         {"usertype", 0}}));
    // Sending the same list again must not add rows, so the count stays at 2.
    client(kManager, "sys_org_setorgdeptmanager", add);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgdeptmanage WHERE orgid = ? AND deptno = '001'", {kOrg}), 2);

    Value listed = client(kStranger, "sys_org_getorgdeptmanager", Value::of({{"orgid", kOrg}, {"deptno", "001"}}));
    ASSERT_EQ(listed["deptmanager"].seq_len(), 2u) << json_write(listed);
    // The entries are keyed from 1, so [1] is the first manager and [2] the second.
    Value member = listed["deptmanager"][1];
    EXPECT_EQ(member["vyid"], Value(kManager));
    EXPECT_EQ(member["svyname"], Value("name4002"));
    EXPECT_EQ(member["usertype"], Value(1));
    EXPECT_EQ(member["userid"], Value(phone(kManager)));
    EXPECT_FALSE(member.has("userpass"));
    // Without a membership row there is no name, role or phone to show, so the entry keeps the ids
    // and an empty avatar.
    EXPECT_EQ(listed["deptmanager"][2],
              Value::of({{"orgid", kOrg}, {"deptno", "001"}, {"vyid", kStranger}, {"avatar", ""}}));

    // deptmanager may be a single id instead of a list, and kManager's row must outlast the
    // removal.
    client(kCreator, "sys_org_setorgdeptmanager",
           Value::of({{"orgid", kOrg}, {"deptno", "001"}, {"usertype", 1}, {"deptmanager", kStranger}}));
    EXPECT_TRUE(managed(kStranger).empty());
    EXPECT_EQ(managed(kManager), (std::vector<std::string>{"001"}));
}

// Repeats every test for each database label, with test_database_name supplying the suffix that
// tells the runs apart.
INSTANTIATE_TEST_SUITE_P(OrgMembers, OrgMembersTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
