/*
 * Turns rows of a content table into the item lists that replies carry, and holds the shared steps
 * for paging, permission, saving and deleting. A listing runs from read_list_page through
 * read_item_page, whose SQL joins a visibility filter, to fill_list_items, which adds counters,
 * likes, favourites, publisher and category. Plugin rows are tied to an item by its id alone, so
 * find_app_item also checks which app they belong to. The scope saves and delete_item do not ask
 * who owns the item: a caller settles that first with changeable_item or saving_author.
 */
#include "content/list_item.h"

#include <map>
#include <stdexcept>
#include <utility>

#include "core/lib/call.h"
#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/sql_text.h"
#include "messaging/listing.h"

namespace vy {

namespace {

// The column of a page's rows that counts the whole list; no item table has it.
constexpr const char* kListCount = "vylist_count";

// A number column as an integer; 0 when the column is empty.
Value count_of(const Value& v) { return Value(numint(v)); }

// The rows of `sql_head` (ending in the item column an IN list follows) by item id.
std::map<std::string, Value> rows_by_item(Database& db, const std::string& sql_head, const std::vector<Value>& ids,
                                          std::vector<Value> params, const std::string& sql_tail = "") {
    // Keyed by the id as text, so a page's items find their rows without a query each. If two rows
    // share an id, emplace keeps the first.
    std::map<std::string, Value> found;
    // Standard SQL has no empty IN list. fill_list_items also uses this to skip a lookup, by
    // passing no ids.
    if (ids.empty()) return found;
    // The placeholders of `sql_head` stand before the IN list, so their values go first: for
    // viewer 7 and items A and B the likes query binds 7, A, B.
    params.insert(params.end(), ids.begin(), ids.end());
    for (Value& row : db.rowsa(sql_head + " IN (" + placeholders(ids.size()) + ")" + sql_tail, params))
        found.emplace(request_text(row["dappuuid"]), std::move(row));
    return found;
}

// The review states an acting user may store: an administrator any, anyone else pending or
// none.
int64_t allowed_state(int64_t state, bool admin) { return admin || state == kReviewAny ? state : kReviewPending; }

// The publishers of the items' releases by release type and item: the person's, group's or
// organisation's name and picture as their rows store them, one statement per release type.
using ReleasePublishers = std::map<std::pair<int64_t, int64_t>, Value>;

ReleasePublishers release_publishers(Database& db, const std::map<std::string, Value>& extensions) {
    struct Source {
        int64_t releasetype;
        const char* sql;  // ends in the id column an IN list follows
    };
    static const Source kSources[] = {
        {kReleasePerson, "SELECT vyid AS id, svyname AS sname, avatar FROM userreg WHERE vyid"},
        {kReleaseGroup, "SELECT roomid AS id, roomname AS sname, logopath AS avatar FROM room WHERE roomid"},
        {kReleaseOrganisation, "SELECT orgid AS id, orgname AS sname, companylogo AS avatar FROM orgreg WHERE orgid"}};
    ReleasePublishers found;
    for (const Source& source : kSources) {
        std::vector<Value> ids;
        for (const auto& [item, extension] : extensions)
            if (numint(extension["releasetype"]) == source.releasetype)
                ids.emplace_back(numint(extension["releaseitem"]));
        if (ids.empty()) continue;
        for (const Value& row : db.rowsa(std::string(source.sql) + " IN (" + placeholders(ids.size()) + ")", ids))
            found.emplace(std::pair{source.releasetype, numint(row["id"])},
                          Value::of({{"svyname", row["sname"]}, {"avatar", row["avatar"]}}));
    }
    return found;
}

// The publisher of an item's release; the removed user's defaults for another release type or
// a missing row.
Value release_publisher(const ReleasePublishers& publishers, const Value& extension) {
    // The key holds type and id together because the ids come from three tables: person 12 and
    // group 12 are two entries.
    auto found = publishers.find({numint(extension["releasetype"]), numint(extension["releaseitem"])});
    if (found != publishers.end()) return found->second;
    return Value::of({{"svyname", kRemovedName}, {"avatar", kRemovedUserAvatar}});
}

}  // namespace

Value find_app_item(Database& db, const ItemTable& items, std::string_view id, std::string_view appid) {
    if (id.empty() || appid.empty()) return Value();
    std::string sql = "SELECT * FROM " + items.table + " WHERE " + items.key_column + " = ?";
    std::vector<Value> params{id};
    // Without an app id column the row is found by key alone, and only the plugin check below ties
    // it to the app.
    if (!items.appid_column.empty()) {
        sql += " AND " + items.appid_column + " = ?";
        params.emplace_back(appid);
    }
    std::vector<Value> rows = db.rowsa(sql + " LIMIT 1", params);
    if (rows.empty()) return Value();
    // LIMIT covers the whole UNION ALL, so one foreign row from either table is enough. For item x
    // asked for under "dynamic", an extension row of x with app id "demand" makes the result
    // absent although the item's row exists.
    std::vector<Value> foreign = db.rowsa(
        "SELECT 1 AS foreign_row FROM plugin_extension WHERE dappuuid = ? AND appid <> ? "
        "UNION ALL SELECT 1 FROM plugin_constraint WHERE dappuuid = ? AND appid <> ? LIMIT 1",
        {id, appid, id, appid});
    return foreign.empty() ? rows.front() : Value();
}

std::optional<int64_t> saving_author(Database& db, const ItemTable& items, int64_t edittype, std::string_view id,
                                     std::string_view appid, int64_t user, bool admin) {
    if (edittype == kEditAdd) return user;
    Value row = changeable_item(db, items, id, appid, user, admin);
    if (row.is_absent()) return std::nullopt;
    // The stored author, not the acting user: when administrator 1 edits an item of user 7 this
    // gives 7, so the item stays with 7.
    return numint(row[items.author_column]);
}

bool audience_admits(const Call& call, int64_t viewer, int64_t writer, std::string_view appid, std::string_view id) {
    // Viewer 0 must not pass as the writer of an item whose writer is 0, hence the test before the
    // comparison.
    if (caller_is_admin(call) || (viewer != 0 && viewer == writer)) return true;
    // The visibility SQL becomes a subquery, and its parameters are bound ahead of the id because
    // its text comes first.
    SqlFragment visible = getconstraintsql(call.node.db, viewer, appid);
    visible.params.emplace_back(id);
    return first_row_or_throw(call.node.db,
                              "SELECT v.dappuuid FROM (" + visible.sql + ") v WHERE v.dappuuid = ? LIMIT 1",
                              visible.params)
        .is_present();
}

std::map<std::string, Value> extension_rows(Database& db, const std::vector<Value>& ids) {
    return rows_by_item(db, "SELECT * FROM plugin_extension WHERE dappuuid", ids, {});
}

Value changeable_item(Database& db, const ItemTable& items, std::string_view id, std::string_view appid, int64_t user,
                      bool admin) {
    Value row = find_app_item(db, items, id, appid);
    // A missing item and one the user may not change both come back absent, so callers answer them
    // alike.
    if (row.is_absent() || admin || numint(row[items.author_column]) == user) return row;
    return Value();
}

Value fill_list_items(Database& db, const ItemTable& items, const ListItemShape& shape, const ListContext& context,
                      const std::vector<Value>& rows) {
    // Both lists run parallel to `rows`, one entry per row in the same order; the loop below
    // indexes all three with i.
    std::vector<Value> ids;
    std::vector<int64_t> creators;
    for (const Value& row : rows) {
        ids.emplace_back(request_text(row[items.key_column]));
        creators.push_back(numint(row[shape.creator_column]));
    }
    // With viewer 0 the empty list makes the likes and favourites lookups return without a
    // statement, and both flags come out as 0.
    std::vector<Value> viewer_ids = context.viewer != 0 ? ids : std::vector<Value>{};
    std::map<std::string, Value> extensions = rows_by_item(
        db,
        "SELECT dappuuid, praisecount, reviewcount, readcount, releasetype, releaseitem FROM plugin_extension "
        "WHERE dappuuid",
        ids, {});
    std::map<std::string, Value> likes =
        rows_by_item(db, "SELECT DISTINCT dappuuid FROM plugin_comments WHERE itype = 0 AND vyid = ? AND dappuuid",
                     viewer_ids, {context.viewer});
    // Where a viewer has several favourite rows for one item, grouping leaves one with the
    // smallest sid, so `favoritessid` does not depend on row order.
    std::map<std::string, Value> favourites =
        rows_by_item(db, "SELECT dappuuid, MIN(sid) AS sid FROM plugin_favorites WHERE vyid = ? AND dappuuid",
                     viewer_ids, {context.viewer}, " GROUP BY dappuuid");
    // Just one of the two publisher sources is read. The release source takes its ids from
    // `extensions`, so it has to come after that lookup.
    std::map<int64_t, Value> publishers =
        shape.publisher_from_release ? std::map<int64_t, Value>{} : getvyidinfos(db, creators);
    ReleasePublishers released =
        shape.publisher_from_release ? release_publishers(db, extensions) : ReleasePublishers{};
    // Names are looked up once per app id and itype: ten rows of one app with the itypes 3 and 5
    // call getglisttypename twice.
    std::map<std::pair<std::string, int64_t>, std::string> category_names;

    Value list = Value::record();
    for (size_t i = 0; i < rows.size(); ++i) {
        const Value& row = rows[i];
        std::string id = ids[i].as_text();
        std::string appid = items.appid_column.empty() ? context.appid : request_text(row[items.appid_column]);
        int64_t itype = shape.itype_column.empty() ? 0 : numint(row[shape.itype_column]);
        auto name = category_names.find({appid, itype});
        if (name == category_names.end())
            name = category_names.emplace(std::pair{appid, itype}, getglisttypename(db, context.moduleid, appid, itype))
                       .first;
        // operator[] adds an absent Value for an item without an extension row, so its counters
        // read as 0. Later insertions leave the reference valid, as std::map does not move its
        // nodes.
        const Value& extension = extensions[id];
        const Value publisher =
            shape.publisher_from_release ? release_publisher(released, extension) : publishers[creators[i]];
        auto favourite = favourites.find(id);

        Value item = Value::of({{"sid", row[items.key_column]}});
        if (shape.with_app) item.set("appid", appid).set("cmd", shape.cmd);
        item.set("sname", publisher["svyname"]).set("avatar", publisher["avatar"]);
        item.set("caption", row[shape.caption_column]).set("createdate", row[shape.createdate_column]);
        if (!shape.abstract_column.empty()) item.set("abstract", row[shape.abstract_column]);
        item.set("itype", itype);
        item.set("typename", name->second);
        item.set("praisecount", count_of(extension["praisecount"]))
            .set("reviewcount", count_of(extension["reviewcount"]));
        if (shape.with_readcount) item.set("readcount", count_of(extension["readcount"]));
        item.set("favorites", favourite != favourites.end() ? 1 : 0);
        if (favourite != favourites.end()) item.set("favoritessid", favourite->second["sid"]);
        item.set("minepraise", likes.count(id) ? 1 : 0);
        for (const ItemField& added : shape.added) item.set(added.field, row[added.column]);
        // This costs a call per item, so it is left to lists that were asked for a single item.
        if (context.one_item) item.set("constraintlist", getconstraintscope(db, id));
        list.push(std::move(item));
    }
    return list;
}

ListPage read_list_page(const Settings& settings, const Value& data, int64_t default_pagesize) {
    ListPage page{numint(data["page"], 0), numint(data["pagesize"], default_pagesize), std::nullopt};
    if (page.pagesize == 0) throw std::invalid_argument("pagesize 0");
    page.pagesize = bounded_page_size(settings, page.pagesize);
    // The offset comes from the size after the cut. Were the limit 100, a request for size 500
    // would move on by 100 rows a page; moving on by 500 would skip rows.
    page.offset = page_offset(page.page, page.pagesize);
    return page;
}

ItemPage read_item_page(Database& db, const ItemListQuery& query, const ListPage& page) {
    std::string from = " FROM " + query.items.table + " a" + query.restriction.sql;
    // Placeholders are filled from left to right: the restriction is joined before WHERE, so its
    // parameters precede those of the conditions.
    std::vector<Value> params = query.restriction.params;
    if (!query.where.sql.empty()) {
        from += " WHERE " + query.where.sql;
        params.insert(params.end(), query.where.params.begin(), query.where.params.end());
    }
    ItemPage result;
    if (page.offset) {
        // The page's rows carry the count of the whole list, so one statement serves both.
        std::vector<Value> paged = params;
        // These fill LIMIT and OFFSET, in that order. They go into a copy because the count at the
        // end runs with `params` alone.
        paged.emplace_back(page.pagesize);
        paged.emplace_back(*page.offset);
        // The key settles ties between rows with the same createdate; without it such a row could
        // show up on two pages or on none.
        std::string order =
            query.order.empty() ? "a.createdate DESC, a." + query.items.key_column + " DESC" : query.order;
        result.rows = db.rowsa("SELECT a.*, COUNT(*) OVER () AS " + std::string(kListCount) + from + " ORDER BY " +
                                   order + " LIMIT ? OFFSET ?",
                               paged);
        // An empty page has no row to carry the count. With 23 rows and size 10, page 2 holds 3
        // rows that each say 23, while page 3 is empty and falls through to the separate count.
        if (!result.rows.empty()) {
            result.recordcount = numint(result.rows.front()[kListCount]);
            for (Value& row : result.rows) row.remove(kListCount);
            return result;
        }
    }
    // Reached when the offset is absent or the page came out empty, so the reply still gives the
    // length of the list.
    std::vector<Value> count = db.rowsa("SELECT COUNT(*) AS ct" + from, params);
    result.recordcount = count.empty() ? 0 : numint(count.front()["ct"]);
    return result;
}

Value glist_reply(const ListPage& page, Value glist, int64_t recordcount) {
    return Value::of({{"page", page.page},
                      {"pagesize", page.pagesize},
                      {"glist", std::move(glist)},
                      {"total", page_count(recordcount, page.pagesize)},
                      {"recordcount", recordcount}});
}

Value glist_detail(Value item) {
    Value list = Value::record();
    list.push(std::move(item));
    return Value::of({{"glist", std::move(list)}, {"result", 1}, {"status", true}});
}

FlatScope read_flat_scope(const Value& data, std::string_view default_appid, bool admin) {
    FlatScope scope;
    scope.edittype = numint(data["edittype"], kEditAdd);
    scope.appid = request_text(data["appid"]);
    if (scope.appid.empty()) scope.appid = default_appid;
    scope.rangetype = numint(data["rangetype"], kRangePrivate);
    scope.rangeitems = data["rangeitems"].is_present() ? data["rangeitems"] : Value::record();
    scope.releasetype = numint(data["releasetype"], 0);
    scope.releaseitem = data["releaseitem"];
    // A missing state counts as pending. If anyone but an administrator sends 2, pending is
    // stored, while an explicit kReviewAny stays as sent; an administrator's 2 is kept.
    scope.examinestatus = allowed_state(numint(data["examinestatus"], kReviewPending), admin);
    scope.examinevyid = admin ? numint(data["examinevyid"], 0) : 0;
    scope.examineinstructions = request_text(data["examineinstructions"]);
    return scope;
}

Value save_flat_scope(Database& db, const FlatScope& scope, int64_t creator, std::string_view id) {
    // The codes are only collected: a failure reported by one step does not keep the next from
    // running, so a caller has to look at all three.
    int constraint = setconstraintdata(db, scope.rangetype, creator, scope.appid, id, scope.rangeitems);
    int release = setrelease(db, scope.appid, id, scope.releasetype, scope.releaseitem);
    int examine = setexamine(db, scope.appid, id, scope.examinevyid, scope.examinestatus, scope.examineinstructions);
    return Value::of({{"constraint", constraint}, {"release", release}, {"examine", examine}});
}

SqlFragment flat_list_filter(Database& db, int64_t viewer, const Value& data, std::string_view appid,
                             std::string_view key_column) {
    // The flat fields are reshaped into the records a type-3 request brings, so both forms share
    // one filter. A missing `examinestatus` means any state.
    Value constraints = Value::of({{"releasetype", numint(data["releasetype"], 0)},
                                   {"releaseitem", request_text(data["releaseitem"])},
                                   {"examinestatus", numint(data["examinestatus"], kReviewAny)}});
    return getconstraintandmore(db, viewer, Value::of({{"appid", appid}}), constraints, key_column);
}

const Value& require_permissions(const Value& data) {
    const Value& permissions = data["permissions"];
    if (!permissions.is_record()) throw std::invalid_argument("no permissions");
    return permissions;
}

Value save_protocol3_scope(Database& db, std::string_view id, int64_t user, const Value& permissions,
                           const Value& constraints, bool admin) {
    Value allowed = constraints.is_record() ? constraints : Value::record();
    // The state is set even when the request leaves it out, which then stores pending, as in
    // read_flat_scope.
    allowed.set("examinestatus", allowed_state(numint(allowed["examinestatus"], kReviewPending), admin));
    if (!admin) allowed.remove("examinevyid");
    return setconstraintandmore(db, id, user, permissions, allowed);
}

SqlFragment protocol3_list_filter(Database& db, int64_t viewer, const Value& permissions, const Value& constraints,
                                  std::string_view key_column) {
    return getconstraintandmore(db, viewer, permissions, constraints, key_column);
}

Value delete_item(Database& db, const ItemTable& items, std::string_view id, PluginRows rows,
                  const std::vector<Statement>& content) {
    std::vector<Statement> steps;
    for (const auto& [wanted, table] :
         {std::pair{rows.comments, "plugin_comments"}, std::pair{rows.constraint, "plugin_constraint"},
          std::pair{rows.extension, "plugin_extension"}})
        if (wanted) steps.push_back({std::string("DELETE FROM ") + table + " WHERE dappuuid = ?", {id}});
    steps.insert(steps.end(), content.begin(), content.end());
    // This delete has to stay last: the reply is built from results.back() and would otherwise
    // report the rows of another table.
    steps.push_back({"DELETE FROM " + items.table + " WHERE " + items.key_column + " = ?", {id}});
    // One transaction, so a failing step does not leave an item standing without its plugin rows.
    TransactionResult done = db.transaction(steps);
    return done.committed ? statement_reply(done.results.back()) : write_failed(done.error);
}

}  // namespace vy
