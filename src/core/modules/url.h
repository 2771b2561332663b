// Short URLs: link cards stored under a short id (the row's UUID) that anyone holding the id
// reads back. Only the card's owner or an administrator edits or deletes it.
#pragma once

#include "core/lib/call.h"

namespace vy {

// {result, status, sid}: stores a card owned by the acting user under a new id.
Value setshorturl(Call& call);
// {result, status, sid}: rewrites every field of the card `sid`; result counts the rows the
// update matched (0 for an unknown id or someone else's card). -1 without `sid`.
Value editshorturl(Call& call);
// {result 1, status true, data}: data counts the rows removed, or is the database's error.
Value delshorturl(Call& call);
// {result 1, status true, data}: the card, absent when there is none.
Value getshorturl(Call& call);
// {slist, result 1, status true}: the acting user's cards, newest first; -1 for user 0.
Value listshorturl(Call& call);

}  // namespace vy
