// Room messages: posting to a chat group, clearing a member's unread count and reading a
// page of a group's history. A message is stored once; every member who has not shielded
// the group counts it unread, online ones get a "roommsg" frame, and each other member gets
// a delivery row recording whether it was delivered at once.
#pragma once

#include <cstddef>
#include <string>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// The dispatch operation. Request fields: `vyid` (the sender: the token user on the gateway
// and relay roads), `roomid`, `msg_type`, `msg`, `iflag`, `parent_msgid`, `op_type`,
// `ischainsql`. Only members of the group post from a client.
// Replies {code 0}, for type 21 {code 0, msg_type, listinfo}; {code -1} without group or
// sender; {code -2} when the rows could not be written (nothing is then stored or sent);
// {code -10, err} for a text the word filter refuses; {code -413, msg} for a body over
// `limits.message_bytes`, before anything is written; the permission refusal for a client
// who is not a member or who sends a code only the node sends.
Value msg_room(Call& call);

// The same for the node's own handlers (a group's welcome, role and mute notices, activity
// welcomes): `fields` names the sender in `vyid`; no membership is required.
Value msg_room_internal(Node& node, const Value& fields);

// Clears the acting user's unread count of `roomid` (0: of every group) and marks `msgid`,
// when given, seen.
Value msg_clearroomunread(Call& call);

// The INSERT of `rows` delivery rows (msgid, sendvyid, roomid, tovyid, status, senddate,
// recvdate) into `roommessagelist`.
std::string delivery_insert_sql(size_t rows);

// The quoted message `parentmsg` of a room message that `quoter` sent quoting `parent`; absent
// when `parent` is empty or names no room message that `quoter` sent or can see as a member.
Value quoted_room_message(Database& db, const std::string& parent, int64_t quoter);

// One page of a group's history for the acting user, who must be a member when asking as
// a client; the page's messages are marked seen.
Value msg_getroommsg(Call& call);

}  // namespace vy
