// What a client sets and reads of any dapp item's plugin records without going through the
// item's own dapp: its audience, read counts and review state, and when a user last read a
// dapp's list.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Replaces the item's audience: allowed while it has none, to its creator (the user of its
// private entry), to its publisher in person, and to administrators.
Value extension_constraint(Call& call);
// The item's audience entries, each with the display name (and avatar or logo) of whom it
// names.
Value extension_getconstraint(Call& call);
// Adds to the item's read count and reading time, which only grow.
Value extension_readcount(Call& call);
// Sets the item's review state, the acting user as reviewer; the dispatch row admits only
// administrators.
Value extension_examine(Call& call);
// Records that the acting user read the dapp's list now.
Value extension_dapplastreadtime(Call& call);

}  // namespace vy
