/*
 * Covers turning a report template into SQL with bound parameters, and the operations that store,
 * list, read and run reports. The database tests store a query with add_report and run it with
 * exec_report, which answers with rows, the parsed node and the report's own row. Refusals take
 * two forms, a reply with result 0 or a std::runtime_error, and the tests tell them apart. After
 * refused queries they count rows, write again and look for leftover locks or files, to show that
 * nothing was changed.
 */
#include "core/modules/report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/id_template.h"
#include "core/lib/json.h"
#include "core/modules/module_fixture.h"

namespace vy {
namespace {

// Quotes that hold nothing but %s are removed with it, since a ? inside quotes would be plain text
// and not a parameter. Inside a longer literal, a comment or backticks, %s is left alone and not
// counted.
TEST(ReportTemplate, PlacesAParameterForEachIdPlaceholder) {
    struct Case {
        const char* tmpl;
        const char* sql;
        size_t placeholders;
    };
    // The count equals the number of ? produced, which is how many values have to be bound. In
    // 'it''s %s' the doubled quote does not end the literal, so the count stays 0; an unterminated
    // literal reaches to the end of the text.
    const std::vector<Case> cases = {
        {"SELECT 1", "SELECT 1", 0},
        {"SELECT * FROM t WHERE id = %s", "SELECT * FROM t WHERE id = ?", 1},
        {"SELECT * FROM t WHERE sid = '%s'", "SELECT * FROM t WHERE sid = ?", 1},
        {"SELECT * FROM t WHERE sid = \"%s\" OR b = %s", "SELECT * FROM t WHERE sid = ? OR b = ?", 2},
        {"SELECT '100%s' AS a, 'it''s %s' AS b", "SELECT '100%s' AS a, 'it''s %s' AS b", 0},
        {"SELECT a -- %s\nFROM t /* %s */ WHERE x = %s", "SELECT a -- %s\nFROM t /* %s */ WHERE x = ?", 1},
        {"SELECT `%s` FROM t", "SELECT `%s` FROM t", 0},
        {"SELECT 'unterminated %s", "SELECT 'unterminated %s", 0},
    };
    for (const Case& c : cases) {
        IdTemplateStatement statement = statement_from_id_template(c.tmpl);
        EXPECT_EQ(statement.sql, c.sql) << c.tmpl;
        EXPECT_EQ(statement.placeholders, c.placeholders) << c.tmpl;
    }
}

constexpr int64_t kUser = 12;

class ReportTest : public ModuleTest {
protected:
    // The base SetUp must run first, because it prepares the database that the table and row below
    // go into.
    void SetUp() override {
        ModuleTest::SetUp();
        // The storing user's name comes from the accounts' table; a minimal one serves here.
        ensure_tables(db(), {{"userreg", {{"vyid", ColumnType::Integer}, {"svyname", ColumnType::Text}}, {}}});
        db().exec("INSERT INTO userreg (vyid, svyname) VALUES (?, ?)", {kAdmin, "Admin"});
    }

