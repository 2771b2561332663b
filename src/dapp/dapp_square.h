// The dapp square, functions of the "dapplist" dapp module: its categories (kept by
// administrators) and its views, each split into a hot list and a new list of the dapps the
// acting user (`vyid`) may see under the app id of the request's `permissions`. A list shows
// at most `messaging.max_list_rows` dapps; an empty list is left out of the reply. A failed
// read throws, so the caller gets the error reply.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// {dappsquaretype (the categories by `orderid`; with `type` above 0 only those whose `itype`
// is above 0), status true}.
Value dapp_getdappsquaretype(Call& call);

// Administrators only. `sname`, `itype` (1 when absent), `orderid` (0 when absent):
// {result 1, status true}, or {result -1, status false} when a category has that `itype`.
Value adddappsquaretype(Call& call);
// Administrators only. The category `sid` takes `sname`, `itype` (1), `orderid` (0): {result 1,
// status true}, or {result -1, status false} when another category has that `itype`.
Value editdappsquaretype(Call& call);
// Administrators only. Deletes the category `sid`; its dapps keep their `apptype`.
Value deldappsquaretype(Call& call);

// `type` 0 (the featured category: `dappgood` 1 hot, 0 new), -1 (the acting user's own dapps,
// "我创建的") or a category's `itype` (its dapps by `apptype`); the other views split by
// `dapphot`. Rows carry the owner's `svyname` and the decoded `dappsrc`. {dapplist {orghotlist,
// orgnewlist, name, type}, vyid}; a type that names no category has no lists and an empty name.
Value dapp_getdappsquare(Call& call);

// The visible dapps whose sid, title, command or description contains `keyword` (every one for
// an empty keyword), newest first, split by `dapphot`. {dapplist {orghotlist, orgnewlist},
// vyid}.
Value dapp_getdappsquaresearch(Call& call);

FunctionTable dapp_square_functions();

}  // namespace vy
