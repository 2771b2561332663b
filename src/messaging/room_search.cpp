#include "messaging/room_search.h"

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/room_roles.h"

namespace vy {

namespace {

constexpr int64_t kNewest = 0;
constexpr int64_t kSearchByText = 1;

Value group_entry(Database& db, const Value& row, int64_t viewer) {
    int64_t roomid = numint(row["roomid"]);
    int64_t owner = numint(row["createvyid"]);
    return Value::of({{"roomid", roomid},
                      {"roomname", row["roomname"]},
                      {"roomremark", row["roomremark"]},
                      {"logopath", row["logopath"]},
                      {"createvyid", owner},
                      {"inroom", member_role(db, roomid, viewer) ? 1 : 0},
                      {"vyidinfo", getvyidinfo(db, owner)}});
}

}  // namespace

Value room_srhroom(Call& call) {
    Database& db = call.node.db;
    const Value& data = call.data;
    int64_t itype = numint(data["itype"]);
    std::string swhere = request_text(data["swhere"]);
    if (itype == kSearchByText && swhere.empty()) return Value::of({{"result", -1}, {"status", false}});
    if (exceeds(swhere, search_text_limit(call.node.settings))) return text_too_long();
    int64_t viewer = numint(acting_user(call, "vyid"));
    int64_t pagelimit = bounded_page_size(call.node.settings, numint(data.get("pagelimit", kRoomSearchPageLimit)));
    bool searching = itype != kNewest;

    std::string where;
    std::vector<Value> params;
    int64_t totalrecord = 0;
    if (searching) {
        // A text that is no number matches no group number (NULL equals nothing).
        where = " WHERE roomname LIKE ? ESCAPE '!' OR roomid = ?";
        params = {contains_pattern(swhere), numresult(swhere)};
        totalrecord = numint(db.rowsa("SELECT COUNT(*) AS n FROM room" + where, params).front()["n"]);
    }
    Value found = Value::record();
    if (std::optional<int64_t> offset = page_offset(numint(data["page"]), pagelimit)) {
        params.push_back(pagelimit);
        params.push_back(*offset);
        for (const Value& row : db.rowsa("SELECT roomid, roomname, roomremark, logopath, createvyid FROM room" + where +
                                             " ORDER BY createdate DESC, roomid DESC LIMIT ? OFFSET ?",
                                         params))
            found.push(group_entry(db, row, viewer));
    }
    return Value::of({{"slist", found},
                      {"totalrecord", totalrecord},
                      {"totalpage", searching && pagelimit > 0 ? totalrecord / pagelimit : 0},
                      {"status", true},
                      {"result", 0}});
}

FunctionTable room_search_functions() { return {{"room_srhroom", room_srhroom}}; }

}  // namespace vy
