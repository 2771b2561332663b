// The back-office review of party-building tasks, functions of the "partyBuilding" module that
// the module table lets administrators only in. The verdict is kept on the task row; the public
// list shows only approved tasks (`examine_status` 1).
#pragma once

#include "core/lib/call.h"

namespace vy {

// Tasks of `itype` (compared as text; every task without it), paged from 1: {totaltmp,
// actlist} with `id`, `stitle`, `spic`, `vyid`, `itype`, `integral`, `createdate`,
// `examine_status` of each.
Value party_examine_list(Call& call);
// Stores `examine_status` and, when sent, `examine_remark` on the task `id`; {result, status}.
Value party_examine(Call& call);

}  // namespace vy
