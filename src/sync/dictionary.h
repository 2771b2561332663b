// The schema dictionary: classes (tables) and properties (columns) of a database under a
// language id, filled from MariaDB's schema catalogue, and the look-ups the script writer
// uses. A dictionary filled from this node's schema has the database's name as language id.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/schema.h"
#include "core/lib/value.h"

namespace vy {

// Fills or refreshes the dictionary of the schema `database` from the catalogue: 1, or 0 when
// the catalogue cannot be listed (always on SQLite). A class keeps its number across
// refreshes; a new class gets the next number above every class of every language (1001
// first). Each class is replaced with its properties in one transaction; one that fails is
// printed and the filling goes on with the next.
int64_t tabletodbdict(Database& db, const std::string& database);

// Writes the property rows of one table under the class, replacing the class's properties in
// one transaction: 1, or 0 when that fails. Throws when the catalogue cannot be read.
int64_t tabletodbpropdict(Database& db, const std::string& database, const std::string& table, int64_t class_id);

struct TableId {
    int64_t class_id = 0;      // 0 when no class has the table
    std::string dataset_name;  // empty then
};
// A class of that table under any language, the first the database returns.
TableId gettableid(Database& db, const std::string& table);

// The property rows of the class of that language, by PropID: PropName, DatasetName,
// FieldName, FieldType, DataWidth, DecimalDigits, DefaultValue, IsPrimaryKey, IsRequired,
// IsAutoOrder, and DTContent, DTLen, DTDec of the data type whose DTypeID is the PropType
// (absent without one). Throws when the statement fails.
std::vector<Value> gettablefieldinfo(Database& db, const std::string& lang_id, int64_t class_id);

// The insert of one row into the table, taking each column's value from `row` by name (0 or
// empty text when the row lacks it) and `lang_id` as LangID whatever the row says.
Statement dictionary_insert(const TableSpec& table, const Value& row, const std::string& lang_id);

// The text cut to at most `max_bytes` at a character boundary, so valid UTF-8 stays valid.
std::string utf8_prefix(std::string_view text, size_t max_bytes);

}  // namespace vy
