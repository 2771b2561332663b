/*
 * Turns dictionary rows into MySQL statements, either as text or appended to a script file. Both
 * the creation scripts and the ALTER TABLE lines get their column text from column_definition,
 * which asks property_type for the type and gives nothing when the type is not on the list. The
 * creation path reads its properties through gettablefieldinfo, while the difference script
 * compares two stored dictionaries with a query of its own. Neither looks at the live tables, so
 * the dictionaries must be up to date before a script is made.
 */
#include "sync/dict_scripts.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/log.h"
#include "sync/catalogue.h"
#include "sync/dictionary.h"

namespace vy {

namespace {

constexpr const char* kLineEnd = "\r\n";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// The comparison ignores case, but callers write the name as the dictionary spells it: VarChar
// passes and stays VarChar.
bool allowed_type(const std::string& type) {
    static const std::set<std::string> kTypes = {
        "tinyint", "smallint", "mediumint", "int",    "integer",    "bigint",   "decimal",  "numeric",
        "float",   "double",   "real",      "bit",    "bool",       "boolean",  "char",     "varchar",
        "binary",  "varbinary", "tinytext", "text",   "mediumtext", "longtext", "tinyblob", "blob",
        "mediumblob", "longblob", "date",   "datetime", "timestamp", "time",    "year",     "json"};
    return kTypes.count(lower(type)) > 0;
}

// MySQL by default reads a backslash in a literal as an escape, so it is doubled like the quote:
// it's becomes 'it''s'.
std::string literal(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'' || c == '\\') quoted += c;
        quoted += c;
    }
    return quoted + "'";
}

// Text inside a /* */ comment cannot close it.
std::string comment_text(std::string text) {
    // The space put between the two signs cannot form a new pair with its neighbours, so the
    // search comes to an end.
    for (size_t at; (at = text.find("*/")) != std::string::npos;) text.replace(at, 2, "* /");
    return text;
}

std::string with_width(const std::string& type, int64_t width) { return type + "(" + std::to_string(width) + ")"; }
std::string with_width(const std::string& type, int64_t width, int64_t decimals) {
    return type + "(" + std::to_string(width) + "," + std::to_string(decimals) + ")";
}

bool is_one_of(const std::string& type, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&](const char* name) { return type == name; });
}

// Where the type will stand. Only Create looks at the data type table's DTContent, and only Modify
// gives integer types a width.
enum class TypeUse { Create, Add, Modify };

// The property's type, or nullopt when its type name is not on the list.
std::optional<std::string> property_type(const Value& property, TypeUse use) {
    const Value& content = property["DTContent"];
    // DTContent is present when the property's PropType matched a row of tsysdatatype, and then
    // wins over FieldType. VarChar with DTLen 50 gives VarChar(50); numeric with DTLen 10 and
    // DTDec 2 gives numeric(10,2).
    if (use == TypeUse::Create && content.is_present()) {
        const std::string& name = content.as_text();
        if (!allowed_type(name)) return std::nullopt;
        if (name == "Char" || name == "VarChar") return with_width(name, numint(property["DTLen"]));
        if (name == "numeric") return with_width(name, numint(property["DTLen"]), numint(property["DTDec"]));
        return name;
    }
    // Here the type and sizes come from the property itself: varchar with width 40 gives
    // varchar(40), decimal with 10 and 2 gives decimal(10,2), and text stays bare.
    const std::string& type = property["FieldType"].as_text();
    if (!allowed_type(type)) return std::nullopt;
    int64_t width = numint(property["DataWidth"]);
    if (is_one_of(type, {"char", "varchar", "varbinary"})) return with_width(type, width);
    if (is_one_of(type, {"decimal", "float", "double"})) return with_width(type, width, numint(property["DecimalDigits"]));
    // An int of width 10 is written int(10) in MODIFY COLUMN but plain int in ADD COLUMN and
    // CREATE TABLE.
    if (use == TypeUse::Modify && is_one_of(type, {"int", "bigint", "integer"})) return with_width(type, width);
    return type;
}

