// Members of an organisation on a running node, on each test database: users log in through
// the gateway and call the "org" module; the organisation, its departments and memberships are
// written straight into the node's database, and the replies and rows are what is checked.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// org_reply puts this number into every request, so a test's fields never need to carry orgid.
constexpr int64_t kOrg = 800100;
constexpr int64_t kCreator = 5000301;
constexpr int64_t kManager = 5000302;  // usertype 1
constexpr int64_t kMember = 5000303;
constexpr int64_t kStranger = 5000304;
constexpr int64_t kNewcomer = 5000305;  // an account, no membership
constexpr int64_t kAdmin = 5000309;
constexpr const char* kOrgName = "Lighthouse Trust";
constexpr const char* kChosenPassword = "Chosen-Member-Pass";

// defaultpassword has to stand above the [auth] line, because in TOML a key written after a table
// header belongs to that table.
std::string settings_for(const TestDatabase& db) {
    return "defaultpassword = \"Site-Default-Pass\"\n\n"
           "[auth]\ntype = \"jwt\"\nkey = \"org-members-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\nadmins = [" +
           std::to_string(kAdmin) + "]\n\n" + toml_database_section(db);
}

bool refused(const Value& reply) {
    return numint(reply["result"]) == -403 && reply["msg"] == Value("permission denied");
}

// Each test gets a node and a direct connection to the same database. Calls go through the
// gateway, while the effects are read from the tables, so a reply and what was really stored can
// be compared.
class OrgMembersGateway : public testing::TestWithParam<std::string> {
protected:
    // A fatal failure raised here directly keeps the test body from running. The ASSERTs in join
    // return only from join, so after one of those the setup goes on.
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kCreator, kManager, kMember, kStranger, kNewcomer, kAdmin}) add_account(*db_, vyid);
        std::string now = local_time_text(std::time(nullptr));
        ASSERT_TRUE(
            db_->exec("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid, createdate) VALUES (?, ?, 1, ?, ?)",
                      {kOrg, kOrgName, kCreator, now})
                .ok);
        for (const char* deptno : {"001", "002"})
            ASSERT_TRUE(db_->exec("INSERT INTO orgdept (orgid, deptno, parentno, deptname, createdate) "
                                  "VALUES (?, ?, '', ?, ?)",
                                  {kOrg, deptno, std::string("dept ") + deptno, now})
                            .ok);
        // The creator has usertype 0 and a link with an empty deptno, meaning the organisation
        // itself and no department. The stranger, the newcomer and the administrator get accounts
        // but no membership.
        join(kCreator, 0, "");
        join(kManager, 1, "001");
        join(kMember, 2, "001");
    }
    // Stops the node before closing the connection, the opposite of the order in which the members
    // would be destroyed by themselves.
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    // Writes the orguser row and one department link together, the state from which leaving the
    // last department ends the membership.
    void join(int64_t vyid, int64_t usertype, const std::string& deptno) {
        ASSERT_TRUE(db_->exec("INSERT INTO orguser (orgid, vyid, userid, vyname, usertype) VALUES (?, ?, ?, ?, ?)",
                              {kOrg, vyid, phone_of(vyid), "member " + std::to_string(vyid), usertype})
                        .ok);
        ASSERT_TRUE(
            db_->exec("INSERT INTO orgdeptuser (orgid, vyid, deptno) VALUES (?, ?, ?)", {kOrg, vyid, deptno}).ok);
    }

    // The whole reply of a function of the "org" module called as `vyid`.
    Value org_reply(int64_t vyid, const std::string& function, Value fields) {
        fields.set("modulename", "org");
        fields.set("functionname", function);
        fields.set("orgid", kOrg);
        std::string& bearer = bearers_[vyid];
        // Logs the user in on the first call and keeps the token for later ones.
        if (bearer.empty()) bearer = login_reply(node_->web_port(), vyid)["token"].as_text();
        return post_route(node_->web_port(), fields, bearer);
    }
    // The record the function returned.
    Value org(int64_t vyid, const std::string& function, Value fields) {
        // Tests that expect an error reply or want to search the complete text use org_reply
        // instead, since the checks here demand a normal "org" answer.
        Value reply = org_reply(vyid, function, std::move(fields));
        EXPECT_EQ(reply["cmd"], Value("org")) << json_write(reply);
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }

    // The statement must select deptno and have two placeholders, organisation first and user
    // second, because the parameters are fixed here.
    std::vector<std::string> column_of(const std::string& sql, int64_t vyid) {
        std::vector<std::string> values;
        for (const Value& row : db_->rowsa(sql, {kOrg, vyid})) values.push_back(row["deptno"].as_text());
        return values;
    }
    std::vector<std::string> links(int64_t vyid) {
        return column_of("SELECT deptno FROM orgdeptuser WHERE orgid = ? AND vyid = ? ORDER BY deptno", vyid);
    }
    std::vector<std::string> managed(int64_t vyid) {
        return column_of("SELECT deptno FROM orgdeptmanage WHERE orgid = ? AND vyid = ? ORDER BY deptno", vyid);
    }
    Value membership(int64_t vyid) {
        return db_->first("SELECT * FROM orguser WHERE orgid = ? AND vyid = ?", {kOrg, vyid}).row;
    }
    // Joins the rows of four tables into one text, sorted so that equal contents give equal text.
    // Comparing it before and after a call shows whether memberships, department links, managers
    // or account phones changed.
    std::string snapshot() {
        std::string text;
        for (const char* sql :
             {"SELECT * FROM orguser ORDER BY orgid, vyid", "SELECT * FROM orgdeptuser ORDER BY orgid, vyid, deptno",
              "SELECT * FROM orgdeptmanage ORDER BY orgid, deptno, vyid",
              "SELECT vyid, sphone FROM userreg ORDER BY vyid"})
            for (const Value& row : db_->rowsa(sql)) text += json_write(row);
        return text;
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
};

