/*
 * Brings the tables of a SQLite or MySQL database in line with their definitions, and fills
 * shipped tables with their first rows. `ensure_tables` checks the whole list before it runs any
 * SQL, then takes one table at a time: create it, add or widen columns, drop retired indexes,
 * create the current ones. These steps look at what exists or use IF [NOT] EXISTS, so the work can
 * be repeated at every start. Column types pass through `stored_column` first, so that the table,
 * its later columns and its indexes agree on them. A failed statement throws and ends the work.
 */
#include "core/lib/schema.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

#include "core/lib/helpers.h"

namespace vy {
namespace {

// InnoDB keys hold at most 3072 bytes: 191 four-byte characters keep a few columns under it.
constexpr size_t kMysqlIndexPrefix = 191;
constexpr size_t kMaxIdentifier = 64;  // MySQL's limit on table, column and index names

// The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
// char can hold.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Table and column names are spliced into SQL, since a statement cannot bind them. With only
// letters, digits and '_' let through, `quoted` needs no escaping.
void check_name(const std::string& name, const std::string& table) {
    bool plain = !name.empty() && name.size() <= kMaxIdentifier &&
                 std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
    if (!plain) throw std::runtime_error("table " + table + ": bad name \"" + name + "\"");
}

// Gives a reference into `table`, so the table must outlive it. Names match without regard to
// case, as both databases compare column names.
const ColumnSpec& column_of(const TableSpec& table, const std::string& name) {
    for (const ColumnSpec& column : table.columns)
        if (lower(column.name) == lower(name)) return column;
    throw std::runtime_error("table " + table.name + ": index on unknown column " + name);
}

void check_table(const TableSpec& table) {
    check_name(table.name, table.name);
    if (table.columns.empty()) throw std::runtime_error("table " + table.name + " has no columns");
    std::set<std::string> seen;
    for (const ColumnSpec& column : table.columns) {
        check_name(column.name, table.name);
        // "Name" and "name" are one column to the database, so the set holds lower-case names and
        // the second one is refused.
        if (!seen.insert(lower(column.name)).second)
            throw std::runtime_error("table " + table.name + ": column " + column.name + " named twice");
    }
    for (const IndexSpec& index : table.indexes) {
        if (index.columns.empty()) throw std::runtime_error("table " + table.name + ": index without columns");
        // Called only for its throw when the column is unknown; the result is not needed.
        for (const std::string& name : index.columns) column_of(table, name);
    }
}

std::string quoted(const std::string& name, Dialect dialect) {
    return dialect == Dialect::MySql ? "`" + name + "`" : "\"" + name + "\"";
}

constexpr size_t kIndexedTextLength = 255;
constexpr int64_t kLongTextLength = 4294967295;  // LONGTEXT's capacity, as the catalogue gives it

// Looks at the current indexes only: a column named just in `dropped_indexes` counts as not
// indexed and may become LONGTEXT.
bool is_indexed(const TableSpec& table, const ColumnSpec& column) {
    for (const IndexSpec& index : table.indexes)
        for (const std::string& name : index.columns)
            if (lower(name) == lower(column.name)) return true;
    return false;
}

// The column as MySQL stores it: a text of any length becomes LONGTEXT, unless an index needs
// it bounded.
ColumnSpec stored_column(const TableSpec& table, const ColumnSpec& column) {
    // Works on a copy, so the definition keeps kAnyLength. An unbounded text comes out as
    // VARCHAR(255) with an index and LONGTEXT without; a text with its own length stays as it is.
    ColumnSpec stored = column;
    if (column.type == ColumnType::Text && column.length == kAnyLength) {
        if (is_indexed(table, column)) {
            stored.length = kIndexedTextLength;
        } else {
            stored.type = ColumnType::LongText;
        }
    }
    return stored;
}

// Expects a column from `stored_column`: a MySQL text still at kAnyLength would come out as
// VARCHAR(0).
std::string type_sql(const ColumnSpec& column, Dialect dialect) {
    bool mysql = dialect == Dialect::MySql;
    switch (column.type) {
        case ColumnType::Id:
            // SQLite accepts AUTOINCREMENT only on a column declared exactly INTEGER PRIMARY KEY,
            // so BIGINT cannot serve there.
            return mysql ? "BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
        case ColumnType::Integer:
            return mysql ? "BIGINT" : "INTEGER";
        case ColumnType::Real:
            return mysql ? "DOUBLE" : "REAL";
        case ColumnType::Text:
            return mysql ? "VARCHAR(" + std::to_string(column.length) + ")" : "TEXT";
        case ColumnType::LongText:
            return mysql ? "LONGTEXT" : "TEXT";
        case ColumnType::DateTime:
            return mysql ? "VARCHAR(19)" : "TEXT";
        case ColumnType::Decimal:
            return mysql ? "DECIMAL(20,6)" : "TEXT";
    }
    return "TEXT";
}

std::string column_sql(const ColumnSpec& column, Dialect dialect) {
    std::string sql = quoted(column.name, dialect) + " " + type_sql(column, dialect);
    // The type text of an Id already carries its key and null rules; a further NOT NULL or DEFAULT
    // would not belong to it.
    if (column.type == ColumnType::Id) return sql;
    if (column.not_null) sql += " NOT NULL";
    if (!column.default_sql.empty()) sql += " DEFAULT " + column.default_sql;
    return sql;
}

// Turns a failed result into an exception that names the statement, so the set-up steps need no
// error checks of their own.
DbResult run(Database& db, const std::string& sql, const std::vector<Value>& params = {}) {
    DbResult result = db.exec(sql, params);
    if (!result.ok) throw std::runtime_error("cannot set up the database: " + result.error + " in: " + sql);
    return result;
}

void create_table(Database& db, const TableSpec& table) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(table.name, db.dialect()) + " (";
    for (size_t i = 0; i < table.columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += column_sql(stored_column(table, table.columns[i]), db.dialect());
    }
    sql += ")";
    // Names the engine and character set outright, so that the key limit behind kMysqlIndexPrefix
    // holds whatever the server's defaults are.
    if (db.is_mysql()) sql += " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4";
    run(db, sql);
}

// The 0 for other types keeps `add_missing_columns` from ever widening them, a DateTime's
// VARCHAR(19) included.
int64_t text_capacity(const ColumnSpec& column) {
    if (column.type == ColumnType::LongText) return kLongTextLength;
    if (column.type == ColumnType::Text) return int64_t(column.length);
    return 0;
}

// The table's columns by lower-case name, with the character length of MySQL's text columns
// (0 for other columns, and on SQLite, whose texts have no length).
std::map<std::string, int64_t> existing_columns(Database& db, const std::string& table) {
    DbResult result = db.is_mysql()
                          ? run(db,
                                "SELECT COLUMN_NAME, CHARACTER_MAXIMUM_LENGTH FROM information_schema.columns "
                                "WHERE table_schema = DATABASE() AND table_name = ?",
                                {table})
                          : run(db, "SELECT name FROM pragma_table_info(?)", {table});
    std::map<std::string, int64_t> columns;
    // SQLite's rows have one field and so give length 0, which turns widening off there.
    // Lower-case keys let a column whose case differs from the definition still be found.
    for (const auto& row : result.rows)
        if (!row.empty()) columns[lower(row[0].as_text())] = row.size() > 1 ? numint(row[1]) : 0;
    return columns;
}

// Adds the columns the table lacks. A MySQL text column made narrower than its definition (by
// an earlier definition) is widened, never narrowed.
void add_missing_columns(Database& db, const TableSpec& table) {
    std::map<std::string, int64_t> existing = existing_columns(db, table.name);
    for (const ColumnSpec& column : table.columns) {
        const ColumnSpec stored = stored_column(table, column);
        auto found = existing.find(lower(column.name));
        // An added column meets rows already stored, so one that is NOT NULL needs a default:
        // SQLite refuses to add it otherwise.
        if (found == existing.end()) {
            run(db, "ALTER TABLE " + quoted(table.name, db.dialect()) + " ADD COLUMN " +
                        column_sql(stored, db.dialect()));
        } else if (found->second > 0 && text_capacity(stored) > found->second) {
            // MODIFY COLUMN replaces the whole definition, so `column_sql` must repeat NOT NULL
            // and the default or they would be lost. A VARCHAR(100) defined with 200 gets here; a
            // LONGTEXT defined with 200 does not, as 200 is below its capacity.
            run(db, "ALTER TABLE " + quoted(table.name, db.dialect()) + " MODIFY COLUMN " +
                        column_sql(stored, db.dialect()));
        }
    }
}

// Long derived names keep their start and end in a hash, to stay unique and within the limit.
std::string index_name(const TableSpec& table, const IndexSpec& index) {
    // The name is the index's only identity: `ensure_index` and `drop_index` find it by name and
    // never compare columns. Changing an index's columns, their order or `unique` therefore makes
    // a new index, and the old one stays until it is listed in `dropped_indexes`.
    std::string name = (index.unique ? "ux_" : "ix_") + table.name;
    for (const std::string& column : index.columns) name += "_" + column;
    if (name.size() <= kMaxIdentifier) return name;
    uint32_t hash = 2166136261u;  // FNV-1a: the same name on every build
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    // Holds '_', eight hex digits and the closing zero.
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "_%08x", hash);
    // A name of 70 characters keeps its first 55 and gains the 9 of the suffix, 64 in all. The
    // hash covers the full name, so two names that differ only after the cut still get different
    // suffixes, barring a collision.
    return name.substr(0, kMaxIdentifier - 9) + suffix;
}

