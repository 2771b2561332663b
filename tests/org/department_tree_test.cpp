// The department operations run as calls on each test database: numbering, edits, moves and
// deletes, reads by number, and who may write.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/app/fake_host.h"
#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "core/lib/text_limits.h"
#include "org/departments.h"
#include "org/members.h"
#include "org/schema.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy {
namespace {

// Runs the department operations directly on a node built in SetUp, with a token that names the
// caller. A department's number is made of three digits for each level, but its place in the tree
// comes from the stored parent, and many tests set the two against each other. Helpers either go
// through the operations or write rows straight into the tables, which allows trees that would
// take many calls to build. The tests then read parents, links and row counts back from the
// database.
constexpr int64_t kOrg = 800410;
constexpr int64_t kCreator = 6100001;
constexpr int64_t kManager = 6100002;
constexpr int64_t kMember = 6100003;
constexpr int64_t kStranger = 6100004;

class OrgDepartmentTreeTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), org_tables());
        SettingsLoad load = load_settings(std::nullopt, testing::TempDir());
        ASSERT_TRUE(load.ok()) << load.error;
        settings_ = std::move(load.settings);
        node_ = std::make_unique<Node>(Node{*settings_, host_, db()});
        ASSERT_TRUE(db().exec("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid) VALUES (?, 'Org', 1, ?)",
                              {kOrg, kCreator})
                        .ok);
        // The first element spells out the pair type, from which the compiler deduces the type of
        // the braced ones after it. The stranger is left out on purpose, as he must have no role
        // in the organisation.
        for (auto [vyid, role] :
             {std::pair{kCreator, org_role::kCreator}, {kManager, org_role::kManager}, {kMember, org_role::kMember}}) {
            OrgMember member;
            member.orgid = kOrg;
            member.vyid = vyid;
            member.usertype = role;
            ASSERT_TRUE(add_org_member_once(db(), member).ok);
        }
    }

    // The operation as the client `vyid` on the gateway road (a token's `vyid` may be text).
    Value run(Operation op, Value data, Value vyid = kManager) {
        // An organisation given by the test is kept and kOrg fills in otherwise, which lets a test
        // ask about a foreign organisation.
        data.set("orgid", data.get("orgid", kOrg));
        Value token = Value::of({{"vyid", vyid}});
        // The call holds a pointer to the local token, so the operation has to finish before this
        // function returns.
        Call call{*node_, Road::Gateway, "org", "", std::move(data), &token, nullptr, nullptr};
        return op(call);
    }
    // The itype picks the action: 0 adds, 1 edits and 2 deletes.
    Value setdept(int64_t itype, Value fields, int64_t vyid = kManager) {
        fields.set("itype", itype);
        return run(sys_org_setdept, std::move(fields), vyid);
    }
    // Returns the number that the operation chose. An empty parent means the top level.
    std::string add(const std::string& name, const std::string& parent = "") {
        Value reply = setdept(0, Value::of({{"deptname", name}, {"parentno", parent}}));
        EXPECT_EQ(reply["status"], Value(true)) << json_write(reply);
        return reply["deptno"].as_text();
    }
    // Writes the row without the operation, so a number can be placed under a parent it was not
    // made for, or under one that has no row.
    void add_row(const std::string& deptno, const std::string& parent) {
        ASSERT_TRUE(db().exec("INSERT INTO orgdept (orgid, parentno, deptno, deptname) VALUES (?, ?, ?, ?)",
                              {kOrg, parent, deptno, "Dept " + deptno})
                        .ok);
    }
    // No value means that the department does not exist, while an empty text means that it stands
    // at the top level. Tests depend on telling the two apart.
    std::optional<std::string> parent_of(const std::string& deptno) {
        Value row = db().first("SELECT parentno FROM orgdept WHERE orgid = ? AND deptno = ?", {kOrg, deptno}).row;
        if (row.is_absent()) return std::nullopt;
        return row["parentno"].as_text();
    }
    std::vector<std::string> links(int64_t vyid) {
        std::vector<std::string> numbers;
        for (const Value& row :
             db().exec("SELECT deptno FROM orgdeptuser WHERE orgid = ? AND vyid = ? ORDER BY deptno", {kOrg, vyid})
                 .records())
            numbers.push_back(row["deptno"].as_text());
        return numbers;
    }
    int64_t count(const std::string& table) {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + table).row["n"]);
    }

    // Members are destroyed in reverse order, so the node goes before the settings and the host it
    // was built from. Keep it last.
    test::FakeHost host_;
    std::optional<Settings> settings_;
    std::unique_ptr<Node> node_;
};

