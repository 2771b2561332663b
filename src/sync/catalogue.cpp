/*
 * Reads tables and columns from information_schema and brings their values into one form for the
 * dictionary code. Both queries first check for MySQL and then turn the values into text; the
 * column query also passes each default through catalogue_default. The quoting of identifiers
 * stands apart and serves code that writes SQL.
 */
#include "sync/catalogue.h"

#include <stdexcept>

#include "core/lib/json.h"

namespace vy {

namespace {

void require_catalogue(Database& db) {
    if (!db.is_mysql()) throw std::runtime_error("the schema catalogue needs MySQL");
}

// Every present value as its text, numbers in decimal.
Value as_text(const Value& v) {
    if (v.is_text() || v.is_absent()) return v;
    if (v.is_integer()) return std::to_string(v.as_integer());
    return format_float(v.as_float());
}

// Builds each record anew under the same keys and leaves absent values absent, so a missing length
// does not turn into a text.
std::vector<Value> texts_of(std::vector<Value> rows) {
    for (Value& row : rows) {
        Value text_row = Value::record();
        for (const auto& [key, value] : row.as_record()) text_row.set(key, as_text(value));
        row = std::move(text_row);
    }
    return rows;
}

}  // namespace

// A three-character name with a backtick in the middle comes out as six characters: one backtick
// on either side and the inner one doubled.
std::string quoted_identifier(const std::string& name) {
    std::string quoted = "`";
    for (char c : name) {
        quoted += c;
        if (c == '`') quoted += '`';
    }
    return quoted + "`";
}

Value catalogue_default(const Value& column_default) {
    if (!column_default.is_text()) return column_default;
    const std::string& text = column_default.as_text();
    // Only the bare word means no default: a default quoted as 'NULL' goes on to the quote branch
    // and stays the text NULL.
    if (text == "NULL") return {};
    if (text == "current_timestamp()") return "CURRENT_TIMESTAMP";
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'') {
        std::string literal;
        // Stops before the closing quote, which also keeps text[i + 1] in range. For 'it''s' the
        // loop takes i, t and the first inner quote, skips the second and takes s, giving it's.
        for (size_t i = 1; i + 1 < text.size(); ++i) {
            literal += text[i];
            if (text[i] == '\'' && text[i + 1] == '\'') ++i;
        }
        return literal;
    }
    return text;
}

std::vector<Value> catalogue_tables(Database& db, const std::string& schema) {
    require_catalogue(db);
    return texts_of(db.rowsa("SELECT TABLE_NAME AS TABLE_NAME, TABLE_TYPE AS TABLE_TYPE, CREATE_TIME AS CREATE_TIME, "
                             "TABLE_COMMENT AS TABLE_COMMENT, TABLE_COLLATION AS TABLE_COLLATION "
                             "FROM information_schema.TABLES WHERE TABLE_SCHEMA = ?",
                             {schema}));
}

std::vector<Value> catalogue_columns(Database& db, const std::string& schema, const std::string& table) {
    require_catalogue(db);
    std::vector<Value> columns = texts_of(db.rowsa(
        "SELECT ORDINAL_POSITION AS ORDINAL_POSITION, COLUMN_NAME AS COLUMN_NAME, DATA_TYPE AS DATA_TYPE, "
        "COLUMN_TYPE AS COLUMN_TYPE, IS_NULLABLE AS IS_NULLABLE, EXTRA AS EXTRA, COLUMN_COMMENT AS COLUMN_COMMENT, "
        "COLUMN_DEFAULT AS COLUMN_DEFAULT, CHARACTER_MAXIMUM_LENGTH AS CHARACTER_MAXIMUM_LENGTH, "
        "NUMERIC_PRECISION AS NUMERIC_PRECISION, NUMERIC_SCALE AS NUMERIC_SCALE, COLUMN_KEY AS COLUMN_KEY "
        "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = ? AND TABLE_NAME = ? ORDER BY ORDINAL_POSITION",
        {schema, table}));
    for (Value& column : columns) column.set("COLUMN_DEFAULT", catalogue_default(column["COLUMN_DEFAULT"]));
    return columns;
}

}  // namespace vy
