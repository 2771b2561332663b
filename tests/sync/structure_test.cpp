// Structure dump and comparison: the comparison from fixture files, the file names it reads,
// and the dump of a MariaDB schema, for administrators only.
#include "sync/structure.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/value_printer.h"
#include "sync/catalogue.h"
#include "sync/schema_tools_fixture.h"

namespace vy::test {
namespace {

// Tests structure comparison and dumping at two levels. Plain tests call the name parsers, the
// default reader and compare_structures directly, the last on decoded fixture JSON; the fixture
// classes go through the dispatch table as an administrator or as another user. The dispatched
// operations work on files in the database folder: a dump writes sqlfile.txt, and a comparison
// reads two named files and writes sqlfile_result.txt. The tests therefore check the files as well
// as the reply, and a refused call must leave no file behind or the old one untouched.
Value decoded(const std::string& text) { return json_read(text).value; }

// Table records use lower-case keys and column records upper-case ones, and the comparison with
// the real result is exact, so the spelling of each key matters here.
Value missing_table(const char* name) { return Value::of({{"table_name", name}, {"table_info", "缺少表"}}); }
Value missing_column(const char* name) { return Value::of({{"COLUMN_NAME", name}, {"COLUMN_INFO", "缺少字段"}}); }
// Every part of the message ends with the mark "、", the last one too: a column differing in
// default and in nullability gives "默认值不同、是否为空、".
Value differing_column(const char* name, const char* parts) {
    return Value::of({{"COLUMN_NAME", name}, {"DFFMSG", parts}, {"COLUMN_INFO", "字段信息不符"}});
}
Value column_differences(const char* name, Value columns) {
    return Value::of({{"table_name", name}, {"column", std::move(columns)}, {"table_info", "字段差异"}});
}

// The expected lists fix the order of tables and columns as well as their content.
TEST(StructureComparison, FindsWhatThePurposeLacksByLogType) {
    Value source = decoded(sync_fixture("structure_source.json"));
    Value purpose = decoded(sync_fixture("structure_purpose.json"));
    struct Case {
        int64_t logtype;
        Value expected;
    };
    // A higher logtype reports less. Level 0 gives missing tables, missing columns and differing
    // columns. Level 1 drops the differing columns, so "retyped", whose sole entry was one,
    // disappears and "orgtype" keeps just "orderid". Level 2 leaves the missing table "news"
    // alone.
    const Case cases[] = {
        {0, Value::list({column_differences("orgtype", Value::list({differing_column("orgtypename", "默认值不同、是否为空、"),
                                                                    missing_column("orderid")})),
                         missing_table("news"),
                         column_differences("retyped", Value::list({differing_column("amount", "类型或长度不同、")}))})},
        {1, Value::list({column_differences("orgtype", Value::list({missing_column("orderid")})), missing_table("news")})},
        {2, Value::list({missing_table("news")})},
    };
    for (const Case& c : cases) EXPECT_EQ(compare_structures(source, purpose, c.logtype), c.expected) << c.logtype;
}

// Runs at logtype 0, the level that reports most, and expects an empty list rather than an absent
// value.
TEST(StructureComparison, IdenticalStructuresDifferInNothing) {
    Value source = decoded(sync_fixture("structure_source.json"));
    EXPECT_EQ(compare_structures(source, source, 0), Value::list());
}

TEST(StructureTableList, AcceptsOnlyQuotedNames) {
    EXPECT_EQ(parse_table_list("('orgtype','news')"), (std::vector<std::string>{"orgtype", "news"}));
    EXPECT_EQ(parse_table_list("('a_1')"), (std::vector<std::string>{"a_1"}));
    // Only the tight form of an SQL list passes. The refused texts cover SQL after or between the
    // brackets, an empty list or name, a space after the comma or inside a name, a missing
    // bracket, double quotes, a backtick and a stray quote.
    for (const char* text : {"('x') OR 1=1", "('x') OR ('1'='1')", "()", "('')", "('a', 'b')", "('a b')", "'a'",
                             "('a'", "(\"a\")", "('a`b')", "('a'')"})
        EXPECT_FALSE(parse_table_list(text)) << text;
}

TEST(StructureFileName, KeepsTheFileNameOnly) {
    // Folders are dropped, not refused: whatever path comes in, its last part is what remains to
    // be looked up in the database folder.
    EXPECT_EQ(structure_file_name("../database/source.txt"), "source.txt");
    EXPECT_EQ(structure_file_name("../../x/source.txt"), "source.txt");
    EXPECT_EQ(structure_file_name("/etc/passwd"), "passwd");
    // Refused are texts whose last part is empty, "." or "..", and a name with a NUL byte. The
    // length 3 is given explicitly because the string would otherwise end at the NUL and become
    // the acceptable name "a".
    for (const std::string& text : {std::string(""), std::string("."), std::string(".."), std::string("a/.."),
                                   std::string("dir/"), std::string("a\0b", 3)})
        EXPECT_FALSE(structure_file_name(text)) << text;
}

TEST(CatalogueDefault, ReadsMariaDbFormsIntoOne) {
    // A bare NULL means that the column has no default, while the quoted 'NULL' further down is a
    // default whose text is NULL.
    EXPECT_FALSE(catalogue_default("NULL").is_present());
    EXPECT_FALSE(catalogue_default(Value()).is_present());
    // The outer quotes go and a doubled quote inside becomes one, so 'it''s' reads as it's; the
    // quoted empty string stays a present, empty default.
    EXPECT_EQ(catalogue_default("'it''s'"), Value("it's"));
    EXPECT_EQ(catalogue_default("''"), Value(""));
    EXPECT_EQ(catalogue_default("'NULL'"), Value("NULL"));
    EXPECT_EQ(catalogue_default("current_timestamp()"), Value("CURRENT_TIMESTAMP"));
    EXPECT_EQ(catalogue_default("0"), Value("0"));
}

class StructureCheckTest : public SchemaToolsTest {};

TEST_P(StructureCheckTest, WritesTheDifferenceFile) {
    put_file("source.txt", sync_fixture("structure_source.json"));
    put_file("purpose.txt", sync_fixture("structure_purpose.json"));
    // Neither path leads to the files as written: both are cut to their file names and found in
    // the database folder. The numbers arrive as text, and logtype "2" limits the result to the
    // missing table.
    Value reply = as_admin("dbsql_checkstructurefromfile",
                           Value::of({{"source", "../database/source.txt"}, {"purpose", "../../x/purpose.txt"},
                                      {"logtype", "2"}, {"isshow", "1"}}));
    EXPECT_EQ(reply["result"], Value(1));
    EXPECT_EQ(reply["status"], Value(true));
    EXPECT_EQ(reply["finddb"], Value::list({missing_table("news")}));
    EXPECT_EQ(read_json("sqlfile_result.txt"), Value::list({missing_table("news")}));

    // Without isshow the reply carries no finddb, but the result file is still written. Comparing
    // a file with itself must replace the list left by the first call with an empty one.
    reply = as_admin("dbsql_checkstructurefromfile", Value::of({{"source", "source.txt"}, {"purpose", "source.txt"}}));
    EXPECT_EQ(reply["result"], Value(1));
    EXPECT_FALSE(reply.has("finddb"));
    EXPECT_EQ(read_json("sqlfile_result.txt"), Value::list());
}

TEST_P(StructureCheckTest, AnswersCodesForMissingNamesAndEmptyFiles) {
    put_file("source.txt", sync_fixture("structure_source.json"));
    struct Case {
        std::string source_text, purpose_text;
        Value source, purpose;
        int64_t result;
    };
    // The code tells which input failed: -1 for a name that is empty, absent or unusable such as
    // "..", -2 for a source file whose JSON holds nothing, -3 for such a purpose file. In the last
    // two groups the other file is a good one, so that it cannot cause the answer.
    const Case cases[] = {
        {"", "", "", "purpose.txt", -1},
        {"", "", "source.txt", Value(), -1},
        {"", "", "source.txt", "..", -1},
        {"null", "", "s.txt", "source.txt", -2},
        {"\"\"", "", "s.txt", "source.txt", -2},
        {"[]", "", "s.txt", "source.txt", -2},
        {"", "null", "source.txt", "p.txt", -3},
        {"", "[]", "source.txt", "p.txt", -3},
    };
    for (const Case& c : cases) {
        // An empty text here means that the case writes no file, not that it writes an empty one.
        if (!c.source_text.empty()) put_file("s.txt", c.source_text);
        if (!c.purpose_text.empty()) put_file("p.txt", c.purpose_text);
        Value reply = as_admin("dbsql_checkstructurefromfile", Value::of({{"source", c.source}, {"purpose", c.purpose}}));
        EXPECT_EQ(reply["result"], Value(c.result)) << c.source.as_text() << " " << c.purpose.as_text();
        EXPECT_EQ(reply["status"], Value(false));
    }
    // read_json gives an absent value for a missing file, so this shows that none of the cases got
    // as far as writing a result.
    EXPECT_FALSE(read_json("sqlfile_result.txt").is_present());
}

TEST_P(StructureCheckTest, UnreadableFilesAnswerTheErrorReply) {
    put_file("source.txt", sync_fixture("structure_source.json"));
    put_file("broken.txt", "[{");
    // A file that is missing and one with unfinished JSON both end in an exception out of the
    // dispatch call, unlike the empty contents above, which get a result code.
    EXPECT_ANY_THROW(as_admin("dbsql_checkstructurefromfile", Value::of({{"source", "none.txt"}, {"purpose", "source.txt"}})));
    EXPECT_ANY_THROW(as_admin("dbsql_checkstructurefromfile", Value::of({{"source", "source.txt"}, {"purpose", "broken.txt"}})));
    EXPECT_FALSE(read_json("sqlfile_result.txt").is_present());
}

TEST_P(StructureCheckTest, RefusesNonAdministrators) {
    put_file("source.txt", sync_fixture("structure_source.json"));
    for (const char* op : {"dbsql_getstructure", "dbsql_loadstructurefromfile", "dbsql_checkstructurefromfile"}) {
        // The arguments are usable ones, with an existing file and the test's own database, so the
        // refusal can come only from the user: 1234 is not in the admins list, which holds kAdmin
        // alone.
        Value reply = as_user(1234, op, Value::of({{"dbname", test_db_.options.database}, {"source", "source.txt"},
                                                   {"purpose", "source.txt"}}));
        EXPECT_EQ(reply["result"], Value(-403)) << op;
        EXPECT_EQ(reply["msg"], Value("permission denied")) << op;
    }
    EXPECT_FALSE(read_json("sqlfile.txt").is_present());
    EXPECT_FALSE(read_json("sqlfile_result.txt").is_present());
}

class StructureDumpTest : public SchemaToolsTest {
protected:
    void SetUp() override {
        SchemaToolsTest::SetUp();
        // On SQLite no tables are made, and the fixture serves only the test that expects the dump
        // to fail.
        if (!mysql()) return;
        // The columns cover the cases a dump must tell apart: auto-increment, a comment, a
        // nullable column without default, a quoted text default and a time default. The table
        // "other" is there to be left out by a name filter.
        for (const char* sql :
             {"CREATE TABLE orgtype (orgtypeid INT AUTO_INCREMENT PRIMARY KEY, orgtypename VARCHAR(64) NOT NULL "
              "COMMENT 'the name', note TEXT NULL, motto VARCHAR(16) NOT NULL DEFAULT 'it''s')",
              "CREATE TABLE news (id INT NOT NULL, created TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)",
              "CREATE TABLE other (x INT)"})
            ASSERT_TRUE(db().exec(sql).ok) << sql;
    }
    // An absent tablename asks for all tables; isshow makes the reply repeat what is written to
    // sqlfile.txt.
    Value dump(Value tablename) {
        return as_admin("dbsql_getstructure",
                        Value::of({{"dbname", test_db_.options.database}, {"tablename", tablename}, {"isshow", "1"}}));
    }
};

TEST_P(StructureDumpTest, DumpsTheNamedTables) {
    if (!mysql()) GTEST_SKIP() << "the schema catalogue is MariaDB's";
    Value reply = dump("('orgtype','news')");
    EXPECT_EQ(reply["result"], Value(1));
    EXPECT_EQ(reply["status"], Value(true));
    Value structure = read_json("sqlfile.txt");
    EXPECT_EQ(reply["structure"], structure);
    ASSERT_EQ(structure.size(), 2u);
    // Value lists count from 1. The order of the two tables is left open, so each is picked by
    // name.
    const Value& orgtype = structure[1]["TABLE_NAME"] == Value("orgtype") ? structure[1] : structure[2];
    const Value& news = structure[1]["TABLE_NAME"] == Value("news") ? structure[1] : structure[2];
    ASSERT_EQ(orgtype["column"].size(), 4u);
    // COLUMN_TYPE is taken from the result itself, since servers differ in whether they show a
    // display width for INT. The exact match also proves that a column without default has no
    // COLUMN_DEFAULT key at all.
    EXPECT_EQ(orgtype["column"][1], Value::of({{"ORDINAL_POSITION", "1"}, {"COLUMN_NAME", "orgtypeid"},
                                               {"DATA_TYPE", "int"}, {"COLUMN_TYPE", orgtype["column"][1]["COLUMN_TYPE"]},
                                               {"IS_NULLABLE", "NO"}, {"EXTRA", "auto_increment"},
                                               {"COLUMN_COMMENT", ""}}));
    EXPECT_EQ(orgtype["column"][2]["COLUMN_COMMENT"], Value("the name"));
    EXPECT_EQ(orgtype["column"][2]["COLUMN_TYPE"], Value("varchar(64)"));
    EXPECT_FALSE(orgtype["column"][2].has("COLUMN_DEFAULT"));
    EXPECT_FALSE(orgtype["column"][3].has("COLUMN_DEFAULT"));  // nullable, no default
    EXPECT_EQ(orgtype["column"][4]["COLUMN_DEFAULT"], Value("it's"));
    EXPECT_EQ(news["column"][2]["COLUMN_DEFAULT"], Value("CURRENT_TIMESTAMP"));

    // The text "kept" is not JSON, so reading an empty list afterwards proves that a dump which
    // finds no table still overwrites the file.
    put_file("sqlfile.txt", "kept");
    EXPECT_EQ(dump("('nosuchtable')")["structure"], Value::list());
    EXPECT_EQ(read_json("sqlfile.txt"), Value::list());
    EXPECT_EQ(dump(Value())["structure"].size(), 3u);
    EXPECT_EQ(as_admin("dbsql_loadstructurefromfile", Value::record())["result"], Value(1));
}

TEST_P(StructureDumpTest, RefusesALooseTableList) {
    if (!mysql()) GTEST_SKIP() << "the schema catalogue is MariaDB's";
    put_file("sqlfile.txt", "kept");
    EXPECT_ANY_THROW(dump("('x') OR 1=1"));
    // Read as plain text because "kept" would fail the JSON check in read_json. The refusal must
    // come before the file is opened for writing.
    std::ifstream in(database_file("sqlfile.txt"));
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "kept");
}

TEST_P(StructureDumpTest, SqliteHasNoCatalogue) {
    if (mysql()) GTEST_SKIP() << "SQLite only";
    EXPECT_ANY_THROW(dump(Value()));
    EXPECT_FALSE(read_json("sqlfile.txt").is_present());
}

// Both suites run once per available test database; the dump tests then skip themselves on the
// kind they do not apply to.
INSTANTIATE_TEST_SUITE_P(StructureCheck, StructureCheckTest, testing::ValuesIn(test_database_labels()), test_database_name);
INSTANTIATE_TEST_SUITE_P(StructureDump, StructureDumpTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