TEST_P(OrgDepartmentTreeTest, AddsNumberUnderTheParentAndStoreTheirFields) {
    Value reply = setdept(
        0, Value::of({{"deptname", "Board"}, {"deptfullname", "The board"}, {"orderid", "2.5"}, {"deptno", "777"}}));
    // The number "777" sent by the client is ignored, and the first top-level department becomes
    // "001".
    EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"deptno", "001"}}));
    Value row = db().first("SELECT * FROM orgdept WHERE orgid = ? AND deptno = '001'", {kOrg}).row;
    EXPECT_EQ(row["deptname"].as_text(), "Board");
    EXPECT_EQ(row["deptfullname"].as_text(), "The board");
    EXPECT_DOUBLE_EQ(numresult(row["orderid"]).as_float(), 2.5);
    EXPECT_EQ(numint(row["edittype"]), 0);
    EXPECT_TRUE(datestrtotime(row["createdate"].as_text()));
    EXPECT_EQ(add("Finance", "001"), "001001");
    EXPECT_EQ(add("Audit", "001001"), "001001001");
    // Asking for the next number reserves nothing. Both questions leave the table as it was, which
    // the count of 3 at the end confirms.
    EXPECT_EQ(run(sys_org_getnewdeptno, Value::of({{"parentno", "001"}})), Value("001002"));
    EXPECT_EQ(run(sys_org_getnewdeptno, Value::of({{"parentno", ""}})), Value("002"));
    // An empty parent is a valid question about the top level, but a missing one throws.
    EXPECT_THROW(run(sys_org_getnewdeptno, Value::record()), std::runtime_error) << "the parent is required";

    // One character more than the limit is the shortest name that must be refused.
    std::string too_long(size_t(client_text_limit(*settings_)) + 1, 'x');
    EXPECT_EQ(setdept(0, Value::of({{"deptname", too_long}})), text_too_long());
    EXPECT_EQ(run(sys_org_checkandcreatedept, Value::of({{"deptname", too_long}})), text_too_long());
    EXPECT_EQ(count("orgdept"), 3);
}

// Only the parent's children numbered under it count; a number in use anywhere is passed over.
TEST_P(OrgDepartmentTreeTest, NumberingIgnoresDepartmentsMovedInAndSkipsNumbersMovedAway) {
    add_row("001", "");
    add_row("002", "");
    add_row("002005", "001");  // moved in from "002": not one of "001"'s numbers
    add_row("001001", "001");
    add_row("001002", "002");  // moved away: still in use
    // Of the children of "001" just "001001" carries its prefix, so "001002" would be next. That
    // number is in use under "002" and is passed over, which gives "001003".
    EXPECT_EQ(run(sys_org_getnewdeptno, Value::of({{"parentno", "001"}})), Value("001003"));
    // The one child of "002" so far is numbered "001002" and does not count, so numbering starts
    // at "002001".
    EXPECT_EQ(add("Child of two", "002"), "002001");
    EXPECT_EQ(add("Next of two", "002"), "002002") << "\"002005\" hangs under \"001\" now";
}

TEST_P(OrgDepartmentTreeTest, AFullParentTakesNoMoreChildren) {
    add_row("001", "");
    add_row("001999", "001");
    // After 999 there is no three-digit number left. The refusal returns the "x" that was sent, as
    // no number was made.
    EXPECT_EQ(setdept(0, Value::of({{"deptname", "One more"}, {"parentno", "001"}, {"deptno", "x"}})),
              Value::of({{"result", -4}, {"status", false}, {"deptno", "x"}}));
    // This operation reports no error for a full parent. It returns the parent's number, so a
    // caller cannot take the result as proof of a new department.
    EXPECT_EQ(run(sys_org_checkandcreatedept, Value::of({{"deptname", "One more"}, {"parentno", "001"}})),
              Value("001"));
    EXPECT_THROW(run(sys_org_getnewdeptno, Value::of({{"parentno", "001"}})), std::runtime_error);
    EXPECT_EQ(count("orgdept"), 2);
    add_row("002998", "002");
    add_row("002999", "003");  // moved away from under "002", its number still in use
    // The highest number under "002" is 998, so 999 would be next. It is taken elsewhere, and
    // passing over it leads past the end of the range.
    EXPECT_EQ(setdept(0, Value::of({{"deptname", "Past the end"}, {"parentno", "002"}}))["result"], Value(-4));
}

