/*
 * Lists an organisation's service staff as one viewer sees them. A single query reads the staff
 * rows together with the viewer's unread counts, a prefetch gathers the display records for those
 * rows, and the loop joins both with the online state from the host. The internal entry point
 * wraps its fields in a call of its own and runs the same handler.
 */
#include "org/service_desk.h"

#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/wsreg.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr int64_t kShown = 0;
constexpr int64_t kFirstNoticeType = 100;  // conversations count chat types only

// The viewer's own conversation row toward each member carries the count the viewer's reading
// clears.
std::vector<Value> staff_rows(Database& db, const Settings& settings, int64_t orgid, int64_t viewer, bool shown_only) {
    // MAX keeps the subquery to one value per staff member when several conversation rows match.
    std::string sql =
        "SELECT s.*, (SELECT MAX(l.unreaded) FROM message_list l WHERE l.sendvyid = ? AND l.tovyid = s.vyid "
        "AND l.type < ?) AS viewer_unread FROM orgservice s WHERE s.orgid = ?";
    // The values follow the order of the question marks: viewer, type bound, organisation, then
    // the optional status and last the limit.
    std::vector<Value> params{viewer, kFirstNoticeType, orgid};
    if (shown_only) {
        sql += " AND s.status = ?";
        params.push_back(kShown);
    }
    params.push_back(max_list_rows(settings));
    return db.rowsa(sql + " ORDER BY s.orderid, s.sid LIMIT ?", params);
}

}  // namespace

Value sys_org_getorgservice(Call& call) {
    Node& node = call.node;
    const Value& data = call.data;
    int64_t viewer = numint(acting_user(call, "vyid"));
    std::vector<Value> rows =
        staff_rows(node.db, node.settings, numint(data["orgid"]), viewer, numint(data["status"]) == kShown);
    SenderInfo users(node.db);
    users.prefetch(rows, {"vyid"});
    Value slist = Value::record();
    for (const Value& row : rows) {
        int64_t member = numint(row["vyid"]);
        Value entry = with_numbers(row, {"orgid", "vyid", "orderid", "type", "status"});
        entry.remove("viewer_unread");
        entry.set("users", users.of(member));
        entry.set("online", device_count(node.host, member) > 0 ? 1 : 0);
        // Without a viewer the subquery has searched for sendvyid 0, so its result is not used.
        entry.set("unreaded", viewer == 0 ? 0 : numint(row["viewer_unread"]));
        slist.push(entry);
    }
    return Value::of({{"slist", slist}, {"total", int64_t(rows.size())}, {"result", 0}, {"status", true}});
}

Value org_service_desk_internal(Node& node, const Value& fields) {
    Call call{node, Road::Internal, "org", "sys_org_getorgservice", fields};
    return sys_org_getorgservice(call);
}

}  // namespace vy
