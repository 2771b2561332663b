/*
 * Fills the schema dictionary, one class row per table and one property row per column, from the
 * database's own catalogue, and reads it back. tabletodbdict goes through the base tables and
 * replaces each one's rows in a transaction of its own; tabletodbpropdict does the same for the
 * properties of one class. Both build their inserts with dictionary_insert, which the exchange
 * with peers uses as well. The database name serves as the language id of the rows made here.
 */
#include "sync/dictionary.h"

#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/log.h"
#include "sync/catalogue.h"
#include "sync/schema.h"

namespace vy {

namespace {

// The base for an empty dictionary: the number is raised before use, so the first class gets 1001.
constexpr int64_t kFirstClassBase = 1000;
constexpr size_t kPropNameBytes = 40;

bool has_character_length(const std::string& type) { return type == "char" || type == "varchar" || type == "varbinary"; }

Value class_row(const Value& table) {
    const std::string& comment = table["TABLE_COMMENT"].as_text();
    return Value::of({{"ClassType", 0},
                      {"ClassName", comment.empty() ? table["TABLE_NAME"] : Value(comment)},
                      {"DatasetName", table["TABLE_NAME"]},
                      {"VerNo", "1.0"},
                      {"UsedLevel", 1}});
}

// Maps one catalogue column to a property row. A varchar(40) takes its width 40 from the character
// length, while a decimal(10,2) takes 10 from the precision and 2 from the scale. IsRequired is 1
// when the column allows NULL, and a column without a default gets the text nil; column_definition
// in the script code relies on both.
Value property_row(const Value& column, const std::string& table, int64_t class_id, int64_t prop_id) {
    const std::string& type = column["DATA_TYPE"].as_text();
    int64_t width = numint(has_character_length(type) ? column["CHARACTER_MAXIMUM_LENGTH"] : column["NUMERIC_PRECISION"]);
    std::string name = utf8_prefix(column["COLUMN_NAME"].as_text(), kPropNameBytes);
    const Value& default_value = column["COLUMN_DEFAULT"];
    return Value::of({{"ClassID", class_id},
                      {"PropID", prop_id},
                      {"PropName", name},
                      {"DatasetName", table},
                      {"FieldName", column["COLUMN_NAME"]},
                      {"FieldType", type},
                      {"PropType", "0"},
                      {"DataWidth", width},
                      {"DispWidth", width},
                      {"DecimalDigits", numint(column["NUMERIC_SCALE"])},
                      {"IsPrimaryKey", column["COLUMN_KEY"] == Value("PRI") ? 1 : 0},
                      {"IsRequired", column["IS_NULLABLE"] == Value("YES") ? 1 : 0},
                      {"DefaultValue", default_value.is_present() ? default_value : Value("nil")},
                      {"Description", column["COLUMN_COMMENT"].as_text()},
                      {"IsAutoOrder", column["EXTRA"] == Value("auto_increment") ? 1 : 0},
                      {"VerNo", "1.0"},
                      {"Caption", name}});
}

std::vector<Statement> property_statements(Database& db, const std::string& database, const std::string& table,
                                           int64_t class_id) {
    std::vector<Statement> statements;
    // Raised before each use, so the columns are numbered 1, 2, 3 in their ordinal order, which
    // gettablefieldinfo later sorts by.
    int64_t prop_id = 0;
    for (const Value& column : catalogue_columns(db, database, table))
        statements.push_back(dictionary_insert(class_prop_dict_table(), property_row(column, table, class_id, ++prop_id), database));
    return statements;
}

Statement delete_class_properties(const std::string& lang_id, int64_t class_id) {
    return {"DELETE FROM tsysclasspropdict WHERE LangID = ? AND ClassID = ?", {lang_id, class_id}};
}

// A failed transaction is logged and reported as false, not thrown, so that tabletodbdict can go
// on with the next table.
bool run_logged(Database& db, const std::vector<Statement>& statements, const std::string& what) {
    TransactionResult result = db.transaction(statements);
    if (!result.committed) log_error() << what << " not written: " << result.error;
    return result.committed;
}

}  // namespace

std::string utf8_prefix(std::string_view text, size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    // text[end] is the first byte left out. While it is a UTF-8 continuation byte, the cut would
    // split a character, so it moves back. With 14 characters of 3 bytes (42 in all) and a limit
    // of 40, byte 40 is a continuation and byte 39 starts a character, so 39 bytes or 13
    // characters remain.
    size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// Column names come from the table's specification and never from the row, which may have been
// sent by a peer: unknown keys in the row are ignored, and its values travel as parameters.
Statement dictionary_insert(const TableSpec& table, const Value& row, const std::string& lang_id) {
    Statement insert{"INSERT INTO " + table.name + " (", {}};
    std::string placeholders;
    for (const ColumnSpec& column : table.columns) {
        // Still empty at the first column, so the comma is written only between columns.
        if (!insert.params.empty()) {
            insert.sql += ", ";
            placeholders += ", ";
        }
        insert.sql += column.name;
        placeholders += "?";
        const Value& value = row[column.name];
        // The row's own LangID is passed over, so a received row is stored under the id chosen by
        // the caller. A missing text value is stored as empty text, not as NULL.
        if (column.name == "LangID")
            insert.params.emplace_back(lang_id);
        else if (column.type == ColumnType::Integer)
            insert.params.emplace_back(numint(value));
        else
            insert.params.emplace_back(value.is_present() ? value.as_text() : std::string());
    }
    insert.sql += ") VALUES (" + placeholders + ")";
    return insert;
}

int64_t tabletodbdict(Database& db, const std::string& database) {
    std::vector<Value> tables;
    try {
        // On SQLite catalogue_tables throws, so the run ends here with 0 and the dictionary
        // unchanged.
        tables = catalogue_tables(db, database);
    } catch (const std::exception& e) {
        log_error() << "dictionary of " << database << " not filled: " << e.what();
        return 0;
    }
    // The maximum is taken over all languages, so a new class gets a number above those of the
    // dictionaries received from peers too.
    DbFirst top = db.first("SELECT MAX(ClassID) AS highest FROM tsysclassdict");
    if (!top.ok) return 0;
    int64_t highest = numint(top.row["highest"], kFirstClassBase);
    for (const Value& table : tables) {
        // Views are listed in the catalogue as well, and are passed over here.
        if (table["TABLE_TYPE"] != Value("BASE TABLE")) continue;
        const std::string& name = table["TABLE_NAME"].as_text();
        DbFirst known = db.first("SELECT ClassID FROM tsysclassdict WHERE LangID = ? AND DatasetName = ?", {database, name});
        // A failed lookup must not pass for an unknown table, which would get a second class id;
        // the table is skipped and keeps its rows.
        if (!known.ok) continue;
        // A known table keeps its class id through each rebuild; a new one takes the next number,
        // 1006 when the highest is 1005.
        int64_t class_id = known.row.is_present() ? numint(known.row["ClassID"]) : ++highest;
        std::vector<Statement> statements{{"DELETE FROM tsysclassdict WHERE LangID = ? AND ClassID = ?", {database, class_id}},
                                          delete_class_properties(database, class_id)};
        Value row = class_row(table);
        row.set("ClassID", class_id);
        statements.push_back(dictionary_insert(class_dict_table(), row, database));
        // The columns are read before the transaction starts, so when the read fails the table's
        // earlier rows are still in place.
        try {
            for (Statement& insert : property_statements(db, database, name, class_id)) statements.push_back(std::move(insert));
        } catch (const std::exception& e) {
            log_error() << "columns of " << name << " not read: " << e.what();
            continue;
        }
        run_logged(db, statements, "class " + name);
    }
    return 1;
}

// Leaves the class row alone. Unlike in tabletodbdict, a failed read of the columns is thrown to
// the caller; 0 stands for a failed write.
int64_t tabletodbpropdict(Database& db, const std::string& database, const std::string& table, int64_t class_id) {
    std::vector<Statement> statements{delete_class_properties(database, class_id)};
    for (Statement& insert : property_statements(db, database, table, class_id)) statements.push_back(std::move(insert));
    return run_logged(db, statements, "properties of " + table) ? 1 : 0;
}

TableId gettableid(Database& db, const std::string& table) {
    Value found = first_row_or_throw(db, "SELECT ClassID, DatasetName FROM tsysclassdict WHERE DatasetName = ?", {table});
    if (!found.is_present()) return {};
    return {numint(found["ClassID"]), found["DatasetName"].as_text()};
}

// The left join keeps properties whose PropType has no row in tsysdatatype. Their DT values are
// absent, and property_type then falls back on FieldType.
std::vector<Value> gettablefieldinfo(Database& db, const std::string& lang_id, int64_t class_id) {
    return db.rowsa(
        "SELECT p.PropName AS PropName, p.DatasetName AS DatasetName, p.FieldName AS FieldName, "
        "p.FieldType AS FieldType, p.DataWidth AS DataWidth, p.DecimalDigits AS DecimalDigits, "
        "p.DefaultValue AS DefaultValue, p.IsPrimaryKey AS IsPrimaryKey, p.IsRequired AS IsRequired, "
        "p.IsAutoOrder AS IsAutoOrder, t.DTContent AS DTContent, t.DTLen AS DTLen, t.DTDec AS DTDec "
        "FROM tsysclasspropdict p LEFT JOIN tsysdatatype t ON t.DTypeID = p.PropType "
        "WHERE p.LangID = ? AND p.ClassID = ? ORDER BY p.PropID",
        {lang_id, class_id});
}

}  // namespace vy
