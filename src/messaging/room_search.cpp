/*
 * Answers a group search: name_search_page finds the rows, group_entry shapes each one for the
 * viewer, and name_search_reply wraps the list.
 */
#include "messaging/room_search.h"

#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "messaging/name_search.h"
#include "messaging/room_roles.h"

namespace vy {

namespace {

// `inroom` tests whether member_role found a role, so an owner, whose role is 0, still gives 1.
// The lookup runs per row: 8 groups cost 8 membership queries.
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
    static constexpr NameSearch kGroups{"room", "roomname", "roomid",
                                        "roomid, roomname, roomremark, logopath, createvyid", kRoomSearchPageLimit};
    std::variant<Value, NameSearchPage> found = name_search_page(call, kGroups);
    // A Value is a finished reply and goes back as it is; after this the variant must hold a page.
    if (const Value* refusal = std::get_if<Value>(&found)) return *refusal;
    const NameSearchPage& page = std::get<NameSearchPage>(found);
    Value slist = Value::record();
    for (const Value& row : page.rows) slist.push(group_entry(call.node.db, row, page.viewer));
    return name_search_reply(std::move(slist), page);
}

FunctionTable room_search_functions() { return {{"room_srhroom", room_srhroom}}; }

}  // namespace vy
