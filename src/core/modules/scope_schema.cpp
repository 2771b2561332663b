#include "core/modules/scope_schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

constexpr size_t kKeyLength = 64;  // UUIDs, app ids and item ids

ColumnSpec text(std::string name, size_t length = 255) { return {std::move(name), ColumnType::Text, length}; }
ColumnSpec key(std::string name) { return text(std::move(name), kKeyLength); }
ColumnSpec number(std::string name) { return {std::move(name), ColumnType::Integer}; }
ColumnSpec counter(std::string name) { return {std::move(name), ColumnType::Integer, 0, false, "0"}; }
ColumnSpec date_time(std::string name) { return {std::move(name), ColumnType::DateTime}; }

// The row id keeps an item's entries in the order they were written. The visibility query
// looks entries up by (app, type, what they name); the index carries the item so that the
// lookup needs no table rows.
TableSpec plugin_constraint() {
    return {"plugin_constraint",
            {{"id", ColumnType::Id}, key("sid"), key("appid"), key("dappuuid"), number("type"), text("items"),
             text("name"), text("extid"), date_time("createdate")},
            {{{"sid"}, true}, {{"appid", "type", "items", "dappuuid"}}, {{"dappuuid"}}}};
}

// One row per item. Release and review columns stay empty until their writer sets them; the
// counters start at 0 so that adding to them never meets an empty value.
TableSpec plugin_extension() {
    return {"plugin_extension",
            {key("sid"), key("appid"), key("dappuuid"), number("releasetype"), text("releaseitem"),
             number("examinestatus"), number("examinevyid"), date_time("examinetime"), number("unexaminevyid"),
             date_time("unexaminetime"), text("examineinstructions", 1024), counter("praisecount"),
             counter("reviewcount"), counter("readcount"), counter("readtimecount"), date_time("lastreadtime"),
             date_time("createdate")},
            {{{"sid"}, true},
             {{"dappuuid"}, true},
             {{"appid", "releasetype", "releaseitem"}},
             {{"appid", "examinestatus"}}}};
}

}  // namespace

std::vector<TableSpec> scope_tables() { return {plugin_constraint(), plugin_extension()}; }

}  // namespace vy
