/*
 * Lists tasks for review and stores the verdict on one of them, both straight on the `party` row.
 * The list builds its optional filter once and uses it for the count and the page alike, so the
 * total matches the rows listed.
 */
#include "content/party_review.h"

#include <string>

#include "content/party_rows.h"
#include "core/lib/request_fields.h"

namespace vy {

Value party_examine_list(Call& call) {
    Database& db = call.node.db;
    std::string where;
    std::vector<Value> params;
    if (call.data.has("itype")) {
        where = db.is_mysql() ? " WHERE CAST(itype AS CHAR) = ?" : " WHERE CAST(itype AS TEXT) = ?";
        params.push_back(request_text(call.data["itype"]));
    }
    PagedRows query{"SELECT COUNT(*) AS n FROM party" + where,
                    "SELECT id, stitle, spic, vyid, itype, integral, createdate, examine_status FROM party" + where +
                        " ORDER BY id LIMIT ? OFFSET ?",
                    params, [](Value row) {
                        return numbered(std::move(row), {"id", "vyid", "itype", "integral", "examine_status"});
                    }};
    return party_page(call, query, "actlist");
}

Value party_examine(Call& call) {
    int64_t id = required_id(call.data, "id");
    int64_t verdict = required_id(call.data, "examine_status");
    // Without a remark in the request the other statement runs, and a remark stored earlier stays.
    // An empty remark that is sent does overwrite it.
    if (call.data.has("examine_remark"))
        return write_reply(call.node.db.exec("UPDATE party SET examine_status = ?, examine_remark = ? WHERE id = ?",
                                             {verdict, request_text(call.data["examine_remark"]), id}));
    return write_reply(call.node.db.exec("UPDATE party SET examine_status = ? WHERE id = ?", {verdict, id}));
}

}  // namespace vy
