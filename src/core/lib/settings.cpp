/*
 * Builds the settings tree from built-in defaults and an optional TOML site file, then answers
 * typed lookups by section and key. `load_settings` passes the file text through
 * `read_settings_toml`, whose converter turns TOML nodes into records, and overlays the result on
 * the defaults. Load problems come back as error texts beside an empty result. The accessors share
 * one lenient number reading, so values may be numbers or decimal texts. Other helpers write a
 * tree back as TOML or copy it with secrets masked.
 */
#include "core/lib/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>
#include <vector>

#include <toml++/toml.h>

#include "core/lib/json.h"

namespace vy {

namespace fs = std::filesystem;

// Ports stand here both as texts and as integers. `Settings::number` reads "10503" and 10503
// alike, but code that takes the raw value sees the difference.
Value default_settings() {
    Value empty = Value::record();
    return Value::of({
        {"server", Value::of({{"port", "10503"},
                              {"web_port", "10504"},
                              {"servername", "VY服务器"},
                              {"servertype", "通讯服务器"},
                              {"bind", "0.0.0.0"},
                              {"udp_port", "10505"},
                              {"broadcast", "255.255.255.255"}})},
        {"webserver", Value::of({{"site", "http://127.0.0.1:10504"},
                                 {"site_root", "../app/html"},
                                 {"ext_root", "/ext"},
                                 {"configfile", "vyconfig11"}})},
        {"protocols", Value::list({"pkg"})},
        {"protocols_udp", empty},
        {"midwares", empty},
        {"timers", empty},
        {"protocols_file", Value::list({"pkg", "file"})},
        {"database", Value::of({{"type", "mysql"},
                                {"conn", Value::of({{"database", "kelvane"},
                                                    {"user", "kelvane"},
                                                    {"server", "localhost"},
                                                    {"port", 3306}})}})},
        {"route_server", Value::of({{"selfhost", Value::of({{"host", "localhost"},
                                                           {"port", "10503"},
                                                           {"role", "message_trans"}})},
                                    {"transto", empty}})},
        {"transit", Value::of({{"enable", false}, {"port", 10503}})},
        {"auth", Value::of({{"type", "jwt"}, {"url", "localhost"}})},
        {"client_config", Value::of({{"ckfinder_root", "/ckfinder"}, {"default_orgid", "800188"}})},
        {"wxxcx_config", Value::of({{"default", empty}})},
    });
}

// ---- TOML ----

namespace {

// Walks the parsed tree depth first and keeps the first error. After a refusal the returned value
// is empty, so test `error` before using it. The error is never cleared, so use a new object for
// another conversion.
struct TomlConversion {
    std::string error;

    Value convert(const toml::node& node, std::string_view path, size_t depth) {
        // The root table has depth 0 and each table or array adds one, so a node at depth 32 is
        // still accepted and one at 33 is refused. This also bounds the recursion.
        if (depth > kSettingsMaxDepth) return refuse(path, "nested deeper than " + std::to_string(kSettingsMaxDepth));
        if (const toml::table* table = node.as_table()) return convert_table(*table, path, depth);
        if (const toml::array* array = node.as_array()) return convert_array(*array, path, depth);
        if (const auto* text = node.as_string()) return Value(text->get());
        if (const auto* integer = node.as_integer()) return Value(int64_t(integer->get()));
        if (const auto* boolean = node.as_boolean()) return Value(boolean->get());
        if (const auto* real = node.as_floating_point()) {
            // TOML has literals for infinity and not-a-number, so such values can pass the parser
            // and have to be stopped here.
            if (!std::isfinite(real->get())) return refuse(path, "infinite or undefined numbers are not settings");
            return Value(real->get());
        }
        if (const auto* date = node.as_date()) return Value(iso_text(date->get()));
        if (const auto* time = node.as_time()) return Value(iso_text(time->get()));
        if (const auto* date_time = node.as_date_time()) return Value(iso_text(date_time->get()));
        return refuse(path, "unknown kind of value");
    }

private:
    Value refuse(std::string_view path, const std::string& why) {
        if (error.empty()) error = std::string(path) + ": " + why;
        return {};
    }

