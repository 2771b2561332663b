// Following an invitation and the inviter's side: each submitted wish becomes an
// application through the module that owns its target, agreed at once when the inviter owns
// the target and one of the inviter's invitations that reached the user holds the wish.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The most items one `reg_checkuser` looks up, `register.max_checked_items`.
constexpr int64_t kDefaultMaxCheckedItems = 500;
// The most batches `reg_getbatchlist` lists, newest first: `register.max_batches`.
constexpr int64_t kDefaultMaxBatches = 500;

// `applyvyid` (the inviter), `applyname`, `vyid` (acting; the invited user), `applist`
// [{itype, tovyid|roomid|orgid, deptno}]. {result 0, status true}; -1 without a list. The
// outcomes of the applications are not reported.
Value reg_invireg(Call& call);

// `userlist` [text]: {result 0, status true, userlist [{src, type 1|0, vyid}]}; -1 without a
// list, -2 for a list longer than the bound.
Value reg_checkuser(Call& call);

// `vyid` (acting): {result 0, status true, batchlist [{batchid, createdate, userlist,
// invifriend, invigroup, inviorg}]}, the newest batch first, names joined by ",".
Value reg_getbatchlist(Call& call);

// `vyid` (acting), `batchid`: {result 0, status true, slist {invifriend, invigroup,
// inviorg}}, each wished target with the user's state; -1 for a batch without rows.
Value reg_getbatchapply(Call& call);

}  // namespace vy
