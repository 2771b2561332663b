// Ratings and points settlement of party-building tasks, functions of the "partyBuilding"
// dapp module. The task's publisher rates the participants once and settles: each participant
// with a sign-up is paid the task's reward from the publisher's points account, at most once
// per task. Users see their points from tasks in a summary and a history.
//
// Rating and settling are the publisher's (administrators pass), and only participants with a
// sign-up of `status` 1 are rated or paid; anyone else gets `permission_denied()` and nothing
// is written. A required id or score that is no whole number answers the error reply.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// The task `id` with its participants and their ratings: {detials, actlist}.
Value party_comment(Call& call);
// The publisher's one rating batch of the task `party_id`: `user` lists {user_id, integral,
// content}. {result, status} of the last row stored; {result 0, status 0} once the task has
// ratings; an empty record when no entry names a participant.
Value party_comment_create(Call& call);
// The participant `user_id`'s rating (else settlement) row of the task, for the publisher or
// that participant: {udetail, detials}.
Value party_comment_detial(Call& call);
// Pays each participant of `user_list` the task's reward, once: the transfer first, and the
// settlement row and mark only once the ledger has written it. {result true, status true, msg}
// when nobody is left unpaid; else {result false, status false, msg, unpaid (the user_ids the
// ledger refused, to be paid by a later settlement)}. One settlement of a task runs at a time;
// a second one meanwhile pays nobody and says so.
Value party_integral_settlement(Call& call);
// The user's name, picture and points from tasks: {detials, status}.
Value party_myinfo(Call& call);
// The user's rating and payment rows with the task titles: {actlist, sumintegral}.
Value party_integral_log(Call& call);

FunctionTable party_settlement_functions();

}  // namespace vy
