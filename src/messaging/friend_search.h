// Finding users to befriend: a function of the "friends" dapp module.
#pragma once

#include "core/lib/function_table.h"
#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Page size when the request gives 0.
constexpr int64_t kFriendSearchPageSize = 20;

// `vyid` (acting), `swhere`, `orgid`, `page` (from 0), `pagesize` (0 gives 20). The users
// whose name is `swhere`, whose number is `swhere` read as a number (with a credential row),
// or whose phone credential is `swhere`, each once, by number. {result 0, status true, slist
// (display records with `isfriend`), total, totalpage, inorg (the acting user is in `orgid`)};
// {result -1, status false} for an empty `swhere`. A negative page or page size gives an
// empty page with the real `total` and `totalpage` 0 for a size below 0. A page size above
// `messaging.max_list_rows` is cut to it.
Value sys_user_searchfriend(Call& call);

FunctionTable friend_search_functions();

}  // namespace vy
