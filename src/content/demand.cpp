#include "content/demand.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/request_fields.h"
#include "messaging/listing.h"

namespace vy {

namespace {

int64_t acting(const Call& call) { return numint(acting_user(call, "user_id")); }

// The page size a paged list is asked for: 0 gives no page count, so it throws.
int64_t asked_page_size(const Call& call) {
    int64_t size = numint(call.data["pagesize"]);
    if (size == 0) throw std::runtime_error("pagesize 0 has no page count");
    return bounded_page_size(call.node.settings, size);
}

// One page of a list from 0 ({totaltmp, total, actlist}): `from_where` is the text after
// SELECT <columns> of both the count and the rows, `order` what the rows are sorted by.
Value own_page(Call& call, const std::string& columns, const std::string& from_where, const std::string& order,
               const std::vector<Value>& params) {
    Database& db = call.node.db;
    int64_t size = asked_page_size(call);
    int64_t count = numint(db.rowsa("SELECT COUNT(*) AS n " + from_where, params).at(0)["n"]);
    Value list = Value::record();
    if (std::optional<int64_t> offset = page_offset(numint(call.data["page"]), size)) {
        std::vector<Value> paged = params;
        paged.push_back(size);
        paged.push_back(*offset);
        for (const Value& row :
             db.rowsa("SELECT " + columns + " " + from_where + " ORDER BY " + order + " LIMIT ? OFFSET ?", paged))
            list.push(with_numbers(row, {"id", "vyid", "itype"}));
    }
    return Value::of({{"totaltmp", count}, {"total", page_count(count, size)}, {"actlist", list}});
}

std::string reserve_upsert(Dialect dialect) {
    const std::string insert = "INSERT INTO demand_reserve (demand_id, vyid, status, addtime) VALUES (?, ?, 1, ?)";
    if (dialect == Dialect::MySql) return insert + " ON DUPLICATE KEY UPDATE status = IF(status = 1, 2, 1)";
    return insert + " ON CONFLICT (demand_id, vyid) DO UPDATE SET status = CASE WHEN status = 1 THEN 2 ELSE 1 END";
}

}  // namespace

Value demand_sign(Call& call) {
    Database& db = call.node.db;
    DbResult done = db.exec(reserve_upsert(db.dialect()), {request_text(call.data["sid"]), acting(call), now_text()});
    if (!done.ok) return Value::of({{"signup_result", done.error}, {"signup_status", false}});
    // MariaDB counts an updated row twice.
    return Value::of({{"signup_result", done.count > 0 ? 1 : 0}, {"signup_status", true}});
}

Value demand_my(Call& call) {
    return own_page(call, "id, sid, stitle, scontent, spic, province, city, area, vyid, itype, createdate",
                    "FROM demand WHERE vyid = ?", "id", {acting(call)});
}

Value demand_myreserve(Call& call) {
    return own_page(call,
                    "d.id, d.sid, d.vyid, d.stitle, d.scontent, d.spic, d.province, d.city, d.area, d.itype, "
                    "d.createdate, u.svyname, u.avatar",
                    "FROM demand_reserve r JOIN demand d ON d.sid = r.demand_id LEFT JOIN userreg u ON u.vyid = d.vyid "
                    "WHERE r.vyid = ? AND r.status = 1",
                    "r.id", {acting(call)});
}

Value demand_whocollection(Call& call) {
    std::vector<Value> rows = call.node.db.rowsa(
        "SELECT r.vyid, u.svyname, u.avatar, u.sphone FROM demand_reserve r LEFT JOIN userreg u ON u.vyid = r.vyid "
        "WHERE r.demand_id = ? ORDER BY r.id LIMIT ?",
        {request_text(call.data["sid"]), max_list_rows(call.node.settings)});
    Value list = Value::record();
    for (const Value& row : rows) list.push(with_numbers(row, {"vyid"}));
    return Value::of({{"actlist", list}});
}

Value demand_delete(Call& call) {
    std::string sid = request_text(call.data["sid"]);
    DbResult done = caller_is_admin(call)
                        ? call.node.db.exec("DELETE FROM demand WHERE sid = ?", {sid})
                        : call.node.db.exec("DELETE FROM demand WHERE sid = ? AND vyid = ?", {sid, acting(call)});
    if (!done.ok) return Value::of({{"result", done.error}, {"status", false}});
    return Value::of({{"result", done.count}, {"status", true}});
}

Value demand_jwd(Call&) { return Value::of({{"jwd", "jwd"}, {"strs", 2}}); }

FunctionTable demand_functions() {
    return {{"demand_sign", demand_sign},
            {"demand_my", demand_my},
            {"demand_myreserve", demand_myreserve},
            {"demand_whocollection", demand_whocollection},
            {"demand_delete", demand_delete},
            {"demand_jwd", demand_jwd}};
}

}  // namespace vy