    // toml++ keeps a table's keys sorted; put them back in the order of the text.
    Value convert_table(const toml::table& table, std::string_view path, size_t depth) {
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        // These pointers borrow from `table`, which must stay alive and unchanged until the loop
        // below has finished.
        for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            const auto& pa = a.first->source().begin;
            const auto& pb = b.first->source().begin;
            // Line decides first, then column, so keys of an inline table, which share a line,
            // also keep their written order.
            return std::tie(pa.line, pa.column) < std::tie(pb.line, pb.column);
        });
        Value record = Value::record();
        for (const auto& [key, node] : entries) {
            // The path names the setting in error texts: `server` at the root, then `server.port`
            // below it. The root's own path is empty, hence the case without a dot.
            std::string key_path = path.empty() ? std::string(key->str()) : std::string(path) + "." + std::string(key->str());
            Value value = convert(*node, key_path, depth + 1);
            // Checked before storing, so the first refusal ends the walk at this level and at
            // those above it.
            if (!error.empty()) return {};
            record.set(Key(std::string(key->str())), std::move(value));
        }
        return record;
    }

    Value convert_array(const toml::array& array, std::string_view path, size_t depth) {
        Value list = Value::record();
        for (size_t i = 0; i < array.size(); ++i) {
            // The path counts from 1 to match the record's keys: the element at i = 0 of
            // `protocols` is reported as `protocols[1]`.
            Value item = convert(array[i], std::string(path) + "[" + std::to_string(i + 1) + "]", depth + 1);
            if (!error.empty()) return {};
            list.push(std::move(item));
        }
        return list;
    }

    template <typename Moment>
    static std::string iso_text(const Moment& moment) {
        // The text comes from toml++'s stream operators, which lets one template serve dates,
        // times and date-times.
        std::ostringstream out;
        out << moment;
        return out.str();
    }
};

std::string describe(const toml::parse_error& e) {
    const auto& at = e.source().begin;
    return "line " + std::to_string(at.line) + ", column " + std::to_string(at.column) + ": " +
           std::string(e.description());
}

}  // namespace

Parsed read_settings_toml(std::string_view text, std::string_view source_name) {
    // The size is tested before parsing, so an oversized text costs no parsing work.
    if (text.size() > kSettingsMaxBytes)
        return {{}, "larger than " + std::to_string(kSettingsMaxBytes) + " bytes"};
    try {
        toml::table table = toml::parse(text, source_name);
        TomlConversion conversion;
        Value tree = conversion.convert(table, "", 0);
        // A text can be valid TOML and still be refused by the conversion; the tree is then
        // dropped and its error passed on.
        if (!conversion.error.empty()) return {{}, conversion.error};
        return {std::move(tree), ""};
    } catch (const toml::parse_error& e) {
        return {{}, describe(e)};
    }
}

namespace {

// TOML keys are texts, so other keys go through the JSON writer: the integer key 5 becomes "5".
std::string key_text(const Key& key) {
    if (key.is_text()) return key.as_text();
    return json_write(key.to_value());
}

// Declared ahead because `put_toml` calls both builders and they call it in turn; that mutual
// recursion follows nested records.
toml::array toml_array(const Value& list);
toml::table toml_table(const Value& record);

// Hands `put` the TOML node of the value; absent values are left out.
template <class Put>
void put_toml(const Value& value, Put&& put) {
    // The sequence test must come first, since a list is a record too and would otherwise be
    // written as a table with keys "1", "2" and so on. The node goes to a callback because its C++
    // type differs by branch.
    if (value.is_record() && value.is_sequence()) put(toml_array(value));
    else if (value.is_record()) put(toml_table(value));
    else if (value.is_text()) put(value.as_text());
    else if (value.is_integer()) put(value.as_integer());
    else if (value.is_float()) put(value.as_float());
    else if (value.is_bool()) put(value.as_bool());
}

toml::table toml_table(const Value& record) {
    toml::table table;
    for (const auto& [key, value] : record.as_record()) {
        const std::string name = key_text(key);
        put_toml(value, [&](auto&& node) { table.insert(name, std::forward<decltype(node)>(node)); });
    }
    return table;
}

toml::array toml_array(const Value& list) {
    toml::array array;
    for (const auto& entry : list.as_record())
        put_toml(entry.second, [&](auto&& node) { array.push_back(std::forward<decltype(node)>(node)); });
    return array;
}

}  // namespace

