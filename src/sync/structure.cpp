/*
 * Dumps the tables and columns of a database schema to a JSON file, and compares two such files
 * into a third that lists the differences. The dump operation reads the catalogue, the check
 * operation hands two decoded files to compare_structures, and the load operation reads the dump
 * back only to log its values. They share no state but the database folder, so a load sees
 * whatever dump was written last. Files that cannot be read, decoded or written raise exceptions,
 * while unusable names and empty structures come back as negative result codes.
 */
#include "sync/structure.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "sync/catalogue.h"

namespace vy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStructureFile = "sqlfile.txt";
constexpr const char* kDifferenceFile = "sqlfile_result.txt";

// The database folder beside the application root, reached from the working folder.
fs::path database_folder(const Call& call) { return (fs::path(call.node.settings.workdir) / ".." / "database").lexically_normal(); }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The message names the file without its folder.
    if (!in) throw std::runtime_error("cannot open " + path.filename().string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Value read_json_file(const fs::path& path) {
    Parsed parsed = json_read(read_file(path));
    if (!parsed.ok()) throw std::runtime_error(path.filename().string() + " is not JSON: " + parsed.error);
    return parsed.value;
}

void write_json_file(const fs::path& path, const Value& value) {
    std::error_code ec;
    // A failure here is not reported on its own: the stream then fails to open, and the test after
    // close throws.
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << json_write(value);
    // Closing first flushes the buffer, so a write that fails only at the end is still caught by
    // the test below.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.filename().string());
}

// Everything present except an empty text counts as yes, "0" and false included.
bool asks_to_show(const Value& isshow) { return isshow.is_present() && !(isshow.is_text() && isshow.as_text().empty()); }

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A decoded structure file that holds nothing: null, an empty text or an empty list.
bool holds_nothing(const Value& structure) {
    return structure.is_absent() || (structure.is_text() && structure.as_text().empty()) ||
           (structure.is_record() && structure.size() == 0);
}

std::vector<Value> items_of(const Value& list) {
    std::vector<Value> items;
    for (const auto& [key, item] : list.as_record()) items.push_back(item);
    return items;
}

// Returns the first match as a pointer into `list`, valid only while that list lives unchanged.
const Value* find_by(const Value& list, const char* key, const Value& name) {
    for (const auto& [position, item] : list.as_record())
        if (item[key] == name) return &item;
    return nullptr;
}

// The parts naming the attributes in which two same-named columns differ.
std::string difference_parts(const Value& source, const Value& purpose) {
    // Each part keeps its closing "、", so several can be joined as they are: a differing type and
    // default give "类型或长度不同、默认值不同、".
    static const std::pair<const char*, const char*> kParts[] = {{"COLUMN_TYPE", "类型或长度不同、"},
                                                                 {"COLUMN_DEFAULT", "默认值不同、"},
                                                                 {"IS_NULLABLE", "是否为空、"},
                                                                 {"EXTRA", "自增字段或时间戳、"}};
    std::string parts;
    for (const auto& [attribute, part] : kParts)
        if (source[attribute] != purpose[attribute]) parts += part;
    return parts;
}

// Position, comment and DATA_TYPE are not compared, so a column that was only moved or given
// another comment still matches.
bool columns_match(const Value& source, const Value& purpose) {
    for (const char* attribute : {"COLUMN_NAME", "COLUMN_TYPE", "COLUMN_DEFAULT", "IS_NULLABLE", "EXTRA"})
        if (source[attribute] != purpose[attribute]) return false;
    return true;
}

bool column_in_order(const Value& column, const Value& purpose_columns) {
    for (const auto& [position, candidate] : purpose_columns.as_record())
        if (columns_match(column, candidate)) return true;
    return false;
}

// Full matches are dropped first. A remaining column is missing when `purpose_table` has none of
// that name, and differing otherwise. The walk covers the source columns only, so extra columns in
// `purpose_table` are not reported.
Value column_findings(const Value& source_table, const Value& purpose_table, int64_t logtype) {
    Value findings = Value::list();
    const Value& purpose_columns = purpose_table["column"];
    for (const Value& column : items_of(source_table["column"])) {
        if (column_in_order(column, purpose_columns)) continue;
        const Value* same_name = find_by(purpose_columns, "COLUMN_NAME", column["COLUMN_NAME"]);
        if (!same_name && (logtype == 0 || logtype == 1))
            findings.push(Value::of({{"COLUMN_NAME", column["COLUMN_NAME"]}, {"COLUMN_INFO", "缺少字段"}}));
        else if (same_name && logtype == 0)
            findings.push(Value::of({{"COLUMN_NAME", column["COLUMN_NAME"]},
                                     {"DFFMSG", difference_parts(column, *same_name)},
                                     {"COLUMN_INFO", "字段信息不符"}}));
    }
    return findings;
}

// The structure file's column record: the eight attributes as the catalogue reports them.
Value dumped_column(const Value& column) {
    Value record = Value::record();
    for (const char* attribute : {"ORDINAL_POSITION", "COLUMN_NAME", "DATA_TYPE", "COLUMN_TYPE", "IS_NULLABLE", "EXTRA",
                                  "COLUMN_COMMENT", "COLUMN_DEFAULT"})
        record.set(attribute, column[attribute]);
    return record;
}

}  // namespace

