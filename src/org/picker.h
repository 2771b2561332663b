// The people picker and the scope tree: levels of friends, chat groups, organisations and,
// inside an organisation, its departments and members; department visibility; the chain of
// departments above one department; the groups and organisations a user created.
//
// Operations of the function dispatch table; the acting user is `vyid` (the token user on the
// gateway and relay roads). Nothing here writes. A `deptno` that is a record, or an unknown
// level of `userlist_get`, throws, so the request ends with the error reply.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// The chain from the organisation down to `deptno`: the organisation node first (when it has
// a row), the department last; at most 31 nodes.
Value department_chain(Database& db, int64_t orgid, const std::string& deptno);
// {result 1, status true, srclist, deptlist, isin}: whether `vyid` may see the members listed
// at `deptno`. Unrestricted organisations give isin 1 and empty lists.
Value department_visibility(Database& db, int64_t orgid, const std::string& deptno, int64_t vyid);

// `itype` (0 roots, 1 friends, 2 chat groups, 3 organisations or, with `orgid`, the level
// under `deptno`), `orgid`, `deptno`, `disabled`, `lv`: {slist, status, itype, result}.
Value userlist_get(Call& call);
// `orgid`, `deptno`: department_visibility for the acting user.
Value getorgpurview(Call& call);
// `orgid`, `deptno`: {result 1, status true, deptlist (the chain)}.
Value checkalltdept(Call& call);
// `itype` (0 audiences, 3 kinds, 31 friends, 33 organisations or a level of one), `orgid`,
// `deptno`: {slist, status, itype, result}; {result 1, status true, itype} for a kind
// without a list.
Value range_get(Call& call);
// `type` (0 both, 2 chat groups, 3 organisations): {result 0, status true, mangerlist}.
Value userlist_getusermangerrange(Call& call);

}  // namespace vy
