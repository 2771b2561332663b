// Likes, comments and votes on any item of any dapp, kept in `plugin_comments`, with the
// item's like and comment counts recounted into its extension row after each change.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Toggles the acting user's like of an item (itype 0), toggles or switches the user's vote on
// a comment (2 up, 3 down), else adds a comment; edittype 2 deletes the user's own reaction
// `sid` (any one for administrators). Each toggle is one step per user and item.
Value comments_set(Call& call);

// A page of an item's comments, newest first, for the viewer `vyid` (the acting user on the
// client roads).
Value comments_getlist(Call& call);

// The same page for {vyid (the viewer), dappuuid, page (0 when absent), pagesize (10 when
// absent, at most `messaging.max_list_rows`)}: {slist, page, pagesize, total, totalpage,
// praisecount, code 0}. A page size of 0 or below gives an empty page with the real total and
// totalpage 0. Throws std::runtime_error when a statement fails.
Value comment_page(Node& node, const Value& request);

}  // namespace vy