TEST_P(OrgDepartmentTreeTest, DeleteMovesMembersToTheParentAndLeavesManagers) {
    add_row("001", "");
    add_row("001001", "001");
    add_row("002", "");
    ASSERT_TRUE(link_department_once(db(), kOrg, kMember, "001001").ok);
    // The member is in both the department and its parent. Moving him up must not leave him with
    // two links to "001".
    ASSERT_TRUE(link_department_once(db(), kOrg, kMember, "001").ok);  // held at the parent already
    ASSERT_TRUE(link_department_once(db(), kOrg, kManager, "001001").ok);
    ASSERT_TRUE(add_department_manager_once(db(), kOrg, "001001", kManager).ok);

    struct Case {
        std::string deptno;
        Value reply;
    };
    // The order of the cases matters: "001" is refused with -1 while "001001" still hangs below
    // it, and the last case removes that child. Deleting "001" can therefore succeed after the
    // loop.
    for (const Case& c : std::vector<Case>{
             {"001", Value::of({{"result", -1}, {"status", false}, {"deptno", "001"}})},
             {"003", Value::of({{"result", -2}, {"status", false}, {"deptno", "003"}})},
             {"", Value::of({{"result", -1}, {"status", false}, {"deptno", ""}})},
             {"001001", Value::of({{"result", 1}, {"status", true}, {"deptno", "001001"}})},
         }) {
        SCOPED_TRACE(c.deptno);
        EXPECT_EQ(setdept(2, Value::of({{"deptno", c.deptno}})), c.reply);
    }
    EXPECT_FALSE(parent_of("001001"));
    EXPECT_EQ(links(kMember), std::vector<std::string>{"001"});
    EXPECT_EQ(links(kManager), std::vector<std::string>{"001"});
    // The row that names the manager of "001001" stays although the department is gone. His
    // membership link moves to the parent like any other.
    EXPECT_EQ(count("orgdeptmanage"), 1);

    EXPECT_EQ(setdept(2, Value::of({{"deptno", "001"}}))["result"], Value(1));
    EXPECT_EQ(links(kMember), std::vector<std::string>{""}) << "top-level members stay in the organisation";
    // An unknown itype gives 0 with a false status and must not fall through to a delete.
    EXPECT_EQ(setdept(7, Value::of({{"deptno", "002"}})),
              Value::of({{"result", 0}, {"status", false}, {"deptno", "002"}}));
    // This checks that the department exists, not that it has a parent: the stored value is an
    // empty text.
    EXPECT_TRUE(parent_of("002"));
}

TEST_P(OrgDepartmentTreeTest, MovesKeepNumbersAndNeverCloseALoop) {
    add_row("001", "");
    add_row("002", "");
    add_row("002001", "002");
    add_row("002001001", "002001");
    EXPECT_EQ(run(sys_org_changedept, Value::of({{"deptno", "002001"}, {"parentno", "001"}})),
              Value::of({{"result", 1}, {"status", true}, {"deptno", "002001"}}));
    // The department now hangs under "001" and keeps the number "002001", and its own child
    // follows without being changed.
    EXPECT_EQ(parent_of("002001"), "001");
    EXPECT_EQ(parent_of("002001001"), "002001");

    struct Case {
        std::string deptno, parentno;
    };
    // The tree now runs from "001" to "002001" to "002001001". The cases try a department under
    // itself, under its child and under its grandchild, and both the move and the edit must refuse
    // them with -3.
    for (const Case& c :
         std::vector<Case>{{"001", "001"}, {"001", "002001"}, {"001", "002001001"}, {"002001", "002001001"}}) {
        SCOPED_TRACE(c.deptno + " under " + c.parentno);
        EXPECT_EQ(run(sys_org_changedept, Value::of({{"deptno", c.deptno}, {"parentno", c.parentno}})),
                  Value::of({{"result", -3}, {"status", false}, {"deptno", c.deptno}}));
        EXPECT_EQ(
            setdept(1, Value::of({{"deptno", c.deptno}, {"parentno", c.parentno}, {"deptname", "Loop"}}))["result"],
            Value(-3));
    }
    EXPECT_EQ(parent_of("001"), "");
    EXPECT_EQ(parent_of("002001"), "001");

    // Moving "001" under "002" closes no loop, because "002001" has left "002". The prefix of its
    // number would suggest otherwise, so the check has to follow the stored parents.
    Value edited =
        setdept(1, Value::of({{"deptno", "001"}, {"parentno", "002"}, {"deptname", "Renamed"}, {"orderid", 3}}));
    EXPECT_EQ(edited, Value::of({{"result", 1}, {"status", true}, {"deptno", "001"}}));
    Value row = db().first("SELECT * FROM orgdept WHERE orgid = ? AND deptno = '001'", {kOrg}).row;
    EXPECT_EQ(row["parentno"].as_text(), "002");
    EXPECT_EQ(row["deptname"].as_text(), "Renamed");
    EXPECT_EQ(numint(row["edittype"]), 1);
    EXPECT_TRUE(datestrtotime(row["editdate"].as_text()));
}

