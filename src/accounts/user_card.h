// The user card (admin module, command word "sysuser"): an account's display record with its
// card fields, its organisations, the comments written on the card and its feed posts.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// The card of `cardvyid` for the token user, a page (`page` from 0, `pagesize` default 10)
// of its comments and posts. {result 0, status true, userinfo, orglist, orgcount, comments,
// dynlist}; -1 without `cardvyid`, -2 when no feed app is named (`sys_parameter`
// "dynamicappid").
Value getusercard(Call& call);

// The function above under its name.
FunctionTable user_card_functions();

}  // namespace vy
