#include "content/work_items.h"

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "messaging/message_rows.h"

namespace vy {

bool audience_admits(Call& call, int64_t viewer, int64_t writer, std::string_view appid, std::string_view id) {
    if (caller_is_admin(call) || (viewer != 0 && viewer == writer)) return true;
    Database& db = call.node.db;
    SqlFragment visible = getconstraintsql(db, viewer, appid);
    std::vector<Value> params = visible.params;
    params.emplace_back(id);
    return first_row_or_throw(db, "SELECT v.dappuuid FROM (" + visible.sql + ") v WHERE v.dappuuid = ? LIMIT 1", params)
        .is_present();
}

Value changeable_item(Call& call, const ItemTable& items, std::string_view id, std::string_view appid, int64_t user) {
    Value row = find_app_item(call.node.db, items, id, appid);
    if (row.is_absent() || caller_is_admin(call) || (user != 0 && numint(row["vyid"]) == user)) return row;
    return Value();
}

void add_writer_filter(SqlFragment& where, int64_t filter, int64_t viewer) {
    if (filter < 1) return;
    where.sql += filter == 1 ? " AND a.vyid = ?" : " AND a.vyid <> ?";
    where.params.emplace_back(viewer);
}

Value work_refusal(int64_t code) { return Value::of({{"result", code}, {"status", false}}); }

Value work_write_failure(const std::string& error, const char* id_field, const std::string& id) {
    return Value::of({{"result", error}, {"status", false}, {id_field, id}});
}

}  // namespace vy
