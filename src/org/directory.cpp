/*
 * Answers which approved organisations stand under a parent, grouped for display, and serves the
 * type and hot-city lists a client filters by. A directory request is first turned into filters,
 * either its own or those of a named organisation; the filters become SQL conditions with bound
 * values; the sorted rows are then folded into groups in one pass. That fold relies on the query's
 * order, so the ORDER BY and the grouping must change together. The handlers keep no state between
 * calls.
 */
#include "org/directory.h"

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"
#include "org/home_menu.h"
#include "org/org_search.h"
#include "org/service_desk.h"

namespace vy {

namespace {

// The `examinestatus` an organisation must have to be listed.
constexpr int64_t kApproved = 5;
constexpr int64_t kHot = 1;
constexpr int64_t kHotGroupType = 0;
constexpr const char* kHotGroupTitle = "热门组织";

// Ordered from broad to narrow. An empty text means the level is not filtered on.
struct Location {
    std::string province, city, area, street;
};

struct Filters {
    int64_t orgtype = 0;
    Location where;
};

// Serves both a request and an `orgreg` row, since the two use the same four field names.
Location stored_location(const Value& row) {
    return {request_text(row["province"]), request_text(row["city"]), request_text(row["area"]),
            request_text(row["street"])};
}

// The name of the hot city standing for that province and city; absent when none does.
Value hot_city_of(Database& db, const Location& where) {
    // When several hot cities share the pair, the lowest `iorder` wins.
    return first_row_or_throw(db,
                              "SELECT name FROM hotcity WHERE s_province = ? AND s_city = ? ORDER BY iorder LIMIT 1",
                              {where.province, where.city})["name"];
}

// The request's filters, or those of the organisation `orgunion` names when it has a row; that
// organisation's record for the reply goes to `info`.
Filters read_filters(Database& db, const Value& data, Value& info) {
    Filters f{numint(data["orgtype"]), stored_location(data)};
    int64_t orgunion = numint(data["orgunion"]);
    if (orgunion > 0) {
        Value named = first_row_or_throw(
            db, "SELECT orgtype, province, city, area, street FROM orgreg WHERE orgid = ? LIMIT 1", {orgunion});
        // An unknown organisation makes `info` absent, and the request's own filters, `hotcity`
        // included, still apply below.
        if (named.is_absent()) {
            info = Value();
        } else {
            f = {numint(named["orgtype"]), stored_location(named)};
            info = Value::of({{"orgtype", f.orgtype},
                              {"province", f.where.province},
                              {"city", f.where.city},
                              {"area", f.where.area},
                              {"street", f.where.street},
                              {"hotcity", hot_city_of(db, f.where)}});
            // Returning here keeps the request's `hotcity` from overriding the named
            // organisation's location.
            return f;
        }
    }
    std::string hotcity = request_text(data["hotcity"]);
    if (!hotcity.empty()) {
        // A known hot city replaces province and city but leaves the request's area and street in
        // force. An unknown name changes nothing.
        Value city = first_row_or_throw(db, "SELECT s_province, s_city FROM hotcity WHERE name = ? LIMIT 1", {hotcity});
        if (city.is_present()) {
            f.where.province = request_text(city["s_province"]);
            f.where.city = request_text(city["s_city"]);
        }
    }
    return f;
}

// Each level narrows the one above it, so a level under an empty one counts for nothing.
void add_location(const Location& where, std::string& sql, std::vector<Value>& params) {
    const std::pair<const char*, const std::string*> levels[] = {
        {"province", &where.province}, {"city", &where.city}, {"area", &where.area}, {"street", &where.street}};
    for (const auto& [column, value] : levels) {
        // Stops rather than skips: province "A", city "" and area "B" give a condition on the
        // province alone.
        if (value->empty()) return;
        sql += std::string(" AND o.") + column + " = ?";
        params.push_back(*value);
    }
}

// The approved organisations under the parent that the filters keep: the hot ones first, then
// by type in the types' order, each part by the organisations' order. An organisation whose
// type has no row shows nowhere.
std::vector<Value> listed_organisations(Database& db, int64_t parent, const Filters& f) {
    // The inner join is what drops organisations whose type has no row. Column names come from
    // literals here and in `add_location`; request values are bound.
    std::string sql =
        "SELECT o.orgid, o.orgname, o.homepage, o.companylogo, o.companydesc, o.orghot, t.orgtypeid, t.orgtypename "
        "FROM orgreg o JOIN orgtype t ON t.orgtypeid = o.orgtype "
        "WHERE o.parentorgid = ? AND o.examinestatus = ? AND o.orghot IN (0, 1)";
    std::vector<Value> params{parent, kApproved};
    if (f.orgtype != 0) {
        sql += " AND o.orgtype = ?";
        params.push_back(f.orgtype);
    }
    add_location(f.where, sql, params);
    // `orgtypeid` follows `t.orderid` so that two types sharing a position do not interleave,
    // which would split them into repeated groups.
    return db.rowsa(sql + " ORDER BY o.orghot DESC, t.orderid, t.orgtypeid, o.orderid, o.orgid", params);
}

Value directory_entry(const Value& row) {
    return Value::of({{"orgid", numint(row["orgid"])},
                      {"orgname", request_text(row["orgname"])},
                      {"homepage", request_text(row["homepage"])},
                      {"companylogo", request_text(row["companylogo"])},
                      {"companydesc", request_text(row["companydesc"])}});
}

// The rows come grouped already: a new group starts where the hot mark or the type changes.
Value directory_groups(const std::vector<Value>& rows) {
    // Rows marked (hot, type 3), (hot, type 5), (not hot, type 3), (not hot, type 5) have the keys
    // 0, 0, 3, 5 and give three groups, of types 0, 3 and 5.
    Value groups = Value::record();
    Value title, orglist;
    int64_t type = 0;
    auto close_group = [&] {
        // Does nothing before the first row, so an empty listing gives an empty record and no
        // empty group.
        if (orglist.is_present()) groups.push(Value::of({{"title", title}, {"type", type}, {"orglist", orglist}}));
    };
    for (const Value& row : rows) {
        bool hot = numint(row["orghot"]) == kHot;
        int64_t key = hot ? kHotGroupType : numint(row["orgtypeid"]);
        // The absence test is needed for the first row: `type` starts at 0, which is also the hot
        // key, so comparing keys alone would open no group for a leading hot row.
        if (orglist.is_absent() || key != type) {
            close_group();
            title = hot ? Value(kHotGroupTitle) : Value(request_text(row["orgtypename"]));
            type = key;
            orglist = Value::record();
        }
        orglist.push(directory_entry(row));
    }
    // No later row closes the last group, so it is closed here.
    close_group();
    return groups;
}

}  // namespace

Value sys_org_getorgunion(Call& call) {
    Database& db = call.node.db;
    int64_t parent = numint(call.data["orgid"]);
    // Stays an empty record when no `orgunion` is asked for; `read_filters` fills it or makes it
    // absent.
    Value info = Value::record();
    Filters filters = read_filters(db, call.data, info);
    // In the reply `orgunion` holds the groups, while in the request the same name is an
    // organisation's id.
    Value reply =
        Value::of({{"orgunion", directory_groups(listed_organisations(db, parent, filters))}, {"orgid", parent}});
    reply.set("orgunioninfo", info);
    return reply;
}

Value sys_org_getorgtype(Call& call) {
    std::vector<Value> types =
        call.node.db.rowsa("SELECT orgtypeid, orgtypename, orderid FROM orgtype ORDER BY orderid, orgtypeid");
    for (Value& type : types) type = with_numbers(type, {"orgtypeid", "orderid"});
    return Value::of({{"typelist", row_list(types)}});
}

Value sys_org_gethotcity(Call& call) {
    std::vector<Value> cities =
        call.node.db.rowsa("SELECT name, s_province, s_city, iorder FROM hotcity ORDER BY iorder, name");
    for (Value& city : cities) city = with_numbers(city, {"iorder"});
    // The query has no limit, so `total` is the full number of hot cities.
    return Value::of(
        {{"citylist", row_list(cities)}, {"total", int64_t(cities.size())}, {"result", 0}, {"status", true}});
}

FunctionTable org_directory_functions() {
    return {{"sys_org_getorgunion", sys_org_getorgunion},
            {"sys_org_getorgtype", sys_org_getorgtype},
            {"sys_org_gethotcity", sys_org_gethotcity},
            {"sys_org_getorgunionmenu", sys_org_getorgunionmenu},
            {"sys_org_setorgdapp", sys_org_setorgdapp},
            {"sys_org_getorgservice", sys_org_getorgservice},
            {"org_srhorg", org_srhorg}};
}

}  // namespace vy