std::string write_settings_toml(const Value& tree) {
    std::ostringstream out;
    out << toml_table(tree) << "\n";
    return out.str();
}

Value overlay_site_settings(Value defaults, const Value& site) {
    // The replacement is not merged: a site whose `server` table holds only `port` loses the
    // default `bind`, while default sections it does not name stay.
    for (const auto& [key, value] : site.as_record()) defaults.set(key, value);
    return defaults;
}

// ---- Settings ----

namespace {

// The result is a view into the same characters, so the source text must outlive it. The casts are
// needed because `isspace` is undefined for negative char values.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<int64_t> whole_number_of_float(double d) {
    // The bounds lie just inside the int64 range (about 9.223e18), so the cast cannot overflow.
    // 3.0 gives 3, while 3.5 gives nothing.
    if (std::isfinite(d) && d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) return int64_t(d);
    return std::nullopt;
}

// A whole number given as an integer, a whole float or their decimal text.
std::optional<int64_t> whole_number(const Value& v) {
    if (v.is_integer()) return v.as_integer();
    if (v.is_float()) return whole_number_of_float(v.as_float());
    if (!v.is_text()) return std::nullopt;
    std::string_view s = trimmed(v.as_text());
    if (s.empty()) return std::nullopt;
    const char* end = s.data() + s.size();
    int64_t integer = 0;
    // The whole text must be consumed: "10503" is accepted, but "10503x" stops early and fails
    // both readings.
    if (auto [p, ec] = std::from_chars(s.data(), end, integer); ec == std::errc() && p == end) return integer;
    double real = 0;
    // This second reading takes forms such as "1e4", giving 10000. Digits too large for int64 also
    // arrive here and are refused by the float bounds.
    if (auto [p, ec] = std::from_chars(s.data(), end, real); ec == std::errc() && p == end)
        return whole_number_of_float(real);
    return std::nullopt;
}

Key text_key(std::string_view name) { return Key(name); }

}  // namespace

const Value& Settings::section(std::string_view name) const { return tree[text_key(name)]; }

// The reference leads into the settings tree, so do not keep it beyond the life of this object.
const Value& Settings::get(std::string_view section_name, std::string_view key) const {
    return section(section_name)[text_key(key)];
}

std::string Settings::text(std::string_view section_name, std::string_view key, std::string_view fallback) const {
    const Value& v = get(section_name, key);
    // An empty text counts as a given setting and is returned as it is; booleans and records lead
    // to the fallback.
    if (v.is_text()) return v.as_text();
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_float()) return format_float(v.as_float());
    return std::string(fallback);
}

int64_t Settings::number(std::string_view section_name, std::string_view key, int64_t fallback) const {
    // The fallback also covers values that are no whole number, such as "abc" or 10.5. A given 0
    // is kept.
    return whole_number(get(section_name, key)).value_or(fallback);
}

bool Settings::is_front_node() const {
    const Value& enable = get("transit", "enable");
    return enable.is_bool() && enable.as_bool();
}

bool Settings::is_admin(const Value& vyid) const {
    std::optional<int64_t> wanted = whole_number(vyid);
    // This early exit matters: without it, an unreadable `vyid` would compare equal to an
    // unreadable entry in the list, as two empty optionals are equal.
    if (!wanted) return false;
    for (const auto& [key, admin] : get("auth", "admins").as_record())
        if (whole_number(admin) == wanted) return true;
    return false;
}

std::vector<std::string> Settings::texts(std::string_view section, std::string_view key) const {
    std::vector<std::string> entries;
    const Value& list = get(section, key);
    if (list.is_record())
        for (const auto& [position, entry] : list.as_record())
            if (entry.is_text()) entries.push_back(entry.as_text());
    return entries;
}

bool Settings::is_exempt(std::string_view opkey) const {
    // The comparison is exact, including letter case; there are no patterns or prefixes.
    for (const auto& [key, exempt] : get("auth", "exempt").as_record())
        if (exempt.is_text() && exempt.as_text() == opkey) return true;
    return false;
}

