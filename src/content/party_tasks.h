// Party-building tasks, functions of the "partyBuilding" dapp module: publishers post tasks
// within their points balance, the back office approves them, users sign up within the places,
// cancel and keep favourites. Each reply is the record the gateway wraps as `routereply`.
//
// The acting user is `user_id` (the token's user from clients). Lists count pages from 1 and
// answer {totaltmp, actlist}. A task is edited, deleted and its sign-ups seen or marked by its
// publisher only (administrators pass); anyone else gets `permission_denied()` and nothing is
// written. A required id that is no whole number answers the error reply.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// Approved, unsettled tasks of `itype`, newest first; none without `itype`.
Value party_list(Call& call);
// {arclist}: every task type.
Value party_type(Call& call);
// The task `id` with its publisher, sign-up count and participants, the viewer's sign-up and
// favourite states and `close_status` (1 once the deadline has come).
Value party_detail(Call& call);
// A new task (no `id`), or an edit of the publisher's own task `id`, when `pnumber` x
// `integral` is within the publisher's points balance; {result, status, id}.
Value party_create(Call& call);
// The tasks the user signed up for, keeps as favourites, or published.
Value party_myreserve(Call& call);
Value party_mycollect(Call& call);
Value party_my(Call& call);
// The publisher's view of the sign-ups: {detials (with `activity_status`), pnumbers, actlist}.
Value party_reservedetial(Call& call);
// `status` "1" signs up (within the places; a cancelled sign-up keeps its place), "2" cancels.
Value party_myCreateReserve(Call& call);
// Marks the task a favourite, or turns the mark off and on again.
Value party_myCreateCollect(Call& call);
Value party_delete(Call& call);
// The user confirms the task they signed up for.
Value party_finsh_status(Call& call);
// The publisher stores a settlement mark and remark on the sign-up of `user_id`.
Value party_settlement_status(Call& call);

FunctionTable party_task_functions();

}  // namespace vy
