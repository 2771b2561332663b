// A user's favourites and access history of dapp items, listed per dapp with each item's own
// row as the dapp's item query reads it.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// type 0 keeps the item once as the acting user's favourite; type 2 removes the user's own
// favourite `sid` of the item.
Value favorites_set(Call& call);
// A page of the acting user's favourites of a dapp, newest first; `total` counts pages.
Value favorites_get(Call& call);
// Records or refreshes the acting user's visit of an item.
Value accesshistory_set(Call& call);
// A page of the items of a dapp the acting user visited, latest visit first; `total` counts
// pages.
Value accesshistory_get(Call& call);

}  // namespace vy
