// The organisation registry on a running node, on each test database: users log in through
// the gateway and call the "org" module; the replies and the rows in the node's database are
// what is checked. SMS codes are written straight into the database with their age.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/next_second.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Each of the three ids gets an account and its own bearer in SetUp, so a test chooses who is
// asking by choosing the bearer.
constexpr int64_t kCreator = 5100301;
constexpr int64_t kHeir = 5100302;  // takes the organisation over
constexpr int64_t kStranger = 5100303;
// SetUp inserts this type as "School". A create or edit that names type 0 instead is answered with
// -3.
constexpr int64_t kSchool = 4;
// The two passwords differ, so a failed leak check names the one that got out.
constexpr const char* kManagePass = "registry-manage-pw";
constexpr const char* kMemberPass = "registry-member-pw";
constexpr int kParallelCreates = 20;

std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"org-registry-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\n\n" +
           toml_database_section(db);
}

// No password, hash or hash marker in a reply.
void expect_no_password(const Value& reply) {
    // The whole reply is searched as text, which covers nested records and field names as well as
    // values. A field called "managepass" fails the check even if it is empty.
    std::string text = json_write(reply);
    for (const char* secret : {kManagePass, kMemberPass, "$argon2", "managepass", "userpass"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
}

// The parameter is a database label. Each test has a database and a node of its own, and db_ is a
// second connection to that database, used to seed rows and to check what the node wrote.
class OrgRegistryGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        // The node's settings and the connection below come from the same test_db_, so both work
        // on the same tables.
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kCreator, kHeir, kStranger}) add_account(*db_, vyid);
        // A fatal failure here makes GoogleTest skip the test body, which would otherwise run with
        // no bearers.
        ASSERT_TRUE(
            db_->exec("INSERT INTO orgtype (orgtypeid, orgtypename, orderid) VALUES (?, 'School', 1)", {kSchool}).ok);
        // Logging in comes last because it needs the accounts added above.
        for (int64_t vyid : {kCreator, kHeir, kStranger}) bearers_[vyid] = login_reply(port(), vyid)["token"].as_text();
    }
    // The node goes before the connection. test_db_ is declared first among the members and so
    // outlives both.
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    uint16_t port() const { return node_->web_port(); }

    // A function of the "org" module as `vyid`: the record it returned.
    Value org(int64_t vyid, const std::string& function, Value fields) {
        // The routing fields are added here, so callers pass just the arguments of the function
        // itself.
        fields.set("modulename", "org");
        fields.set("functionname", function);
        // at() throws for an id without a login, where [] would insert an empty bearer and send
        // it.
        Value reply = post_route(port(), fields, bearers_.at(vyid));
        // These are EXPECT checks because the ASSERT macros return without a value and do not
        // compile in a function that returns one.
        EXPECT_EQ(reply["cmd"], Value("org")) << json_write(reply);
        // The op is the function name with "result" appended: sys_org_setorg is answered by
        // sys_org_setorgresult.
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        expect_no_password(reply);
        return reply["data"];
    }
    // The vyid field names the stranger on purpose while the bearer belongs to the caller. The
    // tests then expect the caller as creator, so the node has to take the identity from the
    // bearer and not from the field.
    Value full_create(int64_t vyid, const std::string& name) {
        return org(vyid, "sys_org_setorg",
                   Value::of({{"itype", 0},
                              {"vyid", kStranger},
                              {"orgtype", kSchool},
                              {"orgname", name},
                              {"managepass", kManagePass},
                              {"userpass", kMemberPass},
                              {"userid", phone_of(vyid)},
                              {"manager", "Head of " + name}}));
    }

    // This is the last number given out: a test that reads n expects the next create to get n + 1.
    int64_t counter() {
        return numint(
            db_->first("SELECT paramvalue FROM sys_parameter WHERE paramname = 'maxorgid'").row["paramvalue"]);
    }
    // The statement has to name its result column n.
    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        return numint(db_->first(sql, params).row["n"]);
    }
    // Replaces whatever codes the phone had with a single one that has no wrong tries. The age is
    // subtracted from the present time, so 300 gives a code created five minutes ago. The function
    // returns void so that it can use ASSERT.
    void store_code(int64_t vyid, const std::string& code, int64_t age_seconds, int64_t codetype = 1) {
        ASSERT_TRUE(db_->exec("DELETE FROM smscode WHERE sphone = ?", {phone_of(vyid)}).ok);
        ASSERT_TRUE(db_->exec("INSERT INTO smscode (scode, sphone, createdate, codetype, wrongtries) "
                              "VALUES (?, ?, ?, ?, 0)",
                              {code, phone_of(vyid), local_time_text(std::time(nullptr) - age_seconds), codetype})
                        .ok);
    }
    // The creator is a column of orgreg and is kept apart from the creator's role in orguser, so
    // the tests check both.
    int64_t creator_of(int64_t orgid) {
        return numint(db_->first("SELECT createvyid FROM orgreg WHERE orgid = ?", {orgid}).row["createvyid"]);
    }
    // Role 0 is the creator's, so a missing row has to give something else, here -1.
    int64_t role_of(int64_t orgid, int64_t vyid) {
        return numint(
            db_->first("SELECT usertype FROM orguser WHERE orgid = ? AND vyid = ?", {orgid, vyid}).row["usertype"], -1);
    }
    // A snapshot to compare before and after calls that must change nothing. The ORDER BY clauses
    // keep the text comparable, and because smscode is included, a raised wrongtries shows up too.
    std::string rows_text() {
        std::string text;
        for (const char* sql :
             {"SELECT * FROM orgreg ORDER BY orgid", "SELECT * FROM orguser ORDER BY orgid, vyid",
              "SELECT * FROM orgdeptuser ORDER BY orgid, vyid", "SELECT * FROM smscode ORDER BY sphone"})
            for (const Value& row : db_->rowsa(sql)) text += json_write(row);
        return text;
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
};