std::string index_column_sql(const TableSpec& table, const std::string& name, Dialect dialect) {
    const ColumnSpec column = stored_column(table, column_of(table, name));
    std::string sql = quoted(column.name, dialect);
    // Must judge the stored type, not the defined one: an indexed text without a length is
    // VARCHAR(255) by now, above 191, and gets the "(191)" prefix. MySQL also refuses a LONGTEXT
    // in an index without such a prefix.
    bool long_text = column.type == ColumnType::LongText ||
                     (column.type == ColumnType::Text && column.length > kMysqlIndexPrefix);
    if (dialect == Dialect::MySql && long_text) sql += "(" + std::to_string(kMysqlIndexPrefix) + ")";
    return sql;
}

bool mysql_index_exists(Database& db, const std::string& table, const std::string& index) {
    DbResult result = run(db,
                          "SELECT 1 FROM information_schema.statistics "
                          "WHERE table_schema = DATABASE() AND table_name = ? AND index_name = ? LIMIT 1",
                          {table, index});
    return !result.rows.empty();
}

// MySQL has no CREATE INDEX IF NOT EXISTS (MariaDB has), so ask its catalogue first.
void ensure_index(Database& db, const TableSpec& table, const IndexSpec& index) {
    std::string name = index_name(table, index);
    bool mysql = db.is_mysql();
    // Only the name is checked, so an index of that name with other columns would be kept as it
    // is.
    if (mysql && mysql_index_exists(db, table.name, name)) return;
    std::string sql = std::string("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX " +
                      (mysql ? "" : "IF NOT EXISTS ") + quoted(name, db.dialect()) + " ON " +
                      quoted(table.name, db.dialect()) + " (";
    for (size_t i = 0; i < index.columns.size(); ++i) {
        if (i > 0) sql += ", ";
        sql += index_column_sql(table, index.columns[i], db.dialect());
    }
    // Creating a unique index fails, and so throws, when the table already holds duplicate values.
    run(db, sql + ")");
}

void drop_index(Database& db, const TableSpec& table, const IndexSpec& index) {
    std::string name = index_name(table, index);
    // In SQLite an index name belongs to the whole database, so the statement names no table;
    // MySQL keeps index names per table and needs it.
    if (!db.is_mysql()) {
        run(db, "DROP INDEX IF EXISTS " + quoted(name, db.dialect()));
    } else if (mysql_index_exists(db, table.name, name)) {
        run(db, "DROP INDEX " + quoted(name, db.dialect()) + " ON " + quoted(table.name, db.dialect()));
    }
}

}  // namespace

