/*
 * Looks users up by one exact search text, tried as a name, a user number and a phone credential,
 * and returns one page of their display records. The same union query feeds both the count and the
 * page, so `total` and the rows agree on what a match is. Each record is then marked through
 * `keeps_friend` from the viewer's own list.
 */
#include "messaging/friend_search.h"

#include <string>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/friend_rows.h"
#include "messaging/listing.h"

namespace vy {

namespace {

// Limits the `certitem` match to this `certtype`; without it, an equal text stored under another
// credential type would match too.
constexpr int64_t kPhoneCredential = 1;

// The union removes repeats, so each user is found once.
constexpr const char* kFoundUsers =
    "SELECT vyid FROM userreg WHERE svyname = ? "
    "UNION SELECT vyid FROM userauth WHERE vyid = ? OR (certtype = ? AND certitem = ?)";

bool has_row(Database& db, const char* sql, const std::vector<Value>& params) {
    return db.first(sql, params).row.is_present();
}

}  // namespace

Value sys_user_searchfriend(Call& call) {
    Database& db = call.node.db;
    const Value& data = call.data;
    std::string swhere = request_text(data["swhere"]);
    if (swhere.empty()) return Value::of({{"result", -1}, {"status", false}});
    if (exceeds(swhere, search_text_limit(call.node.settings))) return text_too_long();
    int64_t viewer = numint(acting_user(call, "vyid"));
    int64_t pagesize = numint(data["pagesize"]);
    // The default is put in before the bound, so it too is cut when the configured row limit is
    // smaller than 20.
    if (pagesize == 0) pagesize = kFriendSearchPageSize;
    pagesize = bounded_page_size(call.node.settings, pagesize);

    // A text that is no number matches no user number (NULL equals nothing).
    std::vector<Value> params{swhere, numresult(swhere), kPhoneCredential, swhere};
    // Counting outside the union counts users, not matches: someone found by both name and phone
    // adds 1.
    int64_t total =
        numint(db.rowsa(std::string("SELECT COUNT(*) AS n FROM (") + kFoundUsers + ") found", params).front()["n"]);
    Value found = Value::record();
    // Without a usable offset the page query is skipped, and the reply still carries the real
    // total with an empty list.
    if (std::optional<int64_t> offset = page_offset(numint(data["page"]), pagesize)) {
        // Copied because the page query takes the same four values followed by two more, in
        // placeholder order: limit, then offset.
        std::vector<Value> page_params = params;
        page_params.push_back(pagesize);
        page_params.push_back(*offset);
        for (const Value& row :
             db.rowsa(std::string("SELECT vyid FROM (") + kFoundUsers + ") found ORDER BY vyid LIMIT ? OFFSET ?",
                      page_params)) {
            int64_t vyid = numint(row["vyid"]);
            Value entry = getvyidinfo(db, vyid);
            // A row marked as removed also gives 1, as `keeps_friend` does not look at `istatus`.
            entry.set("isfriend", keeps_friend(db, viewer, vyid) ? 1 : 0);
            found.push(entry);
        }
    }
    bool inorg = has_row(db, "SELECT 1 AS found FROM orguser WHERE orgid = ? AND vyid = ? LIMIT 1",
                         {numint(data["orgid"]), viewer});
    return Value::of({{"result", 0},
                      {"status", true},
                      {"slist", found},
                      {"total", total},
                      {"totalpage", page_count(total, pagesize)},
                      {"inorg", inorg ? 1 : 0}});
}

FunctionTable friend_search_functions() { return {{"sys_user_searchfriend", sys_user_searchfriend}}; }

}  // namespace vy
