// Friend rows and blacklists: functions of the "friends" dapp module. A friendship is one row
// per direction, owned by the user whose list holds it; a removal only marks the row
// (`istatus` 2), a deletion removes it. Each reply is the record the gateway wraps as
// `routereply`; the acting user (`vyid`) is the token user on the gateway and relay roads.
//
// From a client an add writes only the acting user's own row, so nobody writes himself into
// another user's list; removal and deletion both ways end a relation the actor is part of.
// The blacklist is a list the clients read; nothing consults it.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/function_table.h"
#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// One direction of a friendship as it is added (`istatus` 0).
struct FriendRow {
    int64_t owner = 0;
    int64_t friend_vyid = 0;
    std::string friendgroup;
    std::string remarkname;
    std::string remark;
};

// Adds the row unless the owner keeps that friend already (whatever its `istatus`), as one
// atomic step on the unique (owner, friend) key: the count is 1 when this call added it, 0
// when the row stood.
DbResult add_friend_row(Database& db, const FriendRow& row, const std::string& adddate);

// The owner keeps a row for the other user (whatever its `istatus`): the other is no stranger.
bool keeps_friend(Database& db, int64_t owner, int64_t other);

// `vyid`, `friendvyid`, `edittype` (0 add, 2 remove), `itype` (1 both ways), `friendgroup`,
// `remarkname`, `desname` (the reverse row's name), `remark`. Add: {result, status, vyid,
// edittype} of the first insert, or {result 99, status true, vyid, friendvyid, edittype} when
// the row stood (nothing is written then). Remove: {result, status, vyid, friendvyid,
// edittype} of the first update. {result false, status -1, vyid, friendvyid} when either
// number is 0; nothing for another `edittype`.
Value sys_user_setfriend(Call& call);
// How an add treats the pair: the friends module answers 99 for a row that stands, writing
// nothing, and names the reverse row by `desname`; the older user module adds the reverse row
// whatever stands (the unique key keeps a standing row as it is), named by `remarkname`.
struct FriendAddForm {
    bool answers_standing_row;
    const char* reverse_name_field;
};
// `sys_user_setfriend` in the given form.
Value set_friend(Call& call, const FriendAddForm& form);
// `vyid`: {userfriend (every row of the list, removed ones too), total}.
Value sys_user_getfriend(Call& call);
// `vyid`, `tovyid`, `itype` (1 both ways): {result, status, vyid, tovyid} of the first deletion.
Value sys_user_deleteuserfriend(Call& call);
// `vyid`, `tovyid`: {result 1, status true} when the user's list holds `tovyid` (whatever
// its `istatus`), else {result 0, status false}.
Value sys_user_checkfriend(Call& call);

// `vyid`, `tovyid`: {result, status, vyid, tovyid} of the insert (a block is added each time).
Value sys_user_setblacklist(Call& call);
// `vyid`, `tovyid`: {result, status, vyid, tovyid} of deleting every block of the pair.
Value sys_user_removeblacklist(Call& call);
// `vyid`: {slist (every block of the user), total}.
Value sys_user_getblacklist(Call& call);

// The functions above under their names.
FunctionTable friend_row_functions();

}  // namespace vy