TEST_P(OrgRegistryGateway, CreatesNumberConsecutivelyAndOnlyTheFullOneHasItsCreatorAsMember) {
    // Expected numbers are counted from here, so the test does not depend on where the counter
    // starts.
    int64_t before = counter();
    Value first = full_create(kCreator, "North");
    Value second = full_create(kCreator, "South");
    // The whole record is compared, so a field too many fails as well as a wrong number.
    EXPECT_EQ(first, Value::of({{"result", 1}, {"status", true}, {"orgid", before + 1}}));
    EXPECT_EQ(second, Value::of({{"result", 1}, {"status", true}, {"orgid", before + 2}}));
    for (int64_t orgid : {before + 1, before + 2}) {
        EXPECT_EQ(creator_of(orgid), kCreator);
        EXPECT_EQ(role_of(orgid, kCreator), 0);
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgdeptuser WHERE orgid = ? AND vyid = ? AND deptno = ''",
                        {orgid, kCreator}),
                  1);
        // One member in total shows that the stranger named in the vyid field was not enrolled.
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orguser WHERE orgid = ?", {orgid}), 1);
        // The join gives one row because the organisation has one member. The alias keeps the
        // member's userpass apart from the organisation's column of the same name.
        Value row = db_->first(
                           "SELECT o.managepass, o.userpass, u.userpass AS memberpass FROM orgreg o "
                           "JOIN orguser u ON u.orgid = o.orgid WHERE o.orgid = ?",
                           {orgid})
                        .row;
        // rfind with position 0 looks at the start of the text only, so a result of 0 means the
        // value begins with the hash marker.
        for (const char* column : {"managepass", "userpass", "memberpass"})
            EXPECT_EQ(row[column].as_text().rfind("$argon2id$", 0), 0u) << column;
    }
    // The reader is not a member. The type name comes from the orgtype row that SetUp inserted.
    Value shown = org(kStranger, "sys_org_getorg", Value::of({{"orgid", before + 1}}));
    EXPECT_EQ(shown["orginfo"]["orgname"], Value("North"));
    EXPECT_EQ(shown["orginfo"]["orgtypename"], Value("School"));

    // With itype 5 the organisation uses up a number like the others but gets no orguser row.
    Value quick = org(kCreator, "sys_org_setorg", Value::of({{"itype", 5}, {"orgtype", kSchool}, {"orgname", "Q"}}));
    int64_t quick_org = numint(quick["orgid"]);
    EXPECT_EQ(quick_org, before + 3);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orguser WHERE orgid = ?", {quick_org}), 0);
    // The caller created the organisation and the code is 10 seconds old, yet the answer is -2.
    // The next test gets -1 for a stranger and -3 for a code that is too old.
    store_code(kCreator, "2020", 10);
    EXPECT_EQ(org(kCreator, "sys_org_deleteorg", Value::of({{"orgid", quick_org}, {"scode", 2020}})),
              Value::of({{"result", -2}, {"status", false}}));

    // Taken after store_code, because the snapshot includes the code table.
    std::string rows = rows_text();
    // Type 0 is refused for both kinds of create and for itype 1, which edits the existing
    // organisation. The unchanged counter shows that a refused create uses up no number.
    for (int64_t itype : {0, 1, 5})
        EXPECT_EQ(
            org(kCreator, "sys_org_setorg",
                Value::of({{"itype", itype}, {"orgid", before + 1}, {"orgtype", 0}, {"orgname", "Zero"}}))["result"],
            Value(-3))
            << "itype " << itype;
    EXPECT_EQ(counter(), before + 3);
    EXPECT_EQ(rows_text(), rows);
}

