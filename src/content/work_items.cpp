/*
 * Holds the list and failure-reply helpers that work-item handlers share. The list function
 * refuses a request without a viewer or app id, joins the caller's filters with the audience
 * filter, reads one page and hands the rows to the caller's fill function. Callers therefore
 * differ only in table, category column and item shape.
 */
#include "content/work_items.h"

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "messaging/message_rows.h"

namespace vy {

void add_writer_filter(SqlFragment& where, int64_t filter, int64_t viewer) {
    // Below 1 nothing is added, so the list mixes the viewer's items with those of other writers.
    if (filter < 1) return;
    where.sql += filter == 1 ? " AND a.vyid = ?" : " AND a.vyid <> ?";
    where.params.emplace_back(viewer);
}

Value work_item_list(Call& call, const ItemTable& items, const std::string& category_column, FillItems fill) {
    constexpr int64_t kDefaultPageSize = 10;
    const Value& data = call.data;
    const Value& permissions = require_permissions(data);
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    std::string appid = request_text(permissions["appid"]);
    if (viewer == 0) return refusal_code(-1);
    if (appid.empty()) return refusal_code(-2);
    ListPage page = read_list_page(call.node.settings, data, kDefaultPageSize);
    SqlFragment where{"a.appid = ?", {appid}};
    add_writer_filter(where, numint(data["filter"]), viewer);
    // The column name is joined into the SQL because a placeholder can stand only for a value; it
    // must come from code, never from the request.
    if (int64_t category = numint(data["glisttype"]); category > 0) {
        where.sql += " AND a." + category_column + " = ?";
        where.params.emplace_back(category);
    }
    ItemPage rows = read_item_page(
        db, {items, protocol3_list_filter(db, viewer, permissions, data["constraints"], items.key_column), where}, page);
    ListContext context{.viewer = viewer, .moduleid = request_text(permissions["modid"]), .appid = appid};
    return glist_reply(page, fill(db, context, rows.rows), rows.recordcount);
}


Value work_write_failure(const std::string& error, const char* id_field, const std::string& id) {
    return Value::of({{"result", error}, {"status", false}, {id_field, id}});
}

}  // namespace vy
