// The schema dictionary filled from MariaDB's catalogue: class numbers, refills, views, the
// values of each property, and the look-ups of the script writer.
#include "sync/dictionary.h"

#include <gtest/gtest.h>

#include <string>

#include "support/value_printer.h"
#include "sync/schema.h"
#include "sync/schema_tools_fixture.h"

namespace vy::test {
namespace {

// 39 ASCII letters and a two-byte letter: 41 bytes.
const std::string kLongName = std::string(39, 'a') + "\xC3\xA9";

// The dictionary tables are made and seeded on each database, but the sample tables alpha and beta
// and the view gamma exist on MariaDB only, so a case has to ask mysql() before it relies on them.
class DictionaryTest : public SchemaToolsTest {
protected:
    void SetUp() override {
        SchemaToolsTest::SetUp();
        ensure_tables(db(), sync_tables());
        seed_sync_tables(db());
        if (!mysql()) return;
        // The order counts: gamma selects from beta, so beta must be there first. A failed
        // statement ends SetUp and prints its SQL.
        for (const std::string& sql :
             {std::string("CREATE TABLE alpha (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(64) NOT NULL DEFAULT 'x', "
                          "body TEXT NULL COMMENT 'the body', price DECIMAL(10,2) NOT NULL DEFAULT 0, `") +
                  kLongName + "` INT NULL) COMMENT 'Alpha table'",
              std::string("CREATE TABLE beta (code VARCHAR(8) NOT NULL)"),
              std::string("CREATE VIEW gamma AS SELECT code FROM beta")})
            ASSERT_TRUE(db().exec(sql).ok) << sql;
    }
    std::string schema() const { return test_db_.options.database; }
    // The schema name is stored in LangID, so a class is found by schema and table name together.
    // A table without a class gives a value whose is_present() is false.
    Value class_of(const std::string& table) {
        return db().first("SELECT * FROM tsysclassdict WHERE LangID = ? AND DatasetName = ?", {schema(), table}).row;
    }
    Value property(const std::string& table, const std::string& field) {
        return db()
            .first("SELECT * FROM tsysclasspropdict WHERE LangID = ? AND DatasetName = ? AND FieldName = ?",
                   {schema(), table, field})
            .row;
    }
    // The name is joined into the SQL because a placeholder cannot stand for a table name; pass
    // literals only.
    int64_t count(const char* table) {
        return numint(db().first(std::string("SELECT COUNT(*) AS n FROM ") + table).row["n"]);
    }
};

TEST_P(DictionaryTest, NumbersClassesInCatalogueOrderAndKeepsThemOnRefill) {
    if (!mysql()) {
        EXPECT_EQ(tabletodbdict(db(), "main"), 0);
        EXPECT_EQ(count("tsysclassdict"), 0);
        return;
    }
    ASSERT_EQ(tabletodbdict(db(), schema()), 1);
    // This list has no ORDER BY on purpose of the check below: the numbers follow whatever order
    // the catalogue gives. It covers each base table of the schema, not just alpha and beta.
    std::vector<Value> tables = db().rowsa(
        "SELECT TABLE_NAME AS name FROM information_schema.TABLES WHERE TABLE_SCHEMA = ? AND TABLE_TYPE = 'BASE TABLE'",
        {schema()});
    int64_t expected = 1001;
    // Numbers rise by one per table: the first listed gets 1001, the second 1002.
    for (const Value& table : tables) EXPECT_EQ(numint(class_of(table["name"].as_text())["ClassID"]), expected++);
    EXPECT_FALSE(class_of("gamma").is_present());
    int64_t classes = count("tsysclassdict"), properties = count("tsysclasspropdict");
    EXPECT_EQ(classes, int64_t(tables.size()));

    // The second fill must replace the rows, not add to them: the counts stay the same and the
    // numbering starts at 1001 again instead of going on after the last class.
    ASSERT_EQ(tabletodbdict(db(), schema()), 1);
    EXPECT_EQ(count("tsysclassdict"), classes);
    EXPECT_EQ(count("tsysclasspropdict"), properties);
    expected = 1001;
    for (const Value& table : tables) EXPECT_EQ(numint(class_of(table["name"].as_text())["ClassID"]), expected++);
}

TEST_P(DictionaryTest, WritesEachPropertyFromItsColumn) {
    if (!mysql()) GTEST_SKIP() << "the schema catalogue is MariaDB's";
    ASSERT_EQ(tabletodbdict(db(), schema()), 1);
    Value alpha = class_of("alpha");
    // The class name is the table's comment; beta has none and falls back to its table name.
    EXPECT_EQ(alpha["ClassName"], Value("Alpha table"));
    EXPECT_EQ(alpha["VerNo"], Value("1.0"));
    EXPECT_EQ(numint(alpha["UsedLevel"]), 1);
    EXPECT_EQ(class_of("beta")["ClassName"], Value("beta"));

    Value id = property("alpha", "id");
    EXPECT_EQ(numint(id["PropID"]), 1);
    EXPECT_EQ(numint(id["IsPrimaryKey"]), 1);
    EXPECT_EQ(numint(id["IsAutoOrder"]), 1);
    EXPECT_EQ(numint(id["IsRequired"]), 0);
    // For an INT the width is the catalogue's numeric precision, 10 decimal digits, not its four
    // bytes.
    EXPECT_EQ(numint(id["DataWidth"]), 10);
    EXPECT_EQ(id["PropType"], Value("0"));
    Value name = property("alpha", "name");
    EXPECT_EQ(numint(name["DataWidth"]), 64);
    EXPECT_EQ(numint(name["DispWidth"]), 64);
    EXPECT_EQ(name["DefaultValue"], Value("x"));
    EXPECT_EQ(name["FieldType"], Value("varchar"));
    Value body = property("alpha", "body");
    // A TEXT column is given width 0, not the 65535 the catalogue holds as its maximum length.
    EXPECT_EQ(numint(body["DataWidth"]), 0);
    EXPECT_EQ(numint(body["IsRequired"]), 1);
    // A column without a default gets the text "nil", which is not the same as an empty value.
    EXPECT_EQ(body["DefaultValue"], Value("nil"));
    EXPECT_EQ(body["Description"], Value("the body"));
    Value price = property("alpha", "price");
    EXPECT_EQ(numint(price["DataWidth"]), 10);
    EXPECT_EQ(numint(price["DecimalDigits"]), 2);
    // The table declares the default as 0; the scale of two digits turns it into 0.00.
    EXPECT_EQ(price["DefaultValue"], Value("0.00"));
    // FieldName keeps the full 41 bytes, while PropName and Caption are cut to at most 40. Byte 40
    // is the first half of the two-byte letter, so the cut falls back to 39. PropID 5 is the
    // column's position in the table.
    Value long_named = property("alpha", kLongName);
    EXPECT_EQ(long_named["FieldName"], Value(kLongName));
    EXPECT_EQ(long_named["PropName"], Value(std::string(39, 'a')));
    EXPECT_EQ(long_named["Caption"], Value(std::string(39, 'a')));
    EXPECT_EQ(numint(long_named["PropID"]), 5);
}

TEST_P(DictionaryTest, LooksUpClassesAndTheirProperties) {
    if (!mysql()) GTEST_SKIP() << "the schema catalogue is MariaDB's";
    ASSERT_EQ(tabletodbdict(db(), schema()), 1);
    TableId alpha = gettableid(db(), "alpha");
    EXPECT_EQ(alpha.class_id, numint(class_of("alpha")["ClassID"]));
    EXPECT_EQ(alpha.dataset_name, "alpha");
    // An unknown table is reported by class number 0, not by an error.
    EXPECT_EQ(gettableid(db(), "nosuch").class_id, 0);
    std::vector<Value> fields = gettablefieldinfo(db(), schema(), alpha.class_id);
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_EQ(fields[0]["FieldName"], Value("id"));
    // DTContent is added only where PropType leads to a type name: "0" leaves the member out, and
    // "2", set below, gives VarChar.
    EXPECT_FALSE(fields[0].has("DTContent"));
    // The class number alone is not enough: the same number under another schema finds nothing.
    EXPECT_TRUE(gettablefieldinfo(db(), "another", alpha.class_id).empty());
    ASSERT_TRUE(db().exec("UPDATE tsysclasspropdict SET PropType = '2' WHERE FieldName = 'name'").ok);
    EXPECT_EQ(gettablefieldinfo(db(), schema(), alpha.class_id)[1]["DTContent"], Value("VarChar"));
    // Writing beta's single column under alpha's class number replaces the five rows of alpha, so
    // one row is left rather than six.
    EXPECT_EQ(tabletodbpropdict(db(), schema(), "beta", alpha.class_id), 1);
    EXPECT_EQ(gettablefieldinfo(db(), schema(), alpha.class_id).size(), 1u);
}

// The limit counts bytes, not characters, and a character that does not fit whole is left out.
TEST(Utf8Prefix, CutsAtACharacterBoundary) {
    EXPECT_EQ(utf8_prefix("abc", 40), "abc");
    EXPECT_EQ(utf8_prefix(kLongName, 40), std::string(39, 'a'));
    EXPECT_EQ(utf8_prefix(kLongName, 41), kLongName);
    // Two characters of three bytes each: a limit of 5 would split the second, so only the first 3
    // bytes stay.
    EXPECT_EQ(utf8_prefix("\xE4\xB8\xAD\xE6\x96\x87", 5), "\xE4\xB8\xAD");
}

INSTANTIATE_TEST_SUITE_P(Dictionary, DictionaryTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