TEST_P(OrgMembersGateway, AddAnswersItsCodesAndLinksADepartmentMaster) {
    // An account numbered 0 separates two failures: its phone is found but yields no usable
    // number, which gives -2, while an unknown phone gives -1.
    ASSERT_TRUE(db_->exec("INSERT INTO userreg (vyid, svyname, sphone) VALUES (0, 'ghost', '13600000000')").ok);
    // The rows run in order on one database. The first four are turned down, and the last one adds
    // the newcomer, so the checks after the loop see its effect alone.
    struct Case {
        const char* name;
        int64_t caller;
        Value fields;
        Value reply;
    } cases[] = {
        {"registering a phone that has an account", kAdmin, Value::of({{"tag", 1}, {"userid", phone_of(kNewcomer)}}),
         Value::of({{"result", -9}, {"status", false}, {"vyid", 0}})},
        {"a phone without an account", kManager, Value::of({{"userid", "13611112222"}}),
         Value::of({{"result", -1}, {"status", false}, {"vyid", 0}})},
        {"an account numbered 0", kManager, Value::of({{"userid", "13600000000"}}),
         Value::of({{"result", -2}, {"status", false}, {"vyid", 0}})},
        {"a member already", kCreator, Value::of({{"vyid", kMember}}),
         Value::of({{"result", -3}, {"status", false}, {"vyid", kMember}, {"orgid", kOrg}})},
        {"a department master of two departments", kManager,
         Value::of({{"vyid", kNewcomer}, {"deptno", Value::list({"001", "002"})}, {"deptmaster", 1}}),
         Value::of({{"result", 1}, {"status", true}, {"vyid", kNewcomer}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(org(c.caller, "sys_org_addorguser", c.fields), c.reply);
    }
    EXPECT_EQ(links(kNewcomer), (std::vector<std::string>{"001", "002"}));
    // deptmaster 1 makes the newcomer a manager of both departments in the list, in addition to
    // linking them.
    EXPECT_EQ(managed(kNewcomer), (std::vector<std::string>{"001", "002"}));
}

TEST_P(OrgMembersGateway, AnAdministratorRegistersANewcomerAndNoReplyShowsAPassword) {
    Value fields = Value::of(
        {{"tag", 1}, {"userid", "13655556666"}, {"svyname", "Rae"}, {"userpass", kChosenPassword}, {"deptno", "002"}});
    // Registering a new account with tag 1 is beyond a manager, and the attempt must leave no
    // account, membership or link behind. The same fields then succeed for the administrator.
    std::string before = snapshot();
    EXPECT_TRUE(refused(org(kManager, "sys_org_addorguser", fields)));
    EXPECT_EQ(snapshot(), before);

    Value reply = org_reply(kAdmin, "sys_org_addorguser", fields);
    EXPECT_EQ(reply["data"]["result"], Value(1)) << json_write(reply);
    // The number is assigned by the node during registration, so the later calls have to take it
    // from the reply.
    int64_t vyid = numint(reply["data"]["vyid"]);
    EXPECT_EQ(links(vyid), (std::vector<std::string>{"002"}));
    std::vector<std::string> replies{json_write(reply)};
    replies.push_back(json_write(org_reply(kStranger, "sys_org_getorguserinfo", Value::of({{"vyid", vyid}}))));
    replies.push_back(
        json_write(org_reply(kManager, "sys_org_getorgusertocheck", Value::of({{"sphone", "13655556666"}}))));
    replies.push_back(json_write(org_reply(kStranger, "sys_org_getorgusertype", Value::record())));
    // Makes the newcomer manager of department 002, so that the next reply has this user to show
    // and could reveal a password field.
    org(kManager, "sys_org_setorgdeptmanager", Value::of({{"deptno", "002"}, {"deptmanager", vyid}}));
    replies.push_back(json_write(org_reply(kStranger, "sys_org_getorgdeptmanager", Value::of({{"deptno", "002"}}))));
    // Three texts are looked for in each whole reply: the chosen password, the marker of its hash,
    // and the name of the column that stores it.
    for (const std::string& text : replies) {
        EXPECT_EQ(text.find(kChosenPassword), std::string::npos) << text;
        EXPECT_EQ(text.find("argon2"), std::string::npos) << text;
        EXPECT_EQ(text.find("userpass"), std::string::npos) << text;
    }
    // Reply 1 is the newcomer's card. Finding the name there proves that the search above ran over
    // real data and not over an empty answer.
    EXPECT_NE(replies[1].find("Rae"), std::string::npos) << replies[1];
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // stored value begins with the Argon2id prefix and is not the plain password.
    EXPECT_EQ(membership(vyid)["userpass"].as_text().rfind("$argon2id$", 0), 0u);
}

// The callers differ in standing, but none may go beyond it: even the creator, who can change
// roles, cannot hand out usertype 0. One snapshot around all five calls shows that none of them
// wrote anything.
TEST_P(OrgMembersGateway, StrangersAndManagersBeyondTheirStandingAreRefused) {
    struct Case {
        const char* name;
        int64_t caller;
        const char* function;
        Value fields;
    } cases[] = {
        {"a stranger adding themselves", kStranger, "sys_org_addorguser", Value::of({{"vyid", kStranger}})},
        {"a manager giving usertype 0", kManager, "sys_org_addorguser",
         Value::of({{"vyid", kNewcomer}, {"usertype", 0}})},
        {"a manager setting roles", kManager, "sys_org_setorgusertype",
         Value::of({{"vyidlist", Value::list({kMember})}, {"usertype", 1}})},
        {"the creator giving usertype 0", kCreator, "sys_org_setorgusertype",
         Value::of({{"vyidlist", Value::list({kMember})}, {"usertype", 0}})},
        {"a member taking another out", kMember, "sys_org_setorguserquit",
         Value::of({{"vyid", kManager}, {"deptno", "001"}})},
    };
    std::string before = snapshot();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(refused(org(c.caller, c.function, c.fields)));
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_P(OrgMembersGateway, ARoleChangeLeavesTheCreatorAndLeavingTheLastDepartmentEndsTheMembership) {
    // The creator is in the list on purpose. The call succeeds with result 0 and changes the
    // member, but passes over the creator, who keeps usertype 0.
    Value roles = org(kCreator, "sys_org_setorgusertype",
                      Value::of({{"usertype", 1}, {"vyidlist", Value::list({kCreator, kMember})}}));
    EXPECT_EQ(roles["result"], Value(0));
    EXPECT_EQ(numint(membership(kCreator)["usertype"]), 0);
    EXPECT_EQ(numint(membership(kMember)["usertype"]), 1);

    // A second department is added first, so that leaving 001 still leaves one link and the
    // membership survives. Leaving 002 then removes the last link and the orguser row with it.
    EXPECT_EQ(org(kManager, "sys_org_addorguserdept", Value::of({{"vyid", kMember}, {"deptno", "002"}})),
              Value::of({{"result", 1}, {"status", true}}));
    EXPECT_EQ(org(kMember, "sys_org_setorguserquit", Value::of({{"vyid", kMember}, {"deptno", "001"}}))["result"],
              Value(1));
    EXPECT_TRUE(membership(kMember).is_present());
    EXPECT_EQ(org(kMember, "sys_org_setorguserquit", Value::of({{"vyid", kMember}, {"deptno", "002"}}))["result"],
              Value(1));
    EXPECT_TRUE(membership(kMember).is_absent());
    EXPECT_TRUE(links(kMember).empty());
}

TEST_P(OrgMembersGateway, TheCardNamesItsDepartmentsInPickerForm) {
    // The empty deptno gives the manager a link to the organisation itself beside the one to 001,
    // so the card must list both kinds.
    ASSERT_TRUE(db_->exec("INSERT INTO orgdeptuser (orgid, vyid, deptno) VALUES (?, ?, '')", {kOrg, kManager}).ok);
    std::string org_number = std::to_string(kOrg);
    Value card = org(kStranger, "sys_org_getorguserinfo", Value::of({{"vyid", kManager}, {"deptno", "001"}}));
    EXPECT_EQ(card["result"], Value(1)) << json_write(card);
    // Picker ids are text joined from the numbers: the organisation is "800100" with sid
    // "3_800100", and department 001 is "800100001" with sid "4_800100001". The organisation comes
    // first and has no deptno.
    EXPECT_EQ(card["userinfo"]["deptnolist"],
              Value::list({Value::of({{"name", kOrgName}, {"id", org_number}, {"sid", "3_" + org_number}}),
                           Value::of({{"deptno", "001"},
                                      {"name", "dept 001"},
                                      {"id", org_number + "001"},
                                      {"sid", "4_" + org_number + "001"}})}));
    EXPECT_EQ(card["userinfo"]["usertype"], Value(1));
    // usermain carries the account's name, not the "member 5000302" that join stored with the
    // membership.
    EXPECT_EQ(card["usermain"]["svyname"], Value("user " + std::to_string(kManager)));
}

TEST_P(OrgMembersGateway, AKeyedDepartmentListIsAClearErrorReply) {
    std::string before = snapshot();
    // The department list is sent as a record with the key "first" where the node expects a plain
    // list. org_reply is used because the answer has cmd "error" and would fail the checks in org.
    Value reply = org_reply(kManager, "sys_org_addorguser",
                            Value::of({{"vyid", kNewcomer}, {"deptno", Value::of({{"first", "001"}})}}));
    EXPECT_EQ(reply["cmd"], Value("error")) << json_write(reply);
    EXPECT_NE(reply["errmsg"].as_text().find("keyed record"), std::string::npos) << json_write(reply);
    // The bad list must be rejected before anything is stored, so the newcomer is not left as a
    // member without departments.
    EXPECT_EQ(snapshot(), before);
}

// Repeats all tests of the fixture for each label that test_database_labels returns.
INSTANTIATE_TEST_SUITE_P(OrgMembersGateway, OrgMembersGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