// For ('orgtype','news') the parentheses come off, the rest is split at the comma, and each piece
// loses its quotes: orgtype, news. One bad piece rejects the whole list, so a caller never gets
// part of it.
std::optional<std::vector<std::string>> parse_table_list(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return std::nullopt;
    std::vector<std::string> names;
    for (const std::string& piece : split(text.substr(1, text.size() - 2), ",")) {
        // Three characters are the least for a quoted name; '' has two and is refused.
        if (piece.size() < 3 || piece.front() != '\'' || piece.back() != '\'') return std::nullopt;
        std::string name = piece.substr(1, piece.size() - 2);
        for (char c : name)
            if (!is_name_character(c)) return std::nullopt;
        names.push_back(std::move(name));
        // Tested after the push, so exactly kMaxListedTables names pass and one more does not.
        if (names.size() > kMaxListedTables) return std::nullopt;
    }
    return names;
}

std::optional<std::string> structure_file_name(const std::string& value) {
    // A path handed to the system as a C string ends at the first NUL, so the name opened would
    // differ from the name checked.
    if (value.find('\0') != std::string::npos) return std::nullopt;
    // Folders in the value are dropped: "a/b/dump.txt" gives "dump.txt". "a/" gives an empty name
    // and "a/.." gives "..", which the next test turns away.
    std::string name = fs::path(value).filename().string();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return name;
}

// Walks the tables of `source`, so a table found only in `purpose` goes unreported. A missing
// table is listed for every `logtype`; a table present in both appears only if column_findings
// returned something.
Value compare_structures(const Value& source, const Value& purpose, int64_t logtype) {
    Value findings = Value::list();
    for (const Value& table : items_of(source)) {
        const Value* purpose_table = find_by(purpose, "TABLE_NAME", table["TABLE_NAME"]);
        if (!purpose_table) {
            findings.push(Value::of({{"table_name", table["TABLE_NAME"]}, {"table_info", "缺少表"}}));
            continue;
        }
        Value columns = column_findings(table, *purpose_table, logtype);
        if (columns.size() > 0)
            findings.push(Value::of({{"table_name", table["TABLE_NAME"]}, {"column", columns}, {"table_info", "字段差异"}}));
    }
    return findings;
}

Value dbsql_getstructure(Call& call) {
    // Stays empty when the call gives no tablename, and the dump then takes in every table of the
    // schema.
    std::optional<std::vector<std::string>> wanted;
    if (call.data["tablename"].is_present()) {
        wanted = parse_table_list(call.data["tablename"].as_text());
        if (!wanted) throw std::runtime_error("tablename is not a list of quoted table names");
    }
    const std::string schema = call.data["dbname"].as_text();
    Value structure = Value::list();
    for (const Value& table : catalogue_tables(call.node.db, schema)) {
        const std::string& name = table["TABLE_NAME"].as_text();
        // Names are compared exactly, and a wanted name the schema lacks is passed over without an
        // error.
        if (wanted && std::find(wanted->begin(), wanted->end(), name) == wanted->end()) continue;
        Value columns = Value::list();
        for (const Value& column : catalogue_columns(call.node.db, schema, name)) columns.push(dumped_column(column));
        structure.push(Value::of({{"TABLE_NAME", name}, {"column", columns}}));
    }
    write_json_file(database_folder(call) / kStructureFile, structure);
    Value reply = Value::of({{"result", 1}, {"status", true}});
    if (asks_to_show(call.data["isshow"])) reply.set("structure", structure);
    return reply;
}

Value dbsql_loadstructurefromfile(Call& call) {
    Value structure = read_json_file(database_folder(call) / kStructureFile);
    // Values go to the log and nowhere else; the database is not touched.
    for (const Value& table : items_of(structure))
        for (const Value& column : items_of(table["column"]))
            for (const auto& [attribute, value] : column.as_record()) log_info() << value.as_text();
    return Value::of({{"result", 1}, {"status", true}});
}

Value dbsql_checkstructurefromfile(Call& call) {
    // Result -1 stands for an unusable file name, -2 for an empty source and -3 for an empty
    // purpose. They are tested in that order, so the purpose file is not opened when the source is
    // empty.
    auto failure = [](int64_t result) { return Value::of({{"result", result}, {"status", false}}); };
    std::optional<std::string> source_name = structure_file_name(call.data["source"].as_text());
    std::optional<std::string> purpose_name = structure_file_name(call.data["purpose"].as_text());
    if (!source_name || !purpose_name) return failure(-1);
    const fs::path folder = database_folder(call);
    Value source = read_json_file(folder / *source_name);
    if (holds_nothing(source)) return failure(-2);
    Value purpose = read_json_file(folder / *purpose_name);
    if (holds_nothing(purpose)) return failure(-3);
    Value findings = compare_structures(source, purpose, numint(call.data["logtype"]));
    write_json_file(folder / kDifferenceFile, findings);
    Value reply = Value::of({{"result", 1}, {"status", true}});
    if (asks_to_show(call.data["isshow"])) reply.set("finddb", findings);
    return reply;
}

}  // namespace vy
