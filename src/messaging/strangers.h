// Strangers: the users above the system accounts with whom a user exchanged chat messages and
// who are no friend either way (neither keeps a friend row of the other, whatever its state).
// Operations of the message module; the acting user (`vyid`) is the token user on the
// gateway and relay roads.
#pragma once

#include <cstdint>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// `type` 0 (the default): {slist, strangerunreaded, result 1, total, status true}, each entry
// {unreaded, msgs (the newest chat row between the two, card resolved), type 1, users}; 10:
// the unread total alone with an empty slist; any other: simple entries {vyid, created, name,
// company, sphone, avatar} and strangerunreaded 0. Newest conversation first, at most
// `messaging.max_list_rows` entries; the unread total counts every stranger. Throws when a
// statement fails.
Value msg_getstrangerlist(Call& call);

// The user's unread count over the conversations with all his strangers. Throws when the
// statement fails.
int64_t stranger_unread_total(Database& db, int64_t user);
// The statement it runs (the conversation benchmark prints its plan).
Statement stranger_unread_statement(int64_t user);

// Deletes the acting user's side of the conversation with `tovyid`: his sent and received
// copies of chat messages and his conversation row; the partner's rows and notices stay.
// {status true, reslut 1}; {status false, reslut -1} when the deletion failed (nothing is
// deleted then).
Value msg_clearstrangermsg(Call& call);

// Zeroes the unread count of every conversation row that names the acting user, his own and
// his partners' rows with him: {code 0}, {code 1} when the statement failed.
Value msg_clearunreadall(Call& call);

}  // namespace vy
