// Scripts from seeded dictionary rows on MariaDB: the exact creation text, the difference
// statements, and values from a peer that must not break out of their places.
#include "sync/dict_scripts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "sync/dictionary.h"
#include "sync/schema.h"
#include "sync/schema_tools_fixture.h"

namespace vy::test {
namespace {

namespace fs = std::filesystem;

// Builds a dictionary row for one column; add_class fills in ClassID and DatasetName. `extra` is
// applied last, so it can replace a default as well as add a key: {"PropName", ""} empties the
// name that was copied from `field`. A DefaultValue of "nil" stands for no DEFAULT clause, as the
// expected scripts show.
Value property(int64_t prop_id, const char* field, const char* type, int64_t width, Value extra = Value::record()) {
    Value row = Value::of({{"PropID", prop_id}, {"PropName", field}, {"FieldName", field}, {"FieldType", type},
                           {"PropType", "0"}, {"DataWidth", width}, {"DefaultValue", "nil"}});
    for (const auto& [key, value] : extra.as_record()) row.set(key, value);
    return row;
}

class DictScriptsTest : public SchemaToolsTest {
protected:
    void SetUp() override {
        SchemaToolsTest::SetUp();
        ensure_tables(db(), sync_tables());
        seed_sync_tables(db());
    }
    // Stores the class row and its property rows in one transaction under LangID `lang`, so a
    // refused row leaves no half-written class behind.
    void add_class(const std::string& lang, int64_t class_id, const char* name, const char* dataset,
                   const std::vector<Value>& properties) {
        Value row = Value::of({{"ClassID", class_id}, {"ClassName", name}, {"DatasetName", dataset}});
        std::vector<Statement> rows{dictionary_insert(class_dict_table(), row, lang)};
        // Taken by value, because the class id and dataset are written into each row and the
        // caller's list must stay as it was.
        for (Value prop : properties) {
            prop.set("ClassID", class_id);
            prop.set("DatasetName", dataset);
            rows.push_back(dictionary_insert(class_prop_dict_table(), prop, lang));
        }
        ASSERT_TRUE(db().transaction(rows).committed);
    }
    // Two versions of one table for the difference test. `with_qty` adds the fourth column and
    // also widens `big` from 10 to 20, so the two versions differ in that width too.
    std::vector<Value> orders(int64_t id_width, int64_t name_width, bool with_qty) {
        std::vector<Value> props{property(1, "id", "int", id_width, Value::of({{"IsPrimaryKey", 1}, {"IsAutoOrder", 1}})),
                                 property(2, "name", "varchar", name_width, Value::of({{"IsRequired", 1}})),
                                 property(3, "big", "bigint", with_qty ? 20 : 10)};
        if (with_qty) props.push_back(property(4, "qty", "int", 11));
        return props;
    }
    // Every script file of the working folder, in name order, and removes them.
    std::string take_scripts() {
        std::vector<fs::path> files;
        // The paths are gathered first and the files removed later, so the folder doesn't change
        // while it is being walked.
        for (const auto& entry : fs::directory_iterator(settings().workdir))
            if (entry.path().filename().string().rfind("tablecreate", 0) == 0) files.push_back(entry.path());
        // Directory order is unspecified; sorting makes the joined text the same on every run.
        std::sort(files.begin(), files.end());
        std::string text;
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            text += content.str();
            fs::remove(file);
        }
        return text;
    }
    // Puts the word DATE in place of the time of writing, so that whole scripts can be compared
    // exactly. The pattern includes the two spaces before the comment's end and the \r\n, so a
    // change to that line's layout shows up as a mismatch.
    static std::string without_date(const std::string& script) {
        return std::regex_replace(script, std::regex(" /\\*日期：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  \\*/\r\n"),
                                  " /*日期：DATE  */\r\n");
    }
};

TEST_P(DictScriptsTest, WritesTheExactCreationText) {
    if (!mysql()) {
        // The class is stored first, so the empty result comes from the database kind and not from
        // a missing class.
        add_class("src", 1001, "Orders", "orders", orders(11, 64, false));
        EXPECT_EQ(gettablecreatetablesql(node(), "src", 1001), "");
        return;
    }
    // Each column covers one rule. The empty PropName drops the COMMENT, CURRENT_TIMESTAMP stays
    // unquoted while 0.00 is quoted, width 10 with 2 digits gives decimal(10,2), and int loses its
    // width 11. The two key columns, first and last, end up in one PRIMARY KEY. Rows with
    // IsRequired 1 are expected as NULL, the others as NOT NULL.
    add_class("src", 1001, "Orders", "orders",
              {property(1, "id", "int", 11, Value::of({{"IsPrimaryKey", 1}, {"IsAutoOrder", 1}})),
               property(2, "name", "varchar", 64, Value::of({{"IsRequired", 1}, {"PropName", ""}})),
               property(3, "created", "timestamp", 0, Value::of({{"DefaultValue", "CURRENT_TIMESTAMP"}})),
               property(4, "price", "decimal", 10, Value::of({{"DecimalDigits", 2}, {"DefaultValue", "0.00"}})),
               property(5, "code", "char", 4, Value::of({{"IsPrimaryKey", 1}}))});
    add_class("src", 1002, "Notes", "notes", {property(1, "body", "text", 0, Value::of({{"IsRequired", 1}}))});
    // The same class id under another LangID: it must not leak into the scripts for "src".
    add_class("other", 1001, "Other", "other", {property(1, "x", "int", 11)});
    EXPECT_EQ(without_date(gettablecreatetablesql(node(), "src", 1001)),
              " /*建立Orders的数据表：orders*/\r\n"
              " /*日期：DATE  */\r\n"
              " /*建立者：vynode */\r\n"
              "CREATE TABLE `orders` (\r\n"
              "`id` int NOT NULL AUTO_INCREMENT COMMENT 'id',\r\n"
              "`name` varchar(64) NULL,\r\n"
              "`created` timestamp NOT NULL DEFAULT CURRENT_TIMESTAMP COMMENT 'created',\r\n"
              "`price` decimal(10,2) NOT NULL DEFAULT '0.00' COMMENT 'price',\r\n"
              "`code` char(4) NOT NULL COMMENT 'code',\r\n"
              "PRIMARY KEY (`id`,`code`)\r\n"
              ");\r\n");
    EXPECT_EQ(without_date(gettablecreatetablesql(node(), "src", 1002)),
              " /*建立Notes的数据表：notes*/\r\n"
              " /*日期：DATE  */\r\n"
              " /*建立者：vynode */\r\n"
              "CREATE TABLE `notes` (\r\n"
              "`body` text NULL COMMENT 'body'\r\n"
              ");\r\n");
    // An unknown class id gives empty text.
    EXPECT_EQ(gettablecreatetablesql(node(), "src", 1003), "");
    // This call leaves its scripts as files in the working folder, so take_scripts reads them
    // back.
    EXPECT_EQ(getallcreatetablesql(node(), "src", "1.0"), 1);
    std::string all = take_scripts();
    EXPECT_NE(all.find("CREATE TABLE `orders`"), std::string::npos);
    EXPECT_NE(all.find("CREATE TABLE `notes`"), std::string::npos);
    EXPECT_EQ(all.find("CREATE TABLE `other`"), std::string::npos);
}

TEST_P(DictScriptsTest, EscapesPeerValuesAndLeavesOutUnknownTypes) {
    if (!mysql()) GTEST_SKIP() << "the script writer serves MySQL";
    add_class("peer", 7, "x*/ DROP TABLE t; /*", "we`ird",
              {property(1, "a`b", "varchar", 8, Value::of({{"DefaultValue", "it's \\"}, {"PropName", "o'k"}})),
               property(2, "bad", "int); DROP TABLE x; --", 11),
               property(3, "c", "varchar", 8, Value::of({{"PropType", "9"}}))});
    ASSERT_TRUE(db().exec("INSERT INTO tsysdatatype (DTypeID, DTContent, DTLen, DTDec) VALUES ('9', 'x); --', 1, 0)").ok);
    std::string script = without_date(gettablecreatetablesql(node(), "peer", 7));
    EXPECT_EQ(script,
              " /*建立x* / DROP TABLE t; /*的数据表：we`ird*/\r\n"
              " /*日期：DATE  */\r\n"
              " /*建立者：vynode */\r\n"
              "CREATE TABLE `we``ird` (\r\n"
              "`a``b` varchar(8) NOT NULL DEFAULT 'it''s \\\\' COMMENT 'o''k'\r\n"
              ");\r\n");
    ASSERT_TRUE(db().exec(script).ok);  // the script a peer's values produced is one valid statement
}

TEST_P(DictScriptsTest, DifferenceBringsTheDestinationUp) {
    if (!mysql()) GTEST_SKIP() << "the script writer serves MySQL";
    add_class("src", 1001, "Orders", "orders", orders(11, 64, true));
    add_class("src", 1002, "Notes", "notes", {property(1, "body", "text", 0)});
    // The ids differ from the source's (2001 against 1001), yet the tables are still expected to
    // be paired, so the match doesn't rest on ClassID.
    add_class("dst", 2001, "Orders", "orders", orders(10, 32, false));
    // A table found only in the destination: the expected script neither drops nor mentions it.
    add_class("dst", 2002, "Only here", "onlyhere", {property(1, "z", "int", 11)});
    EXPECT_EQ(diffdatabasetosql(node(), "src", "dst"), 0);
    std::string script = without_date(take_scripts());
    // `notes` is missing in the destination and is created in full. For `orders`, id goes from 10
    // to 11 and name from 32 to 64, each as MODIFY, and qty is added. `big` goes from 10 to 20,
    // but no statement is expected for it. A MODIFY of an int spells out its width, as int(11),
    // while ADD and CREATE write plain int.
    EXPECT_EQ(script,
              " /*建立Notes的数据表：notes*/\r\n"
              " /*日期：DATE  */\r\n"
              " /*建立者：vynode */\r\n"
              "CREATE TABLE `notes` (\r\n"
              "`body` text NOT NULL COMMENT 'body'\r\n"
              ");\r\n"
              "ALTER TABLE `orders` MODIFY COLUMN `id` int(11) NOT NULL AUTO_INCREMENT COMMENT 'id';\r\n"
              "ALTER TABLE `orders` MODIFY COLUMN `name` varchar(64) NULL COMMENT 'name';\r\n"
              "ALTER TABLE `orders` ADD COLUMN `qty` int NOT NULL COMMENT 'qty';\r\n");

    // Comparing a dictionary with itself still writes a script file, but an empty one.
    EXPECT_EQ(diffdatabasetosql(node(), "src", "src"), 0);
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(settings().workdir)) files.push_back(entry.path());
    // Holds only because take_scripts has already removed the first difference's file and nothing
    // else lives in the working folder.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::file_size(files[0]), 0u);
}

// The "sqlite" instance checks only the empty result in the first test; the other two tests skip
// there.
INSTANTIATE_TEST_SUITE_P(DictScripts, DictScriptsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
