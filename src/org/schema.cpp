/*
 * Describes the tables behind organisations, their departments, members, applications, links and
 * homepages as data, and seeds the list of hot cities. Each builder returns one TableSpec with the
 * table's name, its columns and its indexes, where `true` marks an index as unique. org_tables
 * gathers them for the caller that sets up the database. Only seed_hot_cities touches a database,
 * and it needs the hotcity table to exist already.
 */
#include "org/schema.h"

#include <string>
#include <utility>

namespace vy {

namespace {

using namespace column;

// Room for 21 levels, since 21 times 3 is 63. Every column that holds a department number goes
// through deptno() below, so they share this limit.
constexpr size_t kDeptnoLength = 64;  // three digits per level of the tree
// Used for addresses and file paths, and also for longer notes such as `examineinstructions`.
constexpr size_t kPathLength = 1024;
constexpr size_t kItemIdLength = 64;  // UUID texts and app ids

// The empty number stands for the organisation itself.
ColumnSpec deptno(std::string name) { return {std::move(name), ColumnType::Text, kDeptnoLength, false, "''"}; }

// sys_org_setorg refuses `orgtype` 0, so a type listed here under 0 could not be chosen for an
// organisation through it.
TableSpec orgtype() {
    return {"orgtype", {number("orgtypeid"), text("orgtypename"), number("orderid")}, {{{"orgtypeid"}, true}}};
}

// New organisations wait for review (state 1) until approved.
TableSpec orgreg() {
    // `managepass` and `userpass` hold hashes, not the passwords. The unique `orgid` stops two
    // creations from storing the same number. The last two indexes begin with the parent and the
    // review state, so a query gains from their later columns only when it fixes those two first;
    // a filter on city without province uses the fourth index only up to the state.
    return {"orgreg",
            {{"id", ColumnType::Id},
             number("orgid"),
             text("orgname"),
             text("orgshortname"),
             text("orgtitle"),
             number("orgtype"),
             number("createvyid"),
             date_time("createdate"),
             date_time("editdate"),
             text("managepass"),
             text("userpass"),
             text("homepage", kPathLength),
             text("companylogo", kPathLength),
             text("companybackground", kPathLength),
             long_text("companydesc"),
             text("companyaddress"),
             text("companyemail"),
             text("postalcode", 32),
             text("telphone", 64),
             text("province"),
             text("city"),
             text("area"),
             text("street"),
             number("orderid"),
             number("firstlogin"),
             number("firsteditpass"),
             number("ispower"),
             number("iscolumnpower"),
             number("orggroup"),
             number("examinestatus", "1"),
             number("examinevyid"),
             date_time("examinetime"),
             text("examineinstructions", kPathLength),
             number("orghot"),
             number("parentorgid")},
            {{{"orgid"}, true},
             {{"createvyid"}},
             {{"parentorgid", "examinestatus", "orgtype"}},
             {{"parentorgid", "examinestatus", "province", "city"}}}};
}

// A department number is unique only within its organisation, so queries need `orgid` beside it.
// `parentno` names the department above, with the empty number for the top level, and the second
// index finds the direct children of one department. `orderid` is a real number, so a row can be
// placed at 1.5 between 1 and 2 without renumbering.
TableSpec orgdept() {
    return {"orgdept",
            {number("orgid"), deptno("deptno"), deptno("parentno"), text("deptname"), text("deptfullname"),
             real("orderid"), date_time("createdate"), date_time("editdate"), number("edittype")},
            {{{"orgid", "deptno"}, true}, {{"orgid", "parentno"}}}};
}

// A user's memberships are looked up by the user.
TableSpec orguser() {
    // One row per user and organisation, whatever number of departments the user is in; those are
    // rows of orgdeptuser. For the creator, `userid` matters beyond display: sys_org_deleteorg
    // takes from it the phone whose code it checks. The unique index starts with `orgid` and
    // cannot serve a search by user alone, hence the second one.
    return {"orguser",
            {number("orgid"), number("vyid"), text("userid", 64), text("vyname"), text("userpass"),
             number("usertype", "2"), real("orderid"), text("job"), date_time("jobtime"), date_time("createdate"),
             date_time("editdate"), number("edittype"), text("serverip", 64), text("serverport", 16),
             number("servertype"), number("searchtype"), number("isencode"), number("firstlogin")},
            {{{"orgid", "vyid"}, true}, {{"vyid"}}}};
}

// The unique index covers all three numbers, so a user can be in several departments of one
// organisation but only once in each. An empty `deptno` places the user directly under the
// organisation, as full creation does for the creator. The other two indexes answer which places a
// user has and who is in a department.
TableSpec orgdeptuser() {
    return {"orgdeptuser",
            {number("orgid"), number("vyid"), deptno("deptno"), number("edittype"), date_time("createdate")},
            {{{"orgid", "vyid", "deptno"}, true}, {{"vyid"}}, {{"orgid", "deptno"}}}};
}

// A user manages a department once; the user's managed departments are looked up by the user.
TableSpec orgdeptmanage() {
    // The unique index also finds the managers of one department, because `orgid` and `deptno` are
    // its leading columns.
    return {"orgdeptmanage",
            {number("orgid"), deptno("deptno"), number("vyid"), number("managetype", "1"), number("orderid"),
             date_time("createdate"), number("edittype")},
            {{{"orgid", "deptno", "vyid"}, true}, {{"vyid"}}}};
}

// Applications to join; several may stand for one user and organisation.
TableSpec orgapply() {
    // The first index serves a user's applications with or without an organisation; a search by
    // organisation alone cannot use it and has the second.
    return {"orgapply",
            {{"id", ColumnType::Id}, number("vyid"), number("orgid"), deptno("deptno"), number("status"),
             date_time("createdate"), long_text("applymsg"), text("desname"), text("applyfrom"),
             long_text("answermsg"), date_time("editdate"), number("answerunread"), number("applyunread")},
            {{{"vyid", "orgid"}}, {{"orgid"}}}};
}

// A link between two organisations exists once; children are looked up by the parent.
TableSpec orgrelevance() {
    // The pair is directed: organisation 5 under 9 and organisation 9 under 5 are different rows,
    // and the unique index allows both.
    return {"orgrelevance",
            {{"id", ColumnType::Id}, number("orgid"), number("parentorgid"), number("orderid")},
            {{{"orgid", "parentorgid"}, true}, {{"parentorgid"}}}};
}

// One application per applying organisation, organisation asked and kind, whatever its state.
TableSpec orgrelevanceapply() {
    // Because the state is not part of the unique index, applying again has to change the existing
    // row: a second insert for applicant 5, asked 9 and type 1 fails even after a refusal. An
    // application from 9 to 5 is a separate row.
    return {"orgrelevanceapply",
            {{"id", ColumnType::Id}, text("sid", 64), number("applyorgid"), number("applyvyid"), number("answerorgid"),
             number("answervyid"), number("type"), number("status"), long_text("applymsg"), date_time("applydate"),
             long_text("answermsg"), date_time("answerdate"), number("answerunread"),
             number("applyunread")},
            {{{"sid"}, true},
             {{"applyorgid", "answerorgid", "type"}, true},
             {{"answerorgid"}},
             {{"applyvyid"}},
             {{"answervyid"}}}};
}

// The hot cities of the directory's filter, found by name.
TableSpec hotcity() {
    // The unique name means two cities with the same short name cannot both be listed, even in
    // different provinces.
    return {"hotcity", {text("name"), text("s_province"), text("s_city"), number("iorder")}, {{{"name"}, true}}};
}

// An organisation's home menu; the row number keeps entries of one position in their order.
TableSpec orgdapp() {
    // No index here is unique, so one organisation may list the same app more than once. The
    // indexes on `appid` and `dappid` find the menus an app appears in.
    return {"orgdapp",
            {row_id(), number("orgid"), text("sname"), number("itype"), text("surl", kPathLength), text("dappid", 64),
             text("appid", 64), number("orderid")},
            {{{"orgid"}}, {{"appid"}}, {{"dappid"}}}};
}

// An organisation's service staff, shown by position.
TableSpec orgservice() {
    // The second index holds one organisation's staff already sorted by `orderid`, so a list needs
    // no separate sort.
    return {"orgservice",
            {text("sid", 64), number("orgid"), number("vyid"), text("sname"), real("orderid"), number("type"),
             number("status")},
            {{{"sid"}, true}, {{"orgid", "orderid"}}}};
}

// An organisation's public homepage: one page per organisation, a dapp item named by its sid.
TableSpec dapp_homepageindex() {
    // The unique `orgid` refuses a second page for an organisation. The content tables below point
    // to the page's `sid`, not to its row number or `orgid`, so changing a `sid` would cut the
    // page off from its content.
    return {"dapp_homepageindex",
            {row_id(), text("sid", kItemIdLength), number("vyid"), number("orgid"), text("title"),
             text("descritption", kPathLength), text("keyword"), text("logo", kPathLength), long_text("background"),
             long_text("srclist"), text("styleid", kItemIdLength), text("appid", kItemIdLength),
             date_time("createdate"), number("itype", "1"), text("color", kItemIdLength)},
            {{{"sid"}, true}, {{"orgid"}, true}, {{"appid", "createdate"}}},
            "sid"};
}

// The page's content rows belong to it by its sid and are shown by position.
TableSpec dapp_homepagebanner() {
    // `pageid` holds the page's `sid`. The tie is by value alone, so code that removes a page has
    // to remove these rows itself.
    return {"dapp_homepagebanner",
            {text("sid", kItemIdLength), text("pageid", kItemIdLength), number("itype"), number("jumptype"),
             real("orderid"), number("opentype"), text("url", kPathLength), text("appid", kItemIdLength),
             text("spic", kPathLength)},
            {{{"sid"}, true}, {{"pageid", "orderid"}}}};
}

// Laid out like the banners: `sid` identifies the entry across all pages, while `pageid` with
// `orderid` reads one page's entries in order.
TableSpec dapp_homepagemenu() {
    return {"dapp_homepagemenu",
            {text("sid", kItemIdLength), text("pageid", kItemIdLength), text("sname"), number("itype"),
             text("modid", kItemIdLength), text("styleid", kItemIdLength), real("orderid"),
             text("appid", kItemIdLength), number("status"), text("surl", kPathLength), number("opentype")},
            {{{"sid"}, true}, {{"pageid", "orderid"}}}};
}

// The index on `pageid` and `orderid` is not unique, so two modules of a page may share a
// position; a reader that needs a fixed order then has to add a second sort key.
TableSpec dapp_homepagemodule() {
    return {"dapp_homepagemodule",
            {text("sid", kItemIdLength), text("pageid", kItemIdLength), text("sname"), text("styleid", kItemIdLength),
             real("orderid"), text("appid", kItemIdLength), number("status")},
            {{{"sid"}, true}, {{"pageid", "orderid"}}}};
}

// The service block and the footer block of a page, at most one row per page.
TableSpec dapp_homepagedetial() {
    // Both blocks share the one row that the unique `pageid` allows, so saving one block must
    // update the row and leave the other block's columns alone.
    return {"dapp_homepagedetial",
            {row_id(), text("pageid", kItemIdLength), text("srvconsulting", kPathLength), text("srvtel", 64),
             text("srvemail"), text("srvwx"), text("srvweibo"), number("srvdisplay"), text("orgname"),
             text("orgtel", 64), text("orgfax", 64), text("orgaddress"), text("orgemail"),
             text("orgrecord", kPathLength), number("orgdisplay")},
            {{{"pageid"}, true}}};
}

// Queries must spell the table name exactly as it stands here.
TableSpec dapp_homepgaeuserapp() {
    return {"dapp_homepgaeuserapp",
            {text("sid", kItemIdLength), text("pageid", kItemIdLength), text("sname"), real("orderid"),
             text("appid", kItemIdLength), number("status"), number("opentype")},
            {{{"sid"}, true}, {{"pageid", "orderid"}}}};
}

// Department visibility, seeded by the site: no operation writes these.
TableSpec plugin_orgpurview() {
    // The index is not unique, so several rows may exist for one organisation and state; a reader
    // should not count on a single one.
    return {"plugin_orgpurview", {{"id", ColumnType::Id}, number("orgid"), number("status")}, {{{"orgid", "status"}}}};
}

// The index finds the rows of one user in one organisation by state. It is not unique, so a user
// may have rows for several departments.
TableSpec plugin_orgpurviewext() {
    return {"plugin_orgpurviewext",
            {{"id", ColumnType::Id}, number("orgid"), number("vyid"), deptno("deptno"), number("status")},
            {{{"orgid", "vyid", "status"}}}};
}

// The pointers refer to string literals, which live as long as the program, so the struct owns
// nothing.
struct HotCitySeed {
    const char* name;
    const char* province;
    const char* city;
};
// The order of the entries is their position: 北京 gets 1 and 武汉, the eighth, gets 8. Names must
// differ, since hotcity has a unique index on them.
constexpr HotCitySeed kHotCitySeeds[] = {
    {"北京", "北京市", "北京市"}, {"上海", "上海市", "上海市"}, {"广州", "广东省", "广州市"},
    {"深圳", "广东省", "深圳市"}, {"杭州", "浙江省", "杭州市"}, {"南京", "江苏省", "南京市"},
    {"成都", "四川省", "成都市"}, {"武汉", "湖北省", "武汉市"},
};

}  // namespace

// A builder takes effect only through this list, so a new table has to be added here as well as
// defined above.
std::vector<TableSpec> org_tables() {
    return {orgtype(),         orgreg(),           orgdept(),           orguser(),
            orgdeptuser(),     orgdeptmanage(),    orgapply(),          hotcity(),
            orgdapp(),         orgservice(),       orgrelevance(),      orgrelevanceapply(),
            plugin_orgpurview(), plugin_orgpurviewext(), dapp_homepageindex(), dapp_homepagebanner(),
            dapp_homepagemenu(), dapp_homepagemodule(), dapp_homepagedetial(), dapp_homepgaeuserapp()};
}

void seed_hot_cities(Database& db) {
    std::vector<std::vector<Value>> rows;
    int64_t order = 0;
    // The counter is raised before use, so positions start at 1.
    for (const HotCitySeed& seed : kHotCitySeeds) rows.push_back({seed.name, seed.province, seed.city, ++order});
    // The column names must stay in the order in which each row's values were pushed above,
    // because they are matched by position.
    seed_rows_once(db, "hotcity", {"name", "s_province", "s_city", "iorder"}, rows);
}

}  // namespace vy