void ensure_tables(Database& db, const std::vector<TableSpec>& tables) {
    // A pass of its own, so that a bad definition anywhere in the list throws before any table is
    // touched.
    for (const TableSpec& table : tables) check_table(table);
    for (const TableSpec& table : tables) {
        create_table(db, table);
        add_missing_columns(db, table);
        // Retired indexes go before the current ones are made, so an index listed in both is
        // dropped and built again.
        for (const IndexSpec& index : table.dropped_indexes) drop_index(db, table, index);
        for (const IndexSpec& index : table.indexes) ensure_index(db, table, index);
    }
}

std::string insert_ignore(Dialect dialect) {
    return dialect == Dialect::MySql ? "INSERT IGNORE INTO" : "INSERT OR IGNORE INTO";
}

void seed_rows_once(Database& db, const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<std::vector<Value>>& rows) {
    // One row is enough to count as filled. A failed read throws, as it would otherwise look like
    // an empty table.
    DbFirst held = db.first("SELECT 1 AS held FROM " + table + " LIMIT 1");
    if (!held.ok) throw std::runtime_error("cannot read " + table + ": " + held.error);
    if (held.row.is_present()) return;
    std::string names, marks;
    for (const std::string& column : columns) {
        names += (names.empty() ? "" : ", ") + column;
        marks += marks.empty() ? "?" : ", ?";
    }
    // Three columns give the marks "?, ?, ?", so every row must hold as many values as `columns`
    // has names. A row whose unique key is already there is skipped without an error.
    const std::string insert = insert_ignore(db.dialect()) + " " + table + " (" + names + ") VALUES (" + marks + ")";
    for (const std::vector<Value>& row : rows) {
        DbResult seeded = db.exec(insert, row);
        if (!seeded.ok) throw std::runtime_error("cannot seed " + table + ": " + seeded.error);
    }
}

}  // namespace vy