TEST_P(OrgRegistryGateway, TheCreatorDeletesUnderACodeYoungerThan300Seconds) {
    int64_t orgid = numint(full_create(kCreator, "North")["orgid"]);
    struct Case {
        int64_t caller;
        int64_t age;
        Value reply;
    };
    // The order matters, since all cases act on the same organisation: the third deletes it and
    // the fourth finds it gone. A missing organisation gives the same -1 as a caller who is not
    // its creator. 299 and 300 sit on either side of the age limit.
    const std::vector<Case> cases = {
        {kStranger, 10, Value::of({{"result", -1}, {"status", false}})},
        {kCreator, 300, Value::of({{"result", -3}, {"status", false}})},
        {kCreator, 299, Value::of({{"result", 1}, {"status", true}})},
        {kCreator, 10, Value::of({{"result", -1}, {"status", false}})},  // deleted already
    };
    for (const Case& c : cases) {
        // Ages count in whole seconds. A code stored with age 299 late in a second could already
        // be 300 when the node reads it, so each case starts at the beginning of a second.
        await_next_second();
        // The code goes to the creator's phone in the stranger's case too, and the request names
        // the creator as vyid, so the bearer is what sets that case apart.
        store_code(kCreator, "3030", c.age, 0);
        EXPECT_EQ(
            org(c.caller, "sys_org_deleteorg", Value::of({{"vyid", kCreator}, {"orgid", orgid}, {"scode", "3030"}})),
            c.reply)
            << "caller " << c.caller << ", age " << c.age;
    }
    // Deleting removes the organisation's row but leaves its creator's row in orguser.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgreg WHERE orgid = ?", {orgid}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orguser WHERE orgid = ?", {orgid}), 1);
}

TEST_P(OrgRegistryGateway, TheHandOverNeedsTheCreatorBothPhonesAndFreshCodes) {
    int64_t orgid = numint(full_create(kCreator, "North")["orgid"]);
    // The heir starts as a member with role 2. The hand-over is expected to swap the two roles,
    // leaving the creator with 2 and the heir with 0.
    ASSERT_TRUE(db_->exec("INSERT INTO orguser (orgid, vyid, userid, usertype) VALUES (?, ?, ?, 2)",
                          {orgid, kHeir, phone_of(kHeir)})
                    .ok);
    // The codes differ, so the code of one phone cannot pass for the other's.
    store_code(kCreator, "1111", 10);
    store_code(kHeir, "2222", 10);
    // The codes are fixed here, so the cases vary only the caller, the two ids and the two phones.
    auto handover = [&](int64_t caller, int64_t from, int64_t to, const std::string& fromphone,
                        const std::string& tophone) {
        return org(caller, "sys_org_editcreatevyid",
                   Value::of({{"orgid", orgid},
                              {"fromvyid", from},
                              {"tovyid", to},
                              {"fromphone", fromphone},
                              {"tophone", tophone},
                              {"fromcode", 1111},
                              {"tocode", 2222}}));
    };
    struct Case {
        const char* name;
        int64_t caller, from, to;
        std::string fromphone, tophone;
        Value reply;
    };
    const Value old_wrong = Value::of({{"result", -1}, {"err", "原验证码错误！"}});
    // The second stranger gives an own phone for which no code was stored and still gets -403, so
    // permission is decided before the codes. In the third case 1111 is tried on the heir's phone,
    // which holds 2222, giving -1. In the fourth, 2222 is tried on the creator's phone, giving -2.
    const std::vector<Case> refused = {
        {"a stranger", kStranger, kCreator, kHeir, phone_of(kCreator), phone_of(kHeir),
         Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}})},
        {"a stranger as the old creator", kStranger, kStranger, kHeir, phone_of(kStranger), phone_of(kHeir),
         Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}})},
        {"another's phone as the old one", kCreator, kCreator, kHeir, phone_of(kHeir), phone_of(kHeir), old_wrong},
        {"another's phone as the new one", kCreator, kCreator, kHeir, phone_of(kCreator), phone_of(kCreator),
         Value::of({{"result", -2}, {"err", "新验证码错误！"}})},
    };
    // The snapshot holds the codes as well, so the refusals must leave both rows as they were for
    // the successful call below.
    std::string rows = rows_text();
    for (const Case& c : refused)
        EXPECT_EQ(handover(c.caller, c.from, c.to, c.fromphone, c.tophone), c.reply) << c.name;
    EXPECT_EQ(rows_text(), rows);

    EXPECT_EQ(handover(kCreator, kCreator, kHeir, phone_of(kCreator), phone_of(kHeir)), Value::of({{"result", 0}}));
    EXPECT_EQ(creator_of(orgid), kHeir);
    EXPECT_EQ(role_of(orgid, kCreator), 2);
    EXPECT_EQ(role_of(orgid, kHeir), 0);

    // Replayed codes: the old creator is refused, and the new one's codes are used up.
    EXPECT_EQ(handover(kCreator, kCreator, kHeir, phone_of(kCreator), phone_of(kHeir))["result"], Value(-403));
    // The heir now passes the permission check that stops the old creator, so this answer is -1
    // from the code check and not -403.
    EXPECT_EQ(handover(kHeir, kHeir, kCreator, phone_of(kHeir), phone_of(kCreator)), old_wrong);
    EXPECT_EQ(creator_of(orgid), kHeir);

    // The old creator may no longer edit; the new one may.
    Value edit = Value::of({{"itype", 1}, {"orgid", orgid}, {"orgtype", kSchool}, {"orgname", "Renamed"}});
    EXPECT_EQ(org(kCreator, "sys_org_setorg", edit)["result"], Value(-403));
    EXPECT_EQ(org(kHeir, "sys_org_setorg", edit)["status"], Value(true));
    // An edit leaves the creator as it was.
    EXPECT_EQ(creator_of(orgid), kHeir);
}