// The type and what follows it on a property line; nullopt when the property is left out.
std::optional<std::string> column_definition(const Value& property, TypeUse use) {
    std::optional<std::string> type = property_type(property, use);
    if (!type) {
        log_error() << "property " << property["DatasetName"].as_text() << "." << property["FieldName"].as_text()
                    << " left out: type " << property["FieldType"].as_text() << " " << property["DTContent"].as_text()
                    << " is not a MySQL type name";
        return std::nullopt;
    }
    // Despite its name, IsRequired is 1 for a column that allows NULL: property_row sets it from
    // IS_NULLABLE = YES. Swapping the two words here would turn the nullability of each column
    // around.
    std::string text = *type + (numint(property["IsRequired"]) == 1 ? " NULL" : " NOT NULL");
    if (numint(property["IsAutoOrder"]) == 1) text += " AUTO_INCREMENT";
    // The text nil is what property_row stores for a column without a default, and an empty text
    // is treated the same. CURRENT_TIMESTAMP must stay unquoted, or MySQL would take it for an
    // ordinary text.
    const std::string& default_value = property["DefaultValue"].as_text();
    if (default_value == "CURRENT_TIMESTAMP")
        text += " DEFAULT CURRENT_TIMESTAMP";
    else if (!default_value.empty() && default_value != "nil")
        text += " DEFAULT " + literal(default_value);
    if (!property["PropName"].as_text().empty()) text += " COMMENT " + literal(property["PropName"].as_text());
    return text;
}

std::string create_script(const Value& dictionary_class, const std::vector<Value>& properties) {
    const std::string dataset = dictionary_class["DatasetName"].as_text();
    std::string script = " /*建立" + comment_text(dictionary_class["ClassName"].as_text()) + "的数据表：" +
                         comment_text(dataset) + "*/" + kLineEnd;
    script += " /*日期：" + local_time_text(std::time(nullptr)) + "  */" + kLineEnd;
    script += std::string(" /*建立者：") + kScriptCreator + " */" + kLineEnd;
    script += "CREATE TABLE " + quoted_identifier(dataset) + " (" + kLineEnd;
    std::vector<std::string> lines, keys;
    for (const Value& property : properties) {
        std::optional<std::string> definition = column_definition(property, TypeUse::Create);
        if (!definition) continue;
        lines.push_back(quoted_identifier(property["FieldName"].as_text()) + " " + *definition);
        // Reached only by properties that were kept, so the key never names a column that the
        // table lacks.
        if (numint(property["IsPrimaryKey"]) == 1) keys.push_back(quoted_identifier(property["FieldName"].as_text()));
    }
    // The last column gets a comma only when the PRIMARY KEY line follows it, as MySQL accepts no
    // comma before the closing bracket.
    for (size_t i = 0; i < lines.size(); ++i)
        script += lines[i] + (i + 1 < lines.size() || !keys.empty() ? "," : "") + kLineEnd;
    if (!keys.empty()) {
        script += "PRIMARY KEY (";
        for (size_t i = 0; i < keys.size(); ++i) script += (i ? "," : "") + keys[i];
        script += std::string(")") + kLineEnd;
    }
    return script + ");" + kLineEnd;
}

std::vector<Value> classes_of(Database& db, const std::string& lang_id) {
    return db.rowsa("SELECT ClassID, ClassName, DatasetName FROM tsysclassdict WHERE LangID = ? ORDER BY ClassID", {lang_id});
}

// The name is exact to the second and the file is opened for appending, so two runs within one
// second write to the same file. Binary mode keeps the line ends as written on platforms that
// would translate them.
std::ofstream open_script_file(const Node& node) {
    std::string name = "tablecreate" + local_time_as("%Y%m%d%H%M%S", std::time(nullptr)) + ".sql";
    std::ofstream out(std::filesystem::path(node.settings.workdir) / name, std::ios::binary | std::ios::app);
    if (!out) throw std::runtime_error("cannot open the script file " + name);
    return out;
}

// The stream does not throw by itself here; it only records a failure in its state, which this
// check turns into an exception.
void write_or_throw(std::ofstream& out, const std::string& text) {
    out << text;
    if (!out) throw std::runtime_error("cannot write the script file");
}

}  // namespace

