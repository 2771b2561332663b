// Chat groups: their numbers, creation and deletion, the name, logo and join-check settings,
// the members' notices, and the reads of one's groups and of one group. Functions of the
// "room" dapp module; each reply is the record the gateway wraps as `routereply`.
//
// On the gateway and relay roads the acting user (`createvyid`, `vyid`) is the token user,
// and the group roles decide: the owner or an administrator deletes a group, the owner and
// managers change its settings, a member writes their own notice, the owner and managers
// delete anyone's. Refusals are `permission_denied()` and write nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// The next group number from the "maxroomid" counter. Throws std::runtime_error when the
// counter row is missing.
int64_t allocate_roomid(Database& db);

// Adds the user to the group in the role unless the user is in it already, as one atomic
// step: the statement's result counts 1 when this call added the user, 0 when it was there.
DbResult add_member_once(Database& db, int64_t roomid, int64_t vyid, int64_t usertype);

// A new group as room_create reads it from the request.
struct NewGroup {
    int64_t owner = 0;
    std::string name;
    std::vector<int64_t> members;
    int64_t roomtype = 0;
    std::string roomtypeinfo;
    std::string logopath;
    int64_t searchmsg = 0;
    int64_t roomproperty = 1;
    std::string roomremark;
};
NewGroup read_new_group(const Call& call);

// Numbers and writes the group, its owner and members, and posts the welcome when asked:
// the reply of room_create.
Value create_group(Node& node, const NewGroup& g, bool post_welcome_message);

// No fields; the new group number itself (a bare number, not a record).
Value sys_org_getroomid(Call& call);

// Fields `createvyid` (the owner), `roomname`, `userlist` (members to add), `roomtype`,
// `roomtypeinfo`, `logopath`, `searchmsg`, `roomproperty`, `roomremark`. Posts the welcome
// to the members. {result, status (of the owner's membership), roomid, edittype 0}; when the
// group row cannot be written, that insert's result and status, and nobody is added.
Value room_create(Call& call);

// Field `roomid`. Removes the group's messages, memberships, row, notices and delivery rows
// in one transaction. {result (notices removed), status, roomid, edittype 2}; when a step
// fails nothing is removed: {result -1 messages, -2 memberships, -3 group row, -4 notices,
// -5 delivery rows, status false, roomid}.
Value room_delete(Call& call);

// Fields `roomid` and the new value; each raises the group row's `iversion` by one.
// {result, status, roomid, edittype 1}.
Value room_edit_roomname(Call& call);
Value room_edit_roomlogo(Call& call);
// {result, status, roomid}.
Value room_edit_usercheck(Call& call);

// Fields `roomid`, `vyid` (the author), `notice`: writes the author's notice of the group,
// keeping its id and creation time when it exists. {result, status, roomid, edittype 1}.
Value room_set_notice(Call& call);
// Fields `roomid`, `vyid` (the author whose notice goes). {result, status, roomid}.
Value room_del_notice(Call& call);

// Field `vyid`: {roomlist}, one record per membership of the user.
Value room_get_roomlist(Call& call);
// Fields `roomid`, `vyid` (optional): {roominfo, status true, shield, disturbing}.
Value room_get_room(Call& call);
// Fields `roomid`, `page` (from 0), `pagesize` (default 20): {roomnotice, page, pagesize,
// total (pages)}, newest first.
Value room_get_roomnotice(Call& call);

FunctionTable room_group_functions();

}  // namespace vy
