/*
 * Checks, on each test database, that asking for a department by name under a parent gives back
 * its existing number or writes a row with the next one. Numbers are text paths that add three
 * digits to the parent's number at each level. Most departments are made through the real
 * function, while add_row plants rows directly for trees that function would not build itself. The
 * last test reaches the same logic through the operation's Call, with the request data as the
 * client would name it.
 */
#include "org/departments.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/fake_host.h"
#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "org/schema.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy {
namespace {

constexpr int64_t kOrg = 800227;

class DepartmentsTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), org_tables());
    }
    // A missing number is recorded as a failure and comes back as "", so the test goes on and the
    // caller's own comparison fails as well.
    std::string make(const std::string& name, const std::string& parent = "", int64_t orgid = kOrg) {
        std::optional<std::string> number = check_and_create_department(db(), orgid, name, parent);
        EXPECT_TRUE(number.has_value()) << name << " under '" << parent << "'";
        return number.value_or("");
    }
    // Takes the number before the parent, while the INSERT binds the parent first.
    void add_row(const std::string& deptno, const std::string& parent, const std::string& name) {
        ASSERT_TRUE(db().exec("INSERT INTO orgdept (orgid, parentno, deptno, deptname) VALUES (?, ?, ?, ?)",
                              {kOrg, parent, deptno, name})
                        .ok);
    }
    // Counts over all organisations, so a test has to count before it makes the same name in a
    // second one.
    int64_t departments(const std::string& name) {
        return numint(db().first("SELECT COUNT(*) AS n FROM orgdept WHERE deptname = ?", {name}).row["n"]);
    }
};

TEST_P(DepartmentsTest, NumbersSpellThePathAndANameIsFoundAgain) {
    EXPECT_EQ(make("Board"), "001");
    // Uses up 002 to 009, so that the next number shows the padding with two digits: 010.
    for (int i = 2; i <= 9; ++i) make("Team " + std::to_string(i));
    EXPECT_EQ(make("Tenth"), "010");
    EXPECT_EQ(make("Finance", "001"), "001001");
    EXPECT_EQ(make("Audit", "001001"), "001001001");
    EXPECT_EQ(make("Board"), "001") << "found, not made again";
    EXPECT_EQ(make("Finance", "001"), "001001");
    EXPECT_EQ(departments("Board"), 1);
    EXPECT_EQ(make("Finance", "010"), "010001") << "the same name under another parent is another department";
    EXPECT_EQ(make("Board", "", kOrg + 1), "001") << "each organisation numbers its own tree";
    Value row = db().first("SELECT * FROM orgdept WHERE orgid = ? AND deptno = ?", {kOrg, "001001001"}).row;
    EXPECT_EQ(row["parentno"].as_text(), "001001");
    EXPECT_EQ(row["deptname"].as_text(), "Audit");
    EXPECT_EQ(numint(row["edittype"]), 0);
    EXPECT_FALSE(row["createdate"].as_text().empty());
}

TEST_P(DepartmentsTest, NamesMatchExactly) {
    EXPECT_EQ(make("Sales"), "001");
    // A database collation that ignores case or trailing blanks would find 001 for this name and
    // the next.
    EXPECT_EQ(make("sales"), "002");
    EXPECT_EQ(make("Sales "), "003");
    EXPECT_EQ(make("Sales"), "001");
}

TEST_P(DepartmentsTest, NextNumberSkipsNumbersInUse) {
    add_row("001", "", "One");
    add_row("001001", "001", "Kept");
    add_row("001002", "002", "Moved away");  // a move keeps the number
    add_row("002", "", "Two");
    add_row("002001", "002", "Child of two");
    // 001002 is taken although its row now lies under 002. Looking only at the children of 001
    // would see 001001 and offer 001002 again.
    EXPECT_EQ(make("New", "001"), "001003");
    EXPECT_EQ(make("Newer", "002"), "002002");
}

TEST_P(DepartmentsTest, AParentWithEveryNumberUsedTakesNoMore) {
    add_row("001", "", "Full");
    // Only 999 is planted. The parent still counts as full, because the next number follows the
    // highest one and gaps below it are not filled.
    add_row("001999", "001", "Last");
    EXPECT_FALSE(check_and_create_department(db(), kOrg, "One more", "001").has_value());
    EXPECT_EQ(departments("One more"), 0);
    EXPECT_EQ(make("Last", "001"), "001999") << "an existing name is still found";
}

TEST_P(DepartmentsTest, CallersAtTheSameMomentFindOrMakeOneDepartment) {
    std::mutex lock;
    std::set<std::string> same, distinct;
    std::vector<std::thread> callers;
    for (int i = 0; i < 12; ++i)
        callers.emplace_back([&, i] {
            std::optional<std::string> shared = check_and_create_department(db(), kOrg, "Shared", "");
            std::optional<std::string> own = check_and_create_department(db(), kOrg, "Own " + std::to_string(i), "");
            // Guards just the two sets; the department calls above run without it, so they really
            // overlap.
            std::lock_guard<std::mutex> hold(lock);
            // A failed call adds "none", which makes a second entry beside a real number. If all
            // of them failed, the row count below would show it.
            same.insert(shared.value_or("none"));
            distinct.insert(own.value_or("none"));
        });
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(same.size(), 1u);
    EXPECT_EQ(distinct.size(), 12u);
    EXPECT_FALSE(distinct.contains("none"));
    EXPECT_FALSE(distinct.contains(*same.begin()));
    EXPECT_EQ(departments("Shared"), 1);
}

TEST_P(DepartmentsTest, TheOperationGivesTheNumberAsBareText) {
    SettingsLoad load = load_settings(std::nullopt, testing::TempDir());
    ASSERT_TRUE(load.ok()) << load.error;
    test::FakeHost host;
    Node node{*load.settings, host, db()};
    auto run = [&](Value data) {
        Call call{node, Road::Internal, "org", "sys_org_checkandcreatedept", std::move(data), nullptr, nullptr, nullptr};
        return sys_org_checkandcreatedept(call);
    };
    EXPECT_EQ(run(Value::of({{"orgid", kOrg}, {"deptname", "Board"}})), Value("001"));
    // The organisation as text and an empty parent lead to the same top-level department.
    EXPECT_EQ(run(Value::of({{"orgid", std::to_string(kOrg)}, {"deptname", "Board"}, {"parentno", ""}})), Value("001"));
    EXPECT_EQ(run(Value::of({{"orgid", kOrg}, {"deptname", "Finance"}, {"parentno", "001"}})), Value("001001"));
    add_row("001999", "001", "Last");
    // The function itself gives no number for a full parent; the operation then answers with the
    // parentno it was sent.
    EXPECT_EQ(run(Value::of({{"orgid", kOrg}, {"deptname", "Full"}, {"parentno", "001"}})), Value("001"))
        << "a full parent answers its own number";
}

INSTANTIATE_TEST_SUITE_P(Departments, DepartmentsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
