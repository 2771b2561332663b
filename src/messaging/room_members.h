// Who is in a chat group and in which role: adding and removing members, managers, handing
// the group over, and the member list. Functions of the "room" dapp module; their replies are
// wrapped by the gateway as `routereply`.
//
// From a client, the owner and managers add and remove others, a member may always leave,
// and the owner's membership is never removed; the owner alone sets managers and hands the
// group over (administrators too), and only to a member. Refusals write nothing. The node's
// own handlers (activities, applications) act without these checks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `roomid`, `edittype` (0 adds, any other value removes), `vyid` (the users, a list).
// Adds insert a plain membership for each listed user not in the group yet; a removal
// deletes the listed users' memberships. {result 0, status of the last statement (absent
// when none ran), roomid, edittype}.
Value room_set_user(Call& call);

// `roomid`, `vyid` (the member), `edittype` (0 manager, other plain member). The owner's row
// never changes. {result, status of the update, roomid, edittype}.
Value room_set_manager(Call& call);

// `vyid` (acting; the notice's sender), `roomid`, `vyidlist` (the new managers): every manager
// becomes a member, then the listed non-owners managers; a notice names them.
// {result, status of the demotion, roomid}.
Value room_set_allmanager(Call& call);

// `roomid`, `desvyid` (the new owner): the group row and the two memberships change, and a
// notice in the new owner's name tells the group. {result, status of the promotion, roomid}.
Value room_edit_createuser(Call& call);

// `roomid`: {roomuser: one record per member with vyid, usertype, gagorder, shield,
// disturbing, userinfo, name, id}.
Value room_get_roomuser(Call& call);

// The functions above under their names.
FunctionTable room_member_functions();

// ---- Shared by the room operations ----

// The user numbers of a list field (a bare number counts as a list of one), in order,
// repeats kept; entries that name no user (0, not a number) are left out.
std::vector<int64_t> listed_users(const Value& field);

// Posts a room notice (type 92) from `sender` to the group.
void post_room_notice(Node& node, int64_t sender, int64_t roomid, const std::string& text);

}  // namespace vy
