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

// `page` (from 0), `pagesize`, `type` (view: 0 current, 1 mine, 2 joined, 3 collected),
// `acttype` (0 all), `appid`, `releasetype`, `releaseitem`, `examinestatus`, `resulttag`:
// {actlist, page, pagesize, total (pages), itype, resulttag, recordcount}, newest first. A
// `pagesize` of 0 or another view fails the request; a negative page or size lists nothing.
Value activities_getlist(Call& call);

// `edittype` 0 add, 1 edit, 2 delete (other values rewrite an activity's scope only), `sid`,
// the activity's fields, and its scope, publisher and review fields. A new activity gets its
// chat group. {result 0, status true, sid, edittype, constraint, release, examine}; delete
// {result, status, actid, edittype}; {result -1 .. -4, status false} as the checks refuse.
Value activities_set(Call& call);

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
