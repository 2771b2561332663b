#include "dapp/schema.h"

#include <cstdint>
#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

constexpr size_t kKeyLength = 64;  // UUID sids and 32-digit app ids
constexpr size_t kPathLength = 1024;

ColumnSpec key(std::string name) { return text(std::move(name), kKeyLength); }

TableSpec dapp_module() {
    return {"dapp_module",
            {key("sid"), text("sname"), text("stype"), text("appname"), text("mobileappname"), number("orderid"),
             long_text("dappsqlbase")},
            {{{"sid"}, true}}};
}

TableSpec dapp_style() {
    return {"dapp_style",
            {key("sid"), text("sname"), text("sinfo", kPathLength), text("spic", kPathLength), text("folder"),
             number("orderid"), number("itype"), key("moduleid")},
            {{{"sid"}, true}, {{"moduleid"}}, {{"itype"}}}};
}

TableSpec dapp() {
    return {"dapp",
            {{"id", ColumnType::Id},
             key("sid"),
             key("appid"),
             number("vyid"),
             number("orgid"),
             text("cmd"),
             number("apptype"),
             number("itype"),
             text("title"),
             long_text("appinfo"),
             text("appicon", kPathLength),
             text("folder"),
             text("appname"),
             text("mobileappname"),
             text("appdownload", kPathLength),
             real("version", "1"),
             date_time("createdate"),
             date_time("editdate"),
             number("status"),
             number("fromvyid"),
             key("copyfrom"),
             key("istyle"),
             key("dappmodule"),
             long_text("dappsql"),
             long_text("dappsrc"),
             number("dappgood"),
             number("dapphot")},
            {{{"appid"}}, {{"sid"}}, {{"vyid"}}, {{"itype"}}, {{"apptype"}}}};
}

// (appid, opercode) is deliberately not unique: the gateway takes the first row it finds.
TableSpec dapp_operation() {
    return {"dapp_operation",
            {key("sid"), key("appid"), number("opercode"), text("modulename"), text("functionname"), text("opername"),
             long_text("operinfo"), long_text("operdemo"), long_text("jsonlist")},
            {{{"sid"}, true}, {{"appid", "opercode"}}}};
}

TableSpec operations() {
    return {"operations",
            {number("opercode"), text("opername"), text("operalias"), real("orderid"), number("isshow", "1")},
            {{{"opercode"}, true}, {{"isshow"}}}};
}

TableSpec dapp_glisttype() {
    return {"dapp_glisttype",
            {key("sid"), number("itype"), text("sname"), real("orderid"), key("moduleid"), number("status"), key("appid")},
            {{{"sid"}, true}, {{"moduleid", "appid"}}, {{"appid", "itype"}}}};
}

// A module's default operation map, copied into each dapp made from the module. Seeded.
TableSpec dapp_function() {
    return {"dapp_function",
            {key("modcode"), number("funcode"), text("modname"), text("funname")},
            {{{"modcode"}}}};
}

// A chat page's toolbar entries, listed by page command word; `appid` names the entry's dapp.
TableSpec dapptoolbar() {
    return {"dapptoolbar",
            {key("sid"), text("dappcmd"), number("itype"), text("dappid"), text("dappicon", kPathLength),
             text("dappname"), text("dapplink", kPathLength), text("mobiledapplink", kPathLength), number("orderid"),
             date_time("createdate"), date_time("editdate"), number("status"), key("appid")},
            {{{"sid"}, true}, {{"dappcmd", "orderid"}}, {{"appid"}}}};
}

// The registry's own map: the code of each operation is the edit type its scope save reads,
// so that an update (code 1) is an edit and a new dapp (code 0) is not.
struct FunctionSeed {
    int64_t funcode;
    const char* funname;
};
constexpr FunctionSeed kRegistryFunctionSeeds[] = {
    {0, "dapp_new"}, {1, "dapp_update"}, {2, "dapp_copy"}, {3, "dapp_delete"}, {4, "dapp_get"}, {5, "dapp_getappid"},
};

// The default apps every user gets at the first login: seeded, never written by the node.
TableSpec dapp_userdefine() { return {"dapp_userdefine", {{"id", ColumnType::Id}, key("dappuuid")}}; }

// A user's app list holds each app once.
TableSpec dapp_user() {
    return {"dapp_user",
            {{"id", ColumnType::Id}, key("sid"), number("vyid"), number("collect"), date_time("lasttime")},
            {{{"vyid", "sid"}, true}, {{"vyid", "lasttime"}}}};
}

}  // namespace

std::vector<TableSpec> dapp_tables() {
    return {dapp_module(),    dapp_style(),      dapp(),      dapp_operation(), operations(),
            dapp_glisttype(), dapp_userdefine(), dapp_user(), dapp_function(),  dapptoolbar()};
}

void seed_dapp_functions(Database& db) {
    std::vector<std::vector<Value>> rows;
    for (const FunctionSeed& seed : kRegistryFunctionSeeds) rows.push_back({"dapplist", seed.funcode, "dapplist", seed.funname});
    seed_rows_once(db, "dapp_function", {"modcode", "funcode", "modname", "funname"}, rows);
}

}  // namespace vy
