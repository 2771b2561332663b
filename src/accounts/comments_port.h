// What the user card asks of the dapp platform: the comments written on an item (the card's
// account number stands for the item), as a page for a viewer, through the comment plugin's
// own page.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The reply of the comment list for {vyid (the viewer), dappuuid, page, pagesize}: {slist,
// page, pagesize, total, totalpage, praisecount, code 0}.
Value comments_getlist(Node& node, const Value& request);

}  // namespace vy
