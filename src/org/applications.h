// Applications to join an organisation and the back office's review of organisations:
// functions of the "org" dapp module. An application is a row of `orgapply` and a type-121
// message from the applicant to the organisation's creator; the answer writes the verdict into
// the applicant's applications and, on approval, makes the applicant a member (role 2) in the
// applied department; then type 122 (approved) or 123 (otherwise) goes from the creator to the
// creator and to the applicant. Invitation follow-up calls the application and the answer on
// the internal road.
//
// From a client (gateway, relay) only a manager of the organisation or an administrator
// answers, and only an application that exists; the verdict and the organisation list are for
// administrators. Anything else is the permission refusal, nothing written or sent.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `vyid` (acting; the applicant), `orgid`, `deptno`, `msg` (the application text),
// `desname`, `applyfrom`; the other fields go along to the message. {result, status, vyid,
// orgid} of the insert; {result -1, status false, vyid, orgid} when the organisation has no
// row (nothing is stored or sent).
Value org_setuserapply(Call& call);

// `vyid` (the applicant, as sent), `orgid`, `deptno`, `status` (1 approves), `msg` (the answer
// text). {result 0, status true, vyid, orgid}; result -1 (status false) when `vyid` is 0, -2
// when a client answers an application that does not exist; a failed statement gives its
// error text with status false and sends nothing.
Value org_setorganswer(Call& call);

// `vyid` (acting): {slist, total, result 0, status true}: the user's own applications and
// those to organisations the user manages, grouped by day (newest first) as {cdate, datelist,
// count}; at most the newest `messaging.max_list_rows`, `total` counting all.
Value org_getorgapplylist(Call& call);

// Administrators: `status` (review state, 0 for all), `page` (from 1; absent is the error
// reply), `pagesize` (cut to `messaging.max_list_rows`): {result 0, status true, orglist,
// orgcount}, highest `orgid` first.
Value sys_org_getorglist(Call& call);

// Administrators: `orgid`, `vyid` (acting; the reviewer), `status` (the new review state),
// `instructions`. {result 1, status true}; -1 `orgid` 0, -2 reviewer 0, -3 `status` 0, -4 no
// row changed or the update failed (status false).
Value sys_org_examine(Call& call);

// `vyid` (acting): {result 0, status true, data, total}: the organisations the user created,
// every column but the two passwords; at most `messaging.max_list_rows`, `total` counting all.
Value org_getorgforback(Call& call);

FunctionTable org_application_functions();

}  // namespace vy
