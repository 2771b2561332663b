/*
 * Runs ensure_tables against each test database and checks the outcome through inserted rows and
 * the database's own index catalogue. Several tests start from kItems and change a copy of it, to
 * act out a table that gains columns and indexes or loses an index. Definitions are often applied
 * twice in a row, because a repeated call must succeed and leave the table as it is.
 */
#include "core/lib/schema.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "core/lib/helpers.h"
#include "support/test_databases.h"

namespace vy {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Index names follow from this definition: ux_ for unique or ix_ for plain, then the table and the
// columns, as in ix_items_qty_made. Defaults are SQL text, so an empty string is written as two
// quotes inside the C++ string.
const TableSpec kItems{"items",
                       {{"id", ColumnType::Id},
                        {"code", ColumnType::Text, 32, true, "''"},
                        {"qty", ColumnType::Integer, 255, true, "0"},
                        {"price", ColumnType::Real},
                        {"made", ColumnType::DateTime},
                        {"body", ColumnType::LongText},
                        {"label", ColumnType::Text, 500}},
                       {{{"code"}, true}, {{"qty", "made"}}, {{"label"}, true}}};

class SchemaTables : public DatabaseTest {
protected:
    // MySQL lists one row per indexed column, hence the DISTINCT for the two-column index. The
    // primary key and SQLite's automatic indexes are left out, and both queries sort by name, so
    // one expected list serves both databases.
    std::vector<std::string> index_names(const std::string& table) {
        std::vector<Value> rows =
            mysql() ? db().rowsa("SELECT DISTINCT INDEX_NAME AS name FROM information_schema.statistics "
                                 "WHERE table_schema = DATABASE() AND table_name = ? AND INDEX_NAME <> 'PRIMARY' "
                                 "ORDER BY INDEX_NAME",
                                 {table})
                    : db().rowsa("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                                 "AND name NOT LIKE 'sqlite_%' ORDER BY name",
                                 {table});
        std::vector<std::string> names;
        for (const Value& row : rows) names.push_back(row["name"].as_text());
        return names;
    }
};

TEST_P(SchemaTables, CreatesOnceWithIdsDefaultsAndIndexes) {
    ensure_tables(db(), {kItems});
    ensure_tables(db(), {kItems});
    EXPECT_EQ(index_names("items"), (std::vector<std::string>{"ix_items_qty_made", "ux_items_code", "ux_items_label"}));

    DbResult a = db().exec("INSERT INTO items (code, made) VALUES (?, ?)", {"a", "2024-01-02 03:04:05"});
    // The 400-letter label shows that a text column declared with 500 takes long values even with
    // a unique index on it.
    DbResult b = db().exec("INSERT INTO items (code, label) VALUES (?, ?)", {"b", std::string(400, 'l')});
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    EXPECT_EQ(b.last_insert_id, a.last_insert_id + 1);
    DbFirst first = db().first("SELECT id, code, qty, made FROM items WHERE code = ?", {"a"});
    EXPECT_EQ(numint(first.row["id"]), a.last_insert_id);
    // qty was not given in the insert, so this is the default from the definition.
    EXPECT_EQ(numint(first.row["qty"]), 0);
    EXPECT_EQ(first.row["made"], Value("2024-01-02 03:04:05"));
}

TEST_P(SchemaTables, UniqueIndexesHoldAndInsertIgnoreSkips) {
    ensure_tables(db(), {kItems});
    ASSERT_TRUE(db().exec("INSERT INTO items (code, label) VALUES (?, ?)", {"a", std::string(300, 'x')}).ok);
    // The output of the two refused inserts is captured and dropped.
    CaptureStdout();
    DbResult same_code = db().exec("INSERT INTO items (code) VALUES (?)", {"a"});
    // The code differs from the first row, so the label index alone can refuse this one.
    DbResult same_label = db().exec("INSERT INTO items (code, label) VALUES (?, ?)", {"b", std::string(300, 'x')});
    GetCapturedStdout();
    EXPECT_FALSE(same_code.ok);
    EXPECT_FALSE(same_label.ok);

    // insert_ignore supplies the opening words of the statement for the dialect. A duplicate is
    // then no error: ok stays true and count is 0, so callers must read count to learn whether a
    // row went in.
    std::string insert = insert_ignore(db().dialect()) + " items (code) VALUES (?)";
    DbResult skipped = db().exec(insert, {"a"});
    DbResult added = db().exec(insert, {"c"});
    ASSERT_TRUE(skipped.ok && added.ok) << skipped.error << added.error;
    EXPECT_EQ(skipped.count, 0);
    EXPECT_EQ(added.count, 1);
}

TEST_P(SchemaTables, AddsColumnsAndIndexesMissingFromAnExistingTable) {
    ensure_tables(db(), {kItems});
    ASSERT_TRUE(db().exec("INSERT INTO items (code) VALUES (?)", {"old"}).ok);

    TableSpec extended = kItems;
    // The row inserted earlier must take on this default, while tag has none and stays NULL in it.
    extended.columns.push_back({"rank", ColumnType::Integer, 255, true, "5"});
    extended.columns.push_back({"tag", ColumnType::Text, 16});
    extended.indexes.push_back({{"tag"}});
    ensure_tables(db(), {extended});
    ensure_tables(db(), {extended});

    // The backticks are needed because rank is a reserved word in newer MySQL; SQLite accepts them
    // too.
    DbFirst old_row = db().first("SELECT `rank`, tag FROM items WHERE code = ?", {"old"});
    ASSERT_TRUE(old_row.ok) << old_row.error;
    EXPECT_EQ(numint(old_row.row["rank"]), 5);
    // A NULL column counts as absent for has().
    EXPECT_FALSE(old_row.row.has("tag"));
    EXPECT_EQ(index_names("items"),
              (std::vector<std::string>{"ix_items_qty_made", "ix_items_tag", "ux_items_code", "ux_items_label"}));
}

TEST_P(SchemaTables, DropsAnIndexThatNoLongerServesAndKeepsItsRows) {
    TableSpec older = kItems;
    older.indexes.push_back({{"label", "qty"}});
    ensure_tables(db(), {older});
    ASSERT_TRUE(db().exec("INSERT INTO items (code, label) VALUES (?, ?)", {"kept", "l"}).ok);

    TableSpec current = kItems;
    // An index to be dropped is given by its columns, not its name. The row inserted before must
    // survive the change.
    current.dropped_indexes = {{{"label", "qty"}}};
    ensure_tables(db(), {current});
    ensure_tables(db(), {current});  // nothing left to drop
    EXPECT_EQ(index_names("items"), (std::vector<std::string>{"ix_items_qty_made", "ux_items_code", "ux_items_label"}));
    EXPECT_TRUE(db().first("SELECT id FROM items WHERE code = ?", {"kept"}).row.is_present());
}

// The full name would be 14 + 40 + 1 + 40 = 95 characters, over MySQL's limit of 64. The first 54
// must stay readable, and shortening must give the same name each time, or the second call would
// not recognise the index and would end in an error or a second index.
TEST_P(SchemaTables, LongIndexNamesAreShortened) {
    const std::string column_a(40, 'a'), column_b(40, 'b');
    TableSpec table{"long_names", {{"id", ColumnType::Id}, {column_a, ColumnType::Integer}, {column_b, ColumnType::Integer}},
                    {{{column_a, column_b}}}};
    ensure_tables(db(), {table});
    ensure_tables(db(), {table});
    std::vector<std::string> names = index_names("long_names");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_LE(names[0].size(), 64u);
    EXPECT_EQ(names[0].rfind("ix_long_names_" + column_a, 0), 0u) << names[0];
}

TEST_P(SchemaTables, RefusesBrokenDefinitions) {
    struct Case {
        const char* name;
        TableSpec table;
    };
    // x and X count as the same column, so names are compared without regard to case. The last
    // definition is well formed apart from its default, which the database itself rejects; that
    // failure must surface as an exception too.
    const std::vector<Case> cases = {
        {"bad table name", {"bad name", {{"id", ColumnType::Id}}, {}}},
        {"bad column name", {"t", {{"x;y", ColumnType::Integer}}, {}}},
        {"no columns", {"t", {}, {}}},
        {"column twice", {"t", {{"x", ColumnType::Integer}, {"X", ColumnType::Text}}, {}}},
        {"index on unknown column", {"t", {{"x", ColumnType::Integer}}, {{{"y"}}}}},
        {"index without columns", {"t", {{"x", ColumnType::Integer}}, {{{}}}}},
        {"default the database refuses", {"t", {{"x", ColumnType::Integer, 255, false, "((("}}, {}}},
    };
    for (const Case& c : cases) {
        // GoogleTest allows one stdout capture at a time, so each turn of the loop has to end its
        // own before the next begins.
        CaptureStdout();
        EXPECT_THROW(ensure_tables(db(), {c.table}), std::runtime_error) << c.name;
        GetCapturedStdout();
    }
}

INSTANTIATE_TEST_SUITE_P(Schema, SchemaTables, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
