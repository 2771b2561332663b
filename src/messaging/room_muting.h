// Mute flags of a chat group and of its members, whether a member may speak, and a member's
// own flags for a group (blocking its messages, do-not-disturb), which every device of the
// member is told about. Functions of the "room" dapp module.
//
// The mute state serves the clients; posting does not consult it. The owner is never muted,
// a manager only by the own flag, a member by the group's flag or the own flag.
#pragma once

#include <cstdint>

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// What `edittype` of room_set_gagorder changes.
namespace gag_edit {
constexpr int64_t kWholeGroup = 0;    // the group's flag becomes `gagorder`
constexpr int64_t kMutedList = 1;     // `vyidlist` becomes the set of muted non-owners
constexpr int64_t kSingleUsers = 2;   // the listed non-owners get `gagorder`
}  // namespace gag_edit

// Whether a member with this role is muted under the group's and the own flag.
bool effectively_muted(int64_t usertype, bool group_muted, bool own_muted);

// `edittype`, `roomid`, `vyid` (acting; the notice's sender), `gagorder`, `vyidlist`. Owner
// and managers only, from a client. {result, status of the last statement (absent when none
// ran), roomid, edittype}; {result false, code -1, roomid, edittype} for an unknown edittype.
Value room_set_gagorder(Call& call);

// `roomid`, `vyid` (the member asked about): {code 0, gagorder, roomgagorder, usertype,
// finally}; code -1 no such group, -2 not a member.
Value room_get_gagorder(Call& call);

// `roomid`, `vyid` (acting), `type` (0 shield, 1 disturbing), `edittype` (0 off, other on),
// `websocket_name`: sets the acting user's flag and tells all of that user's devices
// ("setroomparameter"). {result, status of the update, roomid, edittype, type}.
Value setroomparameter(Call& call);

// Nothing to answer: the flags are read through the group and member lists.
Value getroomparameter(Call& call);

// The functions above under their names.
FunctionTable room_muting_functions();

}  // namespace vy
