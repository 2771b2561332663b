// Application badges: the unseen friend, group and organisation applications a user answers
// and the unseen answers to his own, and their clearing. An application's `answerunread` is
// set while the answering side (the user asked, the group's or organisation's creator) has not
// seen it, `applyunread` while the applicant has not seen the answer. Operations of the message
// module; the acting user (`vyid`) is the token user on the gateway and relay roads.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// {status true, reslut 1, icount, ifriend, iroom, iorg}; {status false, reslut -1} without an
// acting user. Throws when the statement fails.
Value msg_getapplyunreads(Call& call);

// `type` 0 all, 1 friends, 2 groups, 3 organisations (any other clears nothing): zeroes both
// flags on the user's side of those applications. {status true, reslut 0}; {status false,
// reslut -1} without an acting user or when a statement failed (nothing is cleared then).
Value msg_clearapplyunreads(Call& call);

}  // namespace vy
