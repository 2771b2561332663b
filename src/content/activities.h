// Activities: events that users publish with a chat group of their own, for an audience they
// choose, in the name of a person, group, organisation or department. Functions of the
// "activity" dapp module; each reply is the record the gateway wraps as `routereply`.
//
// The acting user (`vyid`) is the token's user. An activity's scope, publisher and review
// state are its plugin rows under the request's app id (default "activity"); only its
// creator (and administrators) edit or delete it, and only a viewer its audience admits reads
// it. Refusals are `permission_denied()` and write nothing.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `actid`, `edittype` (0 add, 2 remove): the acting user's bookmark, at most one per activity.
// {result, status, actid, edittype}; a second add {result 0, status false}.
Value activities_collect(Call& call);

// `sid`: {actinfo (with favorites, favoritessid, minezan), myjoin, mycollect, sid, totaljoin,
// totalcollect, ext}, or {result -1, status false} for a missing activity.
Value activities_get(Call& call);

// {slist}: the activity categories by `acttype`.
Value activities_type_getlist(Call& call);

FunctionTable activity_functions();

}  // namespace vy
