// The department tree on a running node, on each test database: an organisation's managers
// number, move and delete departments through the "org" module, strangers write nothing, and
// callers at the same moment never share a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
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

// The creator holds usertype 0 in both organisations and is also the createvyid of their orgreg
// rows. The stranger has an account and can log in but gets no orguser row.
constexpr int64_t kCreator = 5100301;
constexpr int64_t kManager = 5100302;   // usertype 1
constexpr int64_t kMember = 5100303;    // usertype 2
constexpr int64_t kStranger = 5100304;  // no membership
constexpr int64_t kOrg = 810301;
constexpr int64_t kOtherOrg = 810302;  // the same people, another tree

// The blank line after the exempt list closes the auth section before the database section is
// appended. The login function is listed as exempt because a user has no token yet when logging
// in.
std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"department-tree-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\n\n" +
           toml_database_section(db);
}

// Every test gets its own node and database, chosen by the label in GetParam(). Requests go
// through the node, while db_ is a second connection to the same database for planting rows and
// checking what the node wrote.
class OrgDepartmentTreeGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kCreator, kManager, kMember, kStranger}) add_account(*db_, vyid);
        for (int64_t orgid : {kOrg, kOtherOrg}) {
            ASSERT_TRUE(db_->exec("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid) VALUES (?, 'Org', 1, ?)",
                                  {orgid, kCreator})
                            .ok);
            // Naming std::pair on the first element fixes the list's type, so the bare braces
            // after it convert. An ASSERT that fails in SetUp ends it early, and the test body is
            // then skipped, so no test runs with half the members.
            for (auto [vyid, usertype] : {std::pair{kCreator, 0}, {kManager, 1}, {kMember, 2}})
                ASSERT_TRUE(
                    db_->exec("INSERT INTO orguser (orgid, vyid, userid, vyname, usertype) VALUES (?, ?, ?, ?, ?)",
                              {orgid, vyid, phone_of(vyid), "user " + std::to_string(vyid), usertype})
                        .ok);
        }
        // The logins need the accounts added above. The map is complete before a test starts
        // threads, so org() can read it from several threads without a lock.
        for (int64_t vyid : {kCreator, kManager, kMember, kStranger})
            bearers_[vyid] = login_reply(node_->web_port(), vyid)["token"].as_text();
    }
    void TearDown() override {
        // Left to the destructor, members would go in reverse order of declaration and db_ would
        // close before the node. The explicit resets let the node go first.
        node_.reset();
        db_.reset();
    }

    // A function of the "org" module as `vyid`: the data of its `routereply`.
    Value org(int64_t vyid, const std::string& function, Value fields, int64_t orgid = kOrg) {
        // fields is a copy, so the caller's value stays as it was. The acting user is not written
        // into the request: vyid only picks the bearer text.
        fields.set("modulename", "org");
        fields.set("functionname", function);
        fields.set("orgid", orgid);
        Value reply = post_route(node_->web_port(), fields, bearers_.at(vyid));
        // These are EXPECT checks because an ASSERT cannot be used in a function that returns a
        // value. The caller still gets the data after a mismatch.
        EXPECT_EQ(reply["cmd"], Value("org")) << json_write(reply);
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    // As the tests use it, itype 0 adds a department, 1 changes one and 2 deletes one.
    Value setdept(int64_t itype, Value fields, int64_t vyid = kManager, int64_t orgid = kOrg) {
        fields.set("itype", itype);
        return org(vyid, "sys_org_setdept", std::move(fields), orgid);
    }
    // An empty parent puts the department at the top level. The number in the reply is chosen by
    // the node, so callers compare it or rely on the order of their adds.
    std::string add(const std::string& name, const std::string& parent = "", int64_t orgid = kOrg) {
        Value reply = setdept(0, Value::of({{"deptname", name}, {"parentno", parent}}), kManager, orgid);
        EXPECT_EQ(reply["status"], Value(true)) << json_write(reply);
        return reply["deptno"].as_text();
    }
    std::vector<std::string> column(const std::string& sql, const std::vector<Value>& params) {
        std::vector<std::string> out;
        // The queries passed in select one column each, and index 1 reads it.
        for (const Value& row : db_->rows(sql, params)) out.push_back(row[1].as_text());
        return out;
    }
    std::vector<std::string> numbers(int64_t orgid = kOrg) {
        return column("SELECT deptno FROM orgdept WHERE orgid = ? ORDER BY deptno", {orgid});
    }
    // Looks in kOrg alone, as do links() and link(); only numbers() can be pointed at the other
    // tree.
    std::string parent_of(const std::string& deptno) {
        return db_->first("SELECT parentno FROM orgdept WHERE orgid = ? AND deptno = ?", {kOrg, deptno})
            .row["parentno"]
            .as_text();
    }
    // An empty deptno in this list stands for the organisation itself rather than a department.
    std::vector<std::string> links(int64_t vyid) {
        return column("SELECT deptno FROM orgdeptuser WHERE orgid = ? AND vyid = ? ORDER BY deptno", {kOrg, vyid});
    }
    void link(int64_t vyid, const std::string& deptno) {
        // Writes the row directly, past the node's permission checks. A failing ASSERT here leaves
        // only this helper, and the calling test runs on.
        ASSERT_TRUE(db_->exec("INSERT INTO orgdeptuser (orgid, vyid, deptno, edittype) VALUES (?, ?, ?, 0)",
                              {kOrg, vyid, deptno})
                        .ok);
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
};

// The steps share one tree and run in order, so each expected number depends on the steps before
// it.
TEST_P(OrgDepartmentTreeGateway, NumbersFollowTheTreeAndDeletedNumbersAreGivenAgainOnlyAtTheEnd) {
    struct Step {
        int64_t itype;
        std::string deptno, parentno;
        Value result;
        std::string answered;  // the reply's deptno
    };
    // A child's number is its parent's plus three digits, as in "001001". Deleting "003", the
    // highest, lets the next add take "003" again, but deleting "002" leaves a gap and the next
    // add takes "004". Deleting "001" fails with -1 because it still has a child, and deleting
    // "002" a second time fails with -2 because it is gone.
    for (const Step& s : std::vector<Step>{{0, "", "", 1, "001"},
                                           {0, "", "", 1, "002"},
                                           {0, "", "", 1, "003"},
                                           {0, "", "001", 1, "001001"},
                                           {2, "003", "", 1, "003"},
                                           {0, "", "", 1, "003"},
                                           {2, "002", "", 1, "002"},
                                           {0, "", "", 1, "004"},
                                           {2, "001", "", -1, "001"},
                                           {2, "002", "", -2, "002"}}) {
        SCOPED_TRACE(std::to_string(s.itype) + " " + s.deptno + " under '" + s.parentno + "'");
        Value reply = setdept(s.itype, Value::of({{"deptno", s.deptno}, {"parentno", s.parentno}, {"deptname", "D"}}));
        // The whole reply is compared: status is true just when result is positive, and a refused
        // delete still names the department it was asked about.
        EXPECT_EQ(reply, Value::of({{"result", s.result}, {"status", numint(s.result) > 0}, {"deptno", s.answered}}));
    }
    EXPECT_EQ(numbers(), (std::vector<std::string>{"001", "001001", "003", "004"}));
    // Here data is the bare number, not an object, and a user outside the organisation may ask for
    // it.
    EXPECT_EQ(org(kStranger, "sys_org_getnewdeptno", Value::of({{"parentno", "001"}})), Value("001002"));

    // The other organisation starts at "001" although kOrg already has rows. Nine adds reach
    // "009", and the tenth must keep the width of three and become "010".
    for (int i = 1; i <= 9; ++i) add("Team " + std::to_string(i), "", kOtherOrg);
    EXPECT_EQ(add("Tenth", "", kOtherOrg), "010");
}

TEST_P(OrgDepartmentTreeGateway, DeletesMoveMembersUpAndMovesKeepNumbers) {
    for (const char* name : {"One", "Two"}) add(name);
    EXPECT_EQ(add("Two's child", "002"), "002001");
    EXPECT_EQ(add("Grandchild", "002001"), "002001001");
    // The member sits both in "001" and in the organisation itself, the manager in "001" alone.
    // The delete of "001" further down must cope with both cases.
    link(kMember, "001");
    link(kMember, "");  // already in the organisation itself
    link(kManager, "001");

    // A move rewrites the parent and nothing else: "002001" keeps its number under "001", and its
    // own child still points to "002001".
    EXPECT_EQ(org(kManager, "sys_org_changedept", Value::of({{"deptno", "002001"}, {"parentno", "001"}})),
              Value::of({{"result", 1}, {"status", true}, {"deptno", "002001"}}));
    EXPECT_EQ(parent_of("002001"), "001");
    EXPECT_EQ(parent_of("002001001"), "002001");
    // "002001001" hangs under "002001", which now hangs under "001", so putting "001" below it
    // would close a ring. Both functions must answer -3; itype and deptname are there for
    // sys_org_setdept, so one request serves both.
    for (const char* function : {"sys_org_changedept", "sys_org_setdept"}) {
        SCOPED_TRACE(function);
        Value reply = org(kCreator, function,
                          Value::of({{"itype", 1}, {"deptno", "001"}, {"parentno", "002001001"}, {"deptname", "One"}}));
        EXPECT_EQ(reply, Value::of({{"result", -3}, {"status", false}, {"deptno", "001"}}));
    }
    EXPECT_EQ(parent_of("001"), "");

    // The delete succeeds although "002001" still begins with "002": children are found by
    // parentno, not by the prefix of their number.
    EXPECT_EQ(setdept(2, Value::of({{"deptno", "002"}})),
              Value::of({{"result", 1}, {"status", true}, {"deptno", "002"}}))
        << "its child hangs under \"001\" now";
    // Back at the top level, "002001" no longer counts as a child of "001", which can then be
    // deleted.
    EXPECT_EQ(org(kManager, "sys_org_changedept", Value::of({{"deptno", "002001"}, {"parentno", ""}}))["result"],
              Value(1));
    EXPECT_EQ(setdept(2, Value::of({{"deptno", "001"}}))["result"], Value(1));
    // The member already had the empty link, so moving up must leave one row, not two. The
    // manager's single link turns from "001" into the empty one.
    EXPECT_EQ(links(kMember), std::vector<std::string>{""});
    EXPECT_EQ(links(kManager), std::vector<std::string>{""});

    // The number 2001001 has lost its leading zeros and must still find "002001001". Success is
    // result 0 here, unlike the 1 of the writing functions.
    Value read = org(kMember, "sys_org_getdept", Value::of({{"deptid", 2001001}, {"parentno", "002001"}}));
    EXPECT_EQ(read["result"], Value(0)) << json_write(read);
    EXPECT_EQ(read["orginfo"]["deptname"], Value("Grandchild"));
    EXPECT_EQ(read["parentinfo"]["deptno"], Value("002001"));
}

TEST_P(OrgDepartmentTreeGateway, ReadsADepartmentByNumberTextOrNumber) {
    add("One");
    // Text "001" and number 1 must reach the same department.
    for (Value deptid : {Value("001"), Value(1)}) {
        SCOPED_TRACE(json_write(deptid));
        Value reply = org(kStranger, "sys_org_getdept", Value::of({{"deptid", deptid}, {"parentno", ""}}));
        EXPECT_EQ(reply["result"], Value(0)) << json_write(reply);
        EXPECT_EQ(reply["status"], Value(true));
        EXPECT_EQ(reply["orginfo"]["deptno"], Value("001"));
        EXPECT_EQ(reply["orginfo"]["deptname"], Value("One"));
        // An empty parentno asks for no parent, so the key is absent altogether.
        EXPECT_FALSE(reply.has("parentinfo"));
    }
    EXPECT_EQ(org(kStranger, "sys_org_getdept", Value::of({{"deptid", 2}})),
              Value::of({{"result", -1}, {"status", false}}));
}

TEST_P(OrgDepartmentTreeGateway, OnlyTheCreatorAndManagersWriteTheTree) {
    add("One");
    // The member belongs to the organisation but has usertype 2, so membership alone must not be
    // enough to write.
    for (int64_t outsider : {kStranger, kMember}) {
        SCOPED_TRACE(outsider);
        for (int64_t itype : {0, 1, 2}) {
            Value reply =
                setdept(itype, Value::of({{"deptno", "001"}, {"parentno", ""}, {"deptname", "Mine"}}), outsider);
            EXPECT_EQ(reply, Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}}));
        }
        EXPECT_EQ(org(outsider, "sys_org_checkandcreatedept", Value::of({{"deptname", "Mine"}}))["result"],
                  Value(-403));
        // The parent "002" does not exist, yet the answer is the permission refusal.
        EXPECT_EQ(org(outsider, "sys_org_changedept", Value::of({{"deptno", "001"}, {"parentno", "002"}}))["result"],
                  Value(-403));
    }
    // The replies alone would not show a write that happened anyway, so the rows are checked for a
    // new department, a changed name and a new parent.
    EXPECT_EQ(numbers(), std::vector<std::string>{"001"});
    EXPECT_EQ(db_->first("SELECT deptname FROM orgdept WHERE orgid = ?", {kOrg}).row["deptname"], Value("One"));
    EXPECT_EQ(parent_of("001"), "");
    // An existing name gives back its number; an unknown one is created under the next.
    EXPECT_EQ(org(kCreator, "sys_org_checkandcreatedept", Value::of({{"deptname", "One"}})), Value("001"));
    EXPECT_EQ(org(kCreator, "sys_org_checkandcreatedept", Value::of({{"deptname", "Two"}})), Value("002"));
}

