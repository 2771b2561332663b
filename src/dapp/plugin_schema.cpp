#include "dapp/plugin_schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

constexpr size_t kKeyLength = 64;  // UUIDs, app ids and item ids

ColumnSpec key(std::string name) { return text(std::move(name), kKeyLength); }

// An item's reactions are counted by kind and looked up per user; votes by the comment; its
// comments are paged newest first.
TableSpec plugin_comments() {
    return {"plugin_comments",
            {{"id", ColumnType::Id}, key("sid"), key("dappid"), key("dappuuid"), number("itype"), long_text("stext"),
             number("vyid"), date_time("createdate"), number("status"), key("parentid")},
            {{{"sid"}, true},
             {{"dappuuid", "itype", "vyid"}},
             {{"parentid", "itype", "dappuuid", "vyid"}},
             {{"dappuuid", "itype", "createdate"}}}};
}

// A user keeps an item once, whatever its app; lists go per user and app, newest first.
TableSpec plugin_favorites() {
    return {"plugin_favorites",
            {key("sid"), key("appid"), key("dappuuid"), number("vyid"), text("title"), date_time("createdate")},
            {{{"sid"}, true}, {{"dappuuid", "vyid"}, true}, {{"vyid", "appid", "createdate"}}}};
}

// A user's latest visit of an item, once per item whatever its app; listed like favourites.
TableSpec plugin_accesshistory() {
    return {"plugin_accesshistory",
            {key("sid"), key("appid"), key("dappuuid"), number("vyid"), date_time("createdate")},
            {{{"sid"}, true}, {{"dappuuid", "vyid"}, true}, {{"vyid", "appid", "createdate"}}}};
}

// When a user last read a dapp's list: one row per dapp and user.
TableSpec plugin_lastreadtime() {
    return {"plugin_lastreadtime",
            {key("sid"), key("appid"), number("vyid"), date_time("lastreadtime")},
            {{{"sid"}, true}, {{"appid", "vyid"}, true}}};
}

}  // namespace

std::vector<TableSpec> dapp_plugin_tables() {
    return {plugin_comments(), plugin_favorites(), plugin_accesshistory(), plugin_lastreadtime()};
}

}  // namespace vy
