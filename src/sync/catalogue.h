// MariaDB's schema catalogue as the schema tools read it: the tables of a schema and the
// columns of a table, with every value as text and defaults in one form.
#pragma once

#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// A MySQL identifier in backticks, backticks inside doubled: safe for any name.
std::string quoted_identifier(const std::string& name);

// The catalogue's COLUMN_DEFAULT in the form the schema tools use: absent when the column
// has no default (MariaDB writes the text NULL for a nullable column without one), a quoted
// literal without its quotes and with '' undoubled, current_timestamp() as
// CURRENT_TIMESTAMP, anything else as the catalogue writes it.
Value catalogue_default(const Value& column_default);

// The tables of a schema in the catalogue's order: {TABLE_NAME, TABLE_TYPE, CREATE_TIME,
// TABLE_COMMENT, TABLE_COLLATION}, all texts. Throws std::runtime_error when the query
// fails, on SQLite always (it has no such catalogue).
std::vector<Value> catalogue_tables(Database& db, const std::string& schema);

// The columns of a table by ordinal position: ORDINAL_POSITION, COLUMN_NAME, DATA_TYPE,
// COLUMN_TYPE, IS_NULLABLE, EXTRA, COLUMN_COMMENT, COLUMN_DEFAULT (absent for none), and for
// the dictionary CHARACTER_MAXIMUM_LENGTH, NUMERIC_PRECISION, NUMERIC_SCALE, COLUMN_KEY.
// All texts; absent catalogue values stay absent. Throws like catalogue_tables.
std::vector<Value> catalogue_columns(Database& db, const std::string& schema, const std::string& table);

}  // namespace vy