    // Storing does not check the query or the node, so tests can store text that fails only when
    // run. The default node is valid JSON because running a report parses it.
    Value add_report(const std::string& funname, const std::string& sql, const std::string& node = "{\"cols\":1}") {
        Value reply = as_admin("report_set", Value::of({{"rptfunname", funname}, {"rpttitle", "T " + funname},
                                                       {"rptsql", sql}, {"rptnode", node}, {"rpttype", 2}}));
        EXPECT_EQ(reply["result"], Value(1)) << funname;
        return reply;
    }
    // Runs as the administrator, since report_exec refuses ordinary users.
    Value exec_report(const Value& data) { return as_admin("report_exec", data); }
};

TEST_P(ReportTest, SetIsForAdministratorsAndKeepsCreationOnEdit) {
    Value refused = as_user(kUser, "report_set", Value::of({{"rptfunname", "f"}, {"rptsql", "SELECT 1"}}));
    // Unlike setparameter, which answers -403, this refusal is result 0.
    EXPECT_EQ(refused["result"], Value(0));
    EXPECT_EQ(refused["status"], Value(false));
    EXPECT_EQ(count_rows("vyreport"), 0);

    Value added = add_report("f", "SELECT 1");
    std::string rptid = added["rptid"].as_text();
    EXPECT_EQ(added["edittype"], Value(0));
    EXPECT_EQ(added["status"], Value(true));
    // Moves the creation date into the past, so that an edit within the same second cannot hide a
    // rewritten createdate.
    db().exec("UPDATE vyreport SET createdate = ? WHERE rptid = ?", {"2024-01-01 00:00:00", rptid});

    // The vyid 55 sent here must not reach the row, which still holds the administrator's id
    // afterwards.
    Value edited = as_admin("report_set", Value::of({{"edittype", 1}, {"rptid", rptid}, {"rpttitle", "new"},
                                                     {"rptsql", "SELECT 2"}, {"vyid", 55}}));
    EXPECT_EQ(edited["result"], Value(1));
    EXPECT_EQ(edited["rptid"], Value(rptid));
    Value row = as_user(kUser, "report_get", Value::of({{"rptid", rptid}}))["rptinfo"];
    EXPECT_EQ(row["createdate"], Value("2024-01-01 00:00:00"));
    EXPECT_EQ(numint(row["status"]), 1);
    EXPECT_EQ(numint(row["vyid"]), kAdmin);
    EXPECT_EQ(row["rpttitle"], Value("new"));
    // A date and time such as 2024-01-01 00:00:00 has 19 characters.
    EXPECT_EQ(row["editdate"].as_text().size(), 19u);

    EXPECT_EQ(as_admin("report_set", Value::of({{"edittype", 2}, {"rptid", rptid}}))["result"], Value(1));
    // The row is already gone, so a second delete reports 0 instead of succeeding again.
    EXPECT_EQ(as_admin("report_set", Value::of({{"edittype", 2}, {"rptid", rptid}}))["result"], Value(0));
    EXPECT_THROW(as_admin("report_set", Value::of({{"edittype", 3}, {"rptid", rptid}})), std::runtime_error)
        << "an unknown edittype returns nothing";
}

TEST_P(ReportTest, ListsPagesNewestFirstWithTheirCount) {
    // Dates run from January 1 for f0 to January 21 for f20, because reports stored within the
    // same second would have no certain order.
    for (int i = 0; i < 21; ++i) {
        std::string rptid = add_report("f" + std::to_string(i), "SELECT 1")["rptid"].as_text();
        // 19 characters and the terminating null; the day stays within two digits, as i + 1 is at
        // most 21.
        char when[20];
        std::snprintf(when, sizeof when, "2024-01-%02d 00:00:00", i + 1);
        db().exec("UPDATE vyreport SET createdate = ? WHERE rptid = ?", {when, rptid});
    }
    Value first = as_user(kUser, "report_getlist", Value::of({{"page", 0}, {"pagesize", 10}}));
    // The total counts pages, not rows: 21 reports at 10 a page make 3. Pages are numbered from 0,
    // but the rows within a page from 1.
    EXPECT_EQ(first["total"], Value(3));
    EXPECT_EQ(first["page"], Value(0));
    EXPECT_EQ(first["pagesize"], Value(10));
    ASSERT_EQ(first["rptlist"].seq_len(), 10u);
    EXPECT_EQ(first["rptlist"][1]["rptfunname"], Value("f20"));
    EXPECT_EQ(first["rptlist"][1]["svyname"], Value("Admin"));
    EXPECT_EQ(first["rptlist"][1]["rpttitle"], Value("T f20"));
    EXPECT_EQ(numint(first["rptlist"][1]["vyid"]), kAdmin);

    // Page and size may come as text. Page 2 skips 20 reports and leaves only the oldest, f0.
    Value last = as_user(kUser, "report_getlist", Value::of({{"page", "2"}, {"pagesize", "10"}}));
    ASSERT_EQ(last["rptlist"].seq_len(), 1u);
    EXPECT_EQ(last["rptlist"][1]["rptfunname"], Value("f0"));

    struct Case {
        const char* name;
        Value data;
        int64_t total;
    };
    // A page outside the range still tells the true number of pages. A size of zero, below zero or
    // absent gives a total of 0, as no page count can be derived from it.
    const std::vector<Case> empty_pages = {
        {"past the end", Value::of({{"page", 3}, {"pagesize", 10}}), 3},
        {"negative page", Value::of({{"page", -1}, {"pagesize", 10}}), 3},
        {"page size 0", Value::of({{"page", 0}, {"pagesize", 0}}), 0},
        {"negative page size", Value::of({{"page", 0}, {"pagesize", -5}}), 0},
        {"no page size", Value::record(), 0},
    };
    for (const Case& c : empty_pages) {
        Value reply = as_user(kUser, "report_getlist", c.data);
        // Compares the JSON text, because clients must receive an empty array and not an object or
        // null.
        EXPECT_EQ(json_write(reply["rptlist"]), "[]") << c.name;
        EXPECT_EQ(reply["total"], Value(c.total)) << c.name;
    }
}

TEST_P(ReportTest, GetAnswersTheRowOrNone) {
    std::string rptid = add_report("f", "SELECT 1")["rptid"].as_text();
    Value found = as_user(kUser, "report_get", Value::of({{"rptid", rptid}}));
    EXPECT_EQ(found["rptstatus"], Value(true));
    EXPECT_EQ(found["rptinfo"]["svyname"], Value("Admin"));
    EXPECT_EQ(found["rptinfo"]["rptsql"], Value("SELECT 1"));

    Value missing = as_user(kUser, "report_get", Value::of({{"rptid", "nosuch"}}));
    // The status is true even when no report was found; only the absence of rptinfo tells the two
    // cases apart.
    EXPECT_EQ(missing["rptstatus"], Value(true));
    EXPECT_FALSE(missing.has("rptinfo"));
}

TEST_P(ReportTest, ExecRunsTheStoredReadQuery) {
    Value added = add_report("counters", "SELECT paramname, paramvalue FROM sys_parameter ORDER BY paramname");
    // Shares its name with the first report, so that running by id and by name can both be seen to
    // choose the first one.
    add_report("counters", "SELECT 1 AS two");
    Value by_id = exec_report(Value::of({{"rptid", added["rptid"]}}));
    // One row for each seeded counter, sorted by name, which puts maxorgid first.
    ASSERT_EQ(by_id["rptlist"].seq_len(), 3u);
    EXPECT_EQ(by_id["rptlist"][1]["paramname"], Value("maxorgid"));
    // Stored as JSON text but returned as a parsed record.
    EXPECT_EQ(by_id["rptnode"], Value::of({{"cols", 1}}));
    EXPECT_EQ(by_id["rptinfo"]["rptid"], added["rptid"]);

    Value by_name = exec_report(Value::of({{"rptfunname", "counters"}}));
    EXPECT_EQ(by_name["rptinfo"]["rptid"], added["rptid"]) << "the first report of that name";

    add_report("none", "SELECT paramname FROM sys_parameter WHERE paramname = 'nosuch'");
    EXPECT_EQ(json_write(exec_report(Value::of({{"rptfunname", "none"}}))["rptlist"]), "[]");
}

TEST_P(ReportTest, ExecBindsTheIdInTheTemplate) {
    add_report("one", "SELECT paramvalue FROM sys_parameter WHERE paramname = '%s'");
    Value reply = exec_report(Value::of({{"rptfunname", "one"}, {"id", "maxorgid"}}));
    ASSERT_EQ(reply["rptlist"].seq_len(), 1u);
    EXPECT_EQ(reply["rptlist"][1]["paramvalue"], Value("100000"));

    // The id is bound as one value and compared whole with paramname, so no row matches. Pasted
    // into the text, it would make the condition true for the three rows.
    Value injected = exec_report(Value::of({{"rptfunname", "one"}, {"id", "x' OR '1'='1"}}));
    EXPECT_EQ(injected["rptlist"], Value::record());
}

TEST_P(ReportTest, ExecRefusesAnythingButOneReadStatement) {
    // The database name keeps runs on different databases from sharing one output file.
    std::string outfile = testing::TempDir() + "vynode-report-" + test_db_.options.database + ".txt";
    const std::vector<std::string> statements = {
        "SELECT paramname FROM sys_parameter INTO OUTFILE '" + outfile + "'",
        "UPDATE sys_parameter SET paramvalue = '0'",
        "DELETE FROM sys_parameter",
        "SELECT 1; DELETE FROM sys_parameter",
        "DROP TABLE sys_parameter",
        "CREATE TABLE stolen (a INTEGER)",
        "INSERT INTO sys_parameter (sid, paramname) VALUES ('s', 'n')",
    };
    for (const std::string& sql : statements) {
        add_report("bad", sql);
        EXPECT_THROW(exec_report(Value::of({{"rptfunname", "bad"}})), std::runtime_error) << sql;
        // Running by name takes the first report stored under it, so without this delete the later
        // rounds would run the first statement again.
        db().exec("DELETE FROM vyreport");
    }
    EXPECT_EQ(count_rows("sys_parameter"), 3);
    EXPECT_EQ(db().first("SELECT paramvalue FROM sys_parameter WHERE paramname = 'maxvyid'").row["paramvalue"],
              Value("10000"));
    // This query must fail, since a table named stolen would exist only if the CREATE TABLE report
    // had run.
    EXPECT_FALSE(db().exec("SELECT COUNT(*) FROM stolen").ok);
    EXPECT_FALSE(std::filesystem::exists(outfile));
}

// A report may not leave its connection, or the database, changed for later requests.
TEST_P(ReportTest, ExecRefusesTextThatChangesStateAndLaterWritesAllSucceed) {
    // The last ones are plain reads on SQLite, which has no such statements or comments.
    std::vector<std::string> refused = {
        "PRAGMA query_only = 1",
        "PRAGMA locking_mode = EXCLUSIVE",
        "ATTACH DATABASE 'other.db' AS other",
        "BEGIN",
        "WITH t AS (SELECT 1 AS one) DELETE FROM sys_parameter",
        "SELECT 1 AS one; SELECT 2 AS two",
        "LOCK TABLES sys_parameter WRITE",
        "SELECT GET_LOCK('report-lock', 10) AS l",
        "SELECT @v := 1 AS v",
        "SELECT 1 INTO @v",
        "SELECT paramname FROM sys_parameter FOR UPDATE",
        "SELECT paramname FROM sys_parameter LOCK IN SHARE MODE",
    };
    if (db().is_mysql()) {
        refused.push_back("SELECT 1 AS one /*!50000 , GET_LOCK('report-lock', 10) */");
        refused.push_back("SELECT 'a\\' AS a, GET_LOCK('report-lock', 10) AS l -- '");
        refused.push_back("SELECT 1 --1, GET_LOCK('report-lock', 10) AS l\n");
    }
    for (const std::string& sql : refused) {
        add_report("bad", sql);
        for (int run = 0; run < 3; ++run)  // more than one pooled connection sees it
            EXPECT_THROW(exec_report(Value::of({{"rptfunname", "bad"}})), std::runtime_error) << sql;
        db().exec("DELETE FROM vyreport");
    }
    // Many writes in a row are likely to meet the pooled connections used above; one left
    // read-only or a table left locked would make a write fail. Each i differs from the value
    // before it, so the count is 1 even where only changed rows are counted.
    for (int i = 0; i < 60; ++i) {
        DbResult written = db().exec("UPDATE sys_parameter SET paramvalue = ? WHERE paramname = 'maxvyid'", {i});
        EXPECT_TRUE(written.ok && written.count == 1) << i << ": " << written.error;
    }
    if (db().is_mysql()) {
        // GET_LOCK holds its lock until the session releases it or ends, so a free lock shows that
        // no refused report left it held.
        EXPECT_EQ(numint(db().first("SELECT IS_FREE_LOCK('report-lock') AS f").row["f"]), 1);
    }

    // Guards against refusing too much: a query may begin with WITH, call the function replace,
    // which shares its name with a writing statement, or end in one semicolon.
    const std::vector<std::string> reads = {
        "WITH t AS (SELECT 1 AS one) SELECT one FROM t",
        "SELECT replace('ab', 'a', 'c') AS one",
        "SELECT paramname AS one FROM sys_parameter WHERE paramname = 'maxvyid';",
    };
    for (const std::string& sql : reads) {
        add_report("good", sql);
        EXPECT_EQ(exec_report(Value::of({{"rptfunname", "good"}}))["rptlist"].seq_len(), 1u) << sql;
        db().exec("DELETE FROM vyreport");
    }
}

TEST_P(ReportTest, ExecRefusalsAndFailures) {
    add_report("f", "SELECT 1 AS one");
    add_report("badnode", "SELECT 1 AS one", "not json");
    add_report("nonode", "SELECT 1 AS one", "");
    add_report("failing", "SELECT nosuchcolumn FROM sys_parameter");

    Value refused = Value::of({{"result", 0}, {"status", false}, {"cmd", "fun"}, {"op", "report_exec"}});
    // Report f runs without trouble for an administrator, so the refusal comes from the user
    // alone. Empty id and name get the same reply.
    EXPECT_EQ(as_user(kUser, "report_exec", Value::of({{"rptfunname", "f"}})), refused);
    EXPECT_EQ(exec_report(Value::of({{"rptid", ""}, {"rptfunname", ""}})), refused);
    // Four different causes end in the same exception: no such report, a node that is not JSON, an
    // empty node, and a query the database rejects. The two node cases throw although their SQL is
    // valid.
    for (const char* name : {"nosuch", "badnode", "nonode", "failing"})
        EXPECT_THROW(exec_report(Value::of({{"rptfunname", name}})), std::runtime_error) << name;
    EXPECT_THROW(exec_report(Value::of({{"rptid", "nosuch"}})), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Report, ReportTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