std::string resolve_path(const Settings& settings, std::string_view path) {
    fs::path p{std::string(path)};
    if (p.is_absolute()) return p.string();
    // Normalising works on the path's text alone, so the target need not exist: "../app/html"
    // under "/srv/node" gives "/srv/app/html".
    return (fs::path(settings.workdir) / p).lexically_normal().string();
}

Value getchainsqlstatus(const Settings& settings) {
    const Value& switched = settings.get("chainsqlserver", "ischainsql");
    // Just absence becomes false. Other values, including the text "false", are passed on
    // unchanged for the caller to interpret.
    return switched.is_absent() ? Value(false) : switched;
}

// ---- Loading ----

namespace {

// Judge success by `error`, not by `text`: an empty file is read successfully and leaves both
// empty.
struct FileText {
    std::string text;
    std::string error;
};

FileText read_whole_file(const fs::path& path) {
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec) return {"", ec.message()};
    if (!fs::is_regular_file(status)) return {"", "not a regular file"};
    uintmax_t size = fs::file_size(path, ec);
    if (ec) return {"", ec.message()};
    // Refused before the buffer is allocated, so the file's size cannot force a large allocation.
    if (size > kSettingsMaxBytes) return {"", "larger than " + std::to_string(kSettingsMaxBytes) + " bytes"};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {"", std::strerror(errno)};
    std::string text(size_t(size), '\0');
    in.read(text.data(), std::streamsize(size));
    // A file that shrank after its size was taken is reported here, instead of being returned with
    // trailing zero bytes.
    if (in.gcount() != std::streamsize(size)) return {"", "read failed"};
    return {std::move(text), ""};
}

}  // namespace

SettingsLoad load_settings(const std::optional<std::string>& config_path, const std::string& workdir) {
    std::error_code ec;
    // Made absolute at once, so later changes of the process's current folder do not affect paths
    // resolved against it.
    fs::path folder = fs::absolute(workdir.empty() ? fs::path(".") : fs::path(workdir), ec);
    if (ec) return {std::nullopt, "", "working folder " + workdir + ": " + ec.message()};
    folder = folder.lexically_normal();
    if (!fs::is_directory(folder, ec)) return {std::nullopt, "", "working folder " + folder.string() + " is not a folder"};

    SettingsLoad load;
    Value tree = default_settings();
    fs::path site = config_path ? fs::path(*config_path) : folder / kSiteFileName;
    // A named file is read without asking whether it exists, so its absence becomes an error; a
    // missing default file just leaves the defaults.
    if (config_path || fs::exists(site, ec)) {
        load.source = site.string();
        FileText file = read_whole_file(site);
        if (!file.error.empty()) return {std::nullopt, load.source, file.error};
        Parsed parsed = read_settings_toml(file.text, load.source);
        if (!parsed.ok()) return {std::nullopt, load.source, parsed.error};
        tree = overlay_site_settings(std::move(tree), parsed.value);
    }
    // Filled in after all refusals have returned, so `settings` holds a value exactly when `error`
    // is empty.
    load.settings = Settings{std::move(tree), folder.string()};
    return load;
}

// ---- Printing and filtering ----

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    // The length test guards the subtraction, which would wrap around for a name shorter than the
    // suffix.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Names are compared in lower case, so "AppSecret" matches through its ending. "site_key" matches
// too, but "monkey" does not, because that ending needs the underscore.
bool is_secret_name(const Key& key) {
    if (!key.is_text()) return false;
    std::string name = key.as_text();
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return name == "key" || name == "relayappkey" || name == "reconnectword" || ends_with(name, "_key") ||
           ends_with(name, "secret") || ends_with(name, "password");
}

}  // namespace

Value masked_for_print(const Value& tree) {
    if (!tree.is_record()) return tree;
    Value copy = Value::record();
    for (const auto& [key, value] : tree.as_record())
        copy.set(key, is_secret_name(key) ? Value("***") : masked_for_print(value));
    return copy;
}

// Keys are not renumbered: dropping the second of three list entries leaves keys 1 and 3. `pred`
// must hold a callable, as calling an empty `std::function` throws.
Value filter(const Value& record,
             const std::function<bool(const Value& value, const Key& key, const Value& record)>& pred) {
    Value kept = Value::record();
    for (const auto& [key, value] : record.as_record())
        if (pred(value, key, record)) kept.set(key, value);
    return kept;
}

}  // namespace vy