TEST_P(OrgDepartmentTreeGateway, CallersAtTheSameMomentNeverShareANumber) {
    add("First");
    std::mutex lock;
    std::vector<std::string> added;
    std::set<std::string> found;
    std::vector<std::thread> callers;
    // Ten adds go to the empty other organisation while two lookups race in kOrg, which already
    // holds "001". The request is made outside the lock so that calls can overlap; the lock guards
    // just the result containers. i is captured by copy because the loop goes on changing it.
    for (int i = 0; i < 10; ++i)
        callers.emplace_back([&, i] {
            Value reply = setdept(0, Value::of({{"deptname", "Team " + std::to_string(i)}}), kManager, kOtherOrg);
            std::lock_guard<std::mutex> hold(lock);
            added.push_back(reply["deptno"].as_text());
        });
    for (int i = 0; i < 2; ++i)
        callers.emplace_back([&] {
            Value number = org(kManager, "sys_org_checkandcreatedept", Value::of({{"deptname", "Shared"}}));
            std::lock_guard<std::mutex> hold(lock);
            found.insert(number.as_text());
        });
    // After the joins no thread touches the containers, so they are read without the lock.
    for (std::thread& caller : callers) caller.join();
    // Replies arrive in any order. A sorted vector, unlike a set, keeps duplicates, so a number
    // given twice would show.
    std::sort(added.begin(), added.end());
    std::vector<std::string> expected;
    for (int i = 1; i <= 10; ++i) expected.push_back(i < 10 ? "00" + std::to_string(i) : "010");
    EXPECT_EQ(added, expected);
    // Both callers must get "002": one creates the department and the other finds it.
    EXPECT_EQ(found, std::set<std::string>{"002"});
    EXPECT_EQ(numbers(), (std::vector<std::string>{"001", "002"})) << "one department made";
}

// Runs every test above once per database label, with test_database_name supplying the suffix of
// the test's name.
INSTANTIATE_TEST_SUITE_P(OrgDepartmentTree, OrgDepartmentTreeGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
