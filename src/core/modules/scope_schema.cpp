#include "core/modules/scope_schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

constexpr size_t kKeyLength = 64;  // UUIDs, app ids and item ids

ColumnSpec key(std::string name) { return text(std::move(name), kKeyLength); }

// The row id keeps an item's entries in the order they were written. The visibility query
// looks entries up by (app, type, what they name); the index carries the item so that the
// lookup needs no table rows.
TableSpec plugin_constraint() {
    return {"plugin_constraint",
            {{"id", ColumnType::Id}, key("sid"), key("appid"), key("dappuuid"), number("type", ""), text("items"),
             text("name"), text("extid"), date_time("createdate")},
            {{{"sid"}, true}, {{"appid", "type", "items", "dappuuid"}}, {{"dappuuid"}}}};
}

// One row per item. Release and review columns stay empty until their writer sets them; the
// counters start at 0 so that adding to them never meets an empty value.
TableSpec plugin_extension() {
    return {"plugin_extension",
            {key("sid"), key("appid"), key("dappuuid"), number("releasetype", ""), text("releaseitem"),
             number("examinestatus", ""), number("examinevyid", ""), date_time("examinetime"), number("unexaminevyid", ""),
             date_time("unexaminetime"), text("examineinstructions", 1024), number("praisecount"),
             number("reviewcount"), number("readcount"), number("readtimecount"), date_time("lastreadtime"),
             date_time("createdate")},
            {{{"sid"}, true},
             {{"dappuuid"}, true},
             {{"appid", "releasetype", "releaseitem"}},
             {{"appid", "examinestatus"}}}};
}

// One row per kind of save that must not overlap another of its kind; a save locks its row
// first. On MariaDB the deletes of audience saves lock index gaps that neighbouring items
// share, so saves of different items would deadlock each other without it.
TableSpec scope_locks() { return {"scope_locks", {key("name"), number("n")}, {{{"name"}, true}}}; }

}  // namespace

std::vector<TableSpec> scope_tables() { return {plugin_constraint(), plugin_extension(), scope_locks()}; }

}  // namespace vy