TEST_P(OrgDepartmentTreeTest, ReadsADepartmentByItsNumberReadAsANumber) {
    add_row("001", "");
    add_row("001002", "001");
    struct Case {
        Value deptid, parentno;
        std::string found;  // empty: none
        std::string parent;
    };
    // Numbers are compared by value, so "001", 1 and "1" all find "001", and 1002 finds "001002".
    // For the parent, an empty text, a missing value and 0 all stand for the top level. Zero,
    // words and fractions find nothing.
    for (const Case& c : std::vector<Case>{{"001", "", "001", ""},
                                           {1, Value(), "001", ""},
                                           {"1", 0, "001", ""},
                                           {1002, "001", "001002", "001"},
                                           {"001002", 1, "001002", "001"},
                                           {1002.0, "1", "001002", "001"},
                                           {2, "", "", ""},
                                           {0, "", "", ""},
                                           {"abc", "", "", ""},
                                           {1.5, "", "", ""}}) {
        SCOPED_TRACE(json_write(c.deptid));
        Value reply = run(sys_org_getdept, Value::of({{"deptid", c.deptid}, {"parentno", c.parentno}}));
        if (c.found.empty()) {
            EXPECT_EQ(reply, Value::of({{"result", -1}, {"status", false}}));
            continue;
        }
        EXPECT_EQ(reply["result"], Value(0));
        EXPECT_EQ(reply["status"], Value(true));
        EXPECT_EQ(reply["orginfo"]["deptno"].as_text(), c.found);
        EXPECT_EQ(numint(reply["orginfo"]["orgid"]), kOrg);
        EXPECT_EQ(reply["parentinfo"]["deptno"].as_text(), c.parent);
        // A top-level department has no parent to describe, so that part of the reply is absent.
        EXPECT_EQ(reply["parentinfo"].is_present(), !c.parent.empty());
    }
    // Department 1 exists in kOrg, so finding it here would mean that the organisation was not
    // part of the search.
    EXPECT_EQ(run(sys_org_getdept, Value::of({{"orgid", kOrg + 1}, {"deptid", 1}}))["result"], Value(-1));
}

// Members of usertype 2 and strangers write nothing; the creator, managers and internal callers do.
TEST_P(OrgDepartmentTreeTest, OnlyManagersWriteTheTree) {
    add_row("001", "");
    add_row("002", "");
    for (int64_t outsider : {kMember, kStranger}) {
        SCOPED_TRACE(outsider);
        // The same fields serve all three actions: adding uses the name and the parent, while
        // editing and deleting use the number.
        for (int64_t itype : {0, 1, 2})
            EXPECT_EQ(setdept(itype, Value::of({{"deptno", "002"}, {"parentno", "001"}, {"deptname", "X"}}), outsider),
                      permission_denied());
        EXPECT_EQ(run(sys_org_changedept, Value::of({{"deptno", "002"}, {"parentno", "001"}}), outsider),
                  permission_denied());
        EXPECT_EQ(run(sys_org_checkandcreatedept, Value::of({{"deptname", "X"}}), outsider), permission_denied());
    }
    EXPECT_EQ(count("orgdept"), 2);
    // An edit or a move that got through would have put "002" under "001", so the empty parent
    // shows that neither did.
    EXPECT_EQ(parent_of("002"), "");
    EXPECT_EQ(run(sys_org_checkandcreatedept, Value::of({{"deptname", "By the creator"}}), kCreator), Value("003"));
    // The manager's id arrives as text here and must be recognised just like the number.
    EXPECT_EQ(run(sys_org_changedept, Value::of({{"deptno", "002"}, {"parentno", "001"}}),
                  std::to_string(kManager))["result"],
              Value(1));
    // "002" has just moved under "001", so the top level holds "001" and "003", and the next
    // number is "004".
    EXPECT_EQ(run(sys_org_getnewdeptno, Value::of({{"parentno", ""}}), kStranger), Value("004")) << "reads are open";
}

INSTANTIATE_TEST_SUITE_P(OrgDepartmentTree, OrgDepartmentTreeTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy
