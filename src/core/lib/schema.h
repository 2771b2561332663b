// Portable table definitions and their creation at start-up, on SQLite and MariaDB/MySQL.
//
// Each subsystem describes its tables once; `ensure_tables` creates what is missing: the
// table, the columns added to a definition since the table was made, and the indexes.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "core/lib/db.h"

namespace vy {

enum class ColumnType {
    Id,        // auto-increment integer primary key
    Integer,   // 64-bit
    Real,
    Text,      // VARCHAR(length) on MySQL, TEXT on SQLite; without a length see kAnyLength
    LongText,  // LONGTEXT / TEXT
    DateTime,  // text "YYYY-mm-dd HH:MM:SS", VARCHAR(19) / TEXT
    Decimal,   // exact, six places: DECIMAL(20,6) / TEXT always written with six places
};

// A text column whose length nothing bounds holds what SQLite holds: LONGTEXT on MySQL, or
// VARCHAR(255) when an index of its table needs the column bounded.
constexpr size_t kAnyLength = 0;

struct ColumnSpec {
    std::string name;
    ColumnType type;
    size_t length = kAnyLength;
    bool not_null = false;
    std::string default_sql = {};  // a literal from our own code, e.g. "0" or "''"; empty for none
};

// Named "ix_<table>_<col1>_<col2>..." ("ux_" when unique). On MySQL a text column longer than
// 191 characters is indexed on its first 191, so a unique index compares those only.
struct IndexSpec {
    std::vector<std::string> columns = {};
    bool unique = false;
};

struct TableSpec {
    std::string name;
    std::vector<ColumnSpec> columns = {};
    std::vector<IndexSpec> indexes = {};
    // For a dapp item table: the column holding each item's id, which dapps' item queries
    // select by. Empty for every other table.
    std::string item_key = {};
    // Indexes that earlier versions made and no read needs any more; dropped where found, so
    // that older files stop paying for them on every write.
    std::vector<IndexSpec> dropped_indexes = {};
};

// Creates each missing table, adds each missing column to an existing one (and on MySQL
// widens a text column narrower than its definition), drops each dropped index it finds,
// then creates each missing index. Names are
// letters, digits and '_'. Throws std::runtime_error on any failure, so a node with a broken
// schema stops at start-up.
void ensure_tables(Database& db, const std::vector<TableSpec>& tables);

// The start of an insert that skips a row whose unique key exists: for seed rows.
std::string insert_ignore(Dialect dialect);

// Fills a table of shipped data with `rows` (values in the order of `columns`) when it holds
// none, so that an operator's own rows stay. Names are our own. Throws std::runtime_error
// when a statement fails, so a node with a broken schema stops at start-up.
void seed_rows_once(Database& db, const std::string& table, const std::vector<std::string>& columns,
                    const std::vector<std::vector<Value>>& rows);

// The column builders every schema module uses: `using namespace vy::column;`.
namespace column {
inline ColumnSpec text(std::string name, size_t length = kAnyLength) { return {std::move(name), ColumnType::Text, length}; }
inline ColumnSpec long_text(std::string name) { return {std::move(name), ColumnType::LongText}; }
inline ColumnSpec number(std::string name, std::string default_sql = "0") {
    return {std::move(name), ColumnType::Integer, 0, false, std::move(default_sql)};
}
inline ColumnSpec real(std::string name, std::string default_sql = "0") {
    return {std::move(name), ColumnType::Real, 0, false, std::move(default_sql)};
}
inline ColumnSpec date_time(std::string name) { return {std::move(name), ColumnType::DateTime}; }
inline ColumnSpec decimal(std::string name, std::string default_sql) {
    return {std::move(name), ColumnType::Decimal, 0, true, std::move(default_sql)};
}
inline ColumnSpec row_id() { return {"id", ColumnType::Id}; }
}  // namespace column

}  // namespace vy
