// The members of an organisation: adding them (registering an account for a newcomer), their
// name, departments and roles, leaving a department, the member's card, the phone check and
// the departments' managers. Functions of the "org" dapp module; each reply is the record the
// gateway wraps as `routereply`.
//
// On the gateway and relay roads the organisation's managers (its creator and members of
// `usertype` 1) write members; only the creator sets roles, and no client gives `usertype` 0;
// a member may always leave a department themselves; registering an account on the add is
// for administrators. Administrators pass the manager and creator checks. Refusals are
// `permission_denied()` and write nothing. A `deptno` list that is a keyed record, or longer
// than `org.max_list_entries`, is the error reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"
#include "org/members.h"

namespace vy {

// A new member with the departments they join, each of which they also manage when asked.
struct NewOrgMember {
    OrgMember member;
    std::vector<std::string> departments;
    bool manages_departments = false;
};

// The new member's rows, for one transaction: the membership (its statement fails when the
// user is a member already), a link to each department and, when asked, a manager row of each.
std::vector<Statement> new_member_rows(Dialect dialect, const NewOrgMember& member);

// Fields `orgid`, `vyid` (the user to add; 0: the account of the phone `userid`), `userid`,
// `svyname`, `usertype` (default 2), `deptno` (department list), `deptmaster`, `orderid`,
// `job`, `jobtime`, `userpass`, `tag` (1: register the account first), `company`. The
// membership and its links are one transaction. {result 1, status true, vyid}, or -9, -1, -2,
// -3 (with orgid), -4 with status false.
Value sys_org_addorguser(Call& call);

FunctionTable org_members_functions();

}  // namespace vy