TEST_P(OrgRegistryGateway, FiveWrongCodesMakeTheRightOneFail) {
    store_code(kStranger, "4444", 10);
    auto status = [&](int64_t code) {
        return org(kStranger, "sys_get_smscodestatus", Value::of({{"code", code}, {"phone", phone_of(kStranger)}}));
    };
    // The code was stored as text, is sent as a number and comes back as a number.
    EXPECT_EQ(status(4444), Value::of({{"result", 0}, {"phone", phone_of(kStranger)}, {"code", 4444}}));
    // The codes 1 to 5 all differ from 4444, which makes five wrong tries.
    for (int64_t wrong = 1; wrong <= 5; ++wrong) EXPECT_EQ(status(wrong)["result"], Value(-1));
    // This writes a new row with wrongtries 0, so the refusal below cannot come from the count in
    // that row: the lock outlasts a new code.
    store_code(kStranger, "4444", 10);
    EXPECT_EQ(status(4444)["result"], Value(-1));
}

TEST_P(OrgRegistryGateway, ParallelFullCreatesGetConsecutiveNumbers) {
    int64_t before = counter();
    // Sized before the threads start, so each thread writes an element of its own and no lock is
    // needed.
    std::vector<Value> replies(kParallelCreates);
    std::vector<std::thread> creators;
    for (int i = 0; i < kParallelCreates; ++i)
        creators.emplace_back([&, i] {
            // userpass is left out here, and the create is still expected to succeed.
            Value fields = Value::of({{"modulename", "org"},
                                      {"functionname", "sys_org_setorg"},
                                      {"itype", 0},
                                      {"orgtype", kSchool},
                                      {"orgname", "Org " + std::to_string(i)},
                                      {"managepass", kManagePass},
                                      {"userid", phone_of(kCreator)}});
            replies[size_t(i)] = post_route(port(), fields, bearers_.at(kCreator));
        });
    // The threads hold references to locals of this test, so they are joined before the replies
    // are read.
    for (std::thread& t : creators) t.join();
    std::set<int64_t> numbers;
    for (const Value& reply : replies) {
        EXPECT_EQ(reply["data"]["status"], Value(true)) << json_write(reply);
        numbers.insert(numint(reply["data"]["orgid"]));
    }
    // Twenty distinct numbers whose smallest is before + 1 and largest is before + 20 leave no
    // room for a gap or a duplicate.
    ASSERT_EQ(numbers.size(), size_t(kParallelCreates));
    EXPECT_EQ(*numbers.begin(), before + 1);
    EXPECT_EQ(*numbers.rbegin(), before + kParallelCreates);
    // No filter is needed, because the database belongs to this test alone.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgreg"), kParallelCreates);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orguser WHERE vyid = ? AND usertype = 0", {kCreator}), kParallelCreates);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgdeptuser WHERE vyid = ? AND deptno = ''", {kCreator}),
              kParallelCreates);
}

// Runs every test above once for each database label.
INSTANTIATE_TEST_SUITE_P(OrgRegistry, OrgRegistryGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