std::string gettablecreatetablesql(Node& node, const std::string& lang_id, int64_t class_id) {
    if (!node.db.is_mysql()) return {};
    // ClassID alone does not name a class: a dictionary received from a peer keeps the peer's
    // class ids, so the same number can occur under several languages.
    Value found = first_row_or_throw(node.db, "SELECT ClassName, DatasetName FROM tsysclassdict WHERE LangID = ? AND ClassID = ?",
                                  {lang_id, class_id});
    if (!found.is_present()) return {};
    return create_script(found, gettablefieldinfo(node.db, lang_id, class_id));
}

int64_t getallcreatetablesql(Node& node, const std::string& lang_id, const std::string& /*version*/) {
    // Opened before the first query, so a file exists even when the language has no classes. On a
    // database other than MySQL the scripts are empty, and the answer is still 1.
    std::ofstream out = open_script_file(node);
    for (const Value& dictionary_class : classes_of(node.db, lang_id))
        write_or_throw(out, gettablecreatetablesql(node, lang_id, numint(dictionary_class["ClassID"])));
    return 1;
}

int64_t diffdatabasetosql(Node& node, const std::string& source, const std::string& destination) {
    std::ofstream out = open_script_file(node);
    std::set<std::string> destination_tables, new_tables;
    // Tables are matched by name, since each dictionary may number its classes differently.
    for (const Value& dictionary_class : classes_of(node.db, destination))
        destination_tables.insert(dictionary_class["DatasetName"].as_text());
    for (const Value& dictionary_class : classes_of(node.db, source)) {
        const std::string& dataset = dictionary_class["DatasetName"].as_text();
        if (destination_tables.count(dataset)) continue;
        new_tables.insert(dataset);
        write_or_throw(out, gettablecreatetablesql(node, source, numint(dictionary_class["ClassID"])));
    }
    // The destination's language is tested in the join and not in WHERE, so a source column
    // without a partner stays in the result with an empty DestinationField. Because that test
    // comes first in the text, `destination` is the first parameter. Type and width alone decide
    // what counts as changed: varchar 60 against varchar 40 is listed, a different default is not.
    // Columns that only the destination has are not found, so nothing is dropped.
    std::vector<Value> changed = node.db.rowsa(
        "SELECT s.PropName AS PropName, s.DatasetName AS DatasetName, s.FieldName AS FieldName, "
        "s.FieldType AS FieldType, s.DataWidth AS DataWidth, s.DecimalDigits AS DecimalDigits, "
        "s.DefaultValue AS DefaultValue, s.IsRequired AS IsRequired, s.IsAutoOrder AS IsAutoOrder, "
        "d.FieldName AS DestinationField "
        "FROM tsysclasspropdict s LEFT JOIN tsysclasspropdict d ON d.LangID = ? AND d.DatasetName = s.DatasetName "
        "AND d.FieldName = s.FieldName "
        "WHERE s.LangID = ? AND (d.FieldName IS NULL OR d.FieldType <> s.FieldType OR d.DataWidth <> s.DataWidth) "
        "AND NOT (d.FieldName IS NOT NULL AND s.FieldType = 'bigint' AND d.FieldType = 'bigint') "
        "ORDER BY s.ClassID, s.PropID",
        {destination, source});
    for (const Value& property : changed) {
        // The creation script of a new table already holds its columns; an ADD COLUMN for them
        // would fail.
        if (new_tables.count(property["DatasetName"].as_text())) continue;
        bool missing = !property["DestinationField"].is_present();
        // The query selects no DTContent, and neither Add nor Modify reads it, so the type comes
        // from FieldType and DataWidth.
        std::optional<std::string> definition = column_definition(property, missing ? TypeUse::Add : TypeUse::Modify);
        if (!definition) continue;
        write_or_throw(out, "ALTER TABLE " + quoted_identifier(property["DatasetName"].as_text()) +
                                (missing ? " ADD COLUMN " : " MODIFY COLUMN ") +
                                quoted_identifier(property["FieldName"].as_text()) + " " + *definition + ";" + kLineEnd);
    }
    return 0;
}

}  // namespace vy
