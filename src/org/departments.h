// The department tree of an organisation. A department's number spells its path: the
// parent's number followed by three digits, "001" to "999" ("" is the organisation itself).
// Numbers never change, also when a department moves, so after a move a subtree's numbers no
// longer begin with their parent's: the path is followed by `parentno`.
//
// Functions of the "org" dapp module; each reply is the record (or bare text) the gateway wraps
// as `routereply`. On the gateway and relay roads every writer is for the organisation's
// managers (and administrators); anyone else gets `permission_denied()` and nothing is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/function_table.h"

namespace vy {

// The number of the organisation's department named exactly `deptname` under `parentno`,
// created with the next free number under that parent when there is none. The lookup, the
// next number and the insert hold the organisation's tree as one step, so callers at the
// same moment find or make one department. None when no department can be made: the parent
// has used its 999 numbers, or a statement failed.
std::optional<std::string> check_and_create_department(Database& db, int64_t orgid, std::string_view deptname,
                                                       std::string_view parentno);

// Fields `orgid`, `parentno` (required; "" for the top level): the next number under that
// parent as bare text, not reserved. Throws when there is none (the parent has used its 999
// numbers) or `parentno` is missing, so the gateway answers with its error reply.
Value sys_org_getnewdeptno(Call& call);

// Fields `orgid`, `itype` (0 add, 1 edit, 2 delete), `deptno`, `parentno`, `deptname`,
// `deptfullname`, `orderid`. {result (rows the last statement wrote), status, deptno (the new
// number on add, else the request's)}. Refusals, status false: -1 delete of a department with a
// child, -2 delete of a missing department, -3 an edit that would hang the department under
// itself or one of its descendants, -4 an add under a parent that has used its 999 numbers.
// Delete moves the department's member links to its parent and removes the row in one
// transaction. A failed statement: its error text as `result`, status false.
Value sys_org_setdept(Call& call);

// Fields `orgid`, `deptname`, `parentno`: the department's number as bare text; the parent's
// own number when the parent has used its 999 numbers. Throws when a statement fails.
Value sys_org_checkandcreatedept(Call& call);

// Fields `orgid`, `deptno`, `parentno`: hangs the department under another parent, with its
// subtree. {result (rows updated), status, deptno}; -3 under itself or a descendant.
Value sys_org_changedept(Call& call);

// Fields `orgid`, `deptid`, `parentno`, both read as numbers ("001002" and 1002 name one
// department). {result 0, status true, orginfo (the department's row), parentinfo (the
// parent's row, absent for a top-level one)}; {result -1, status false} when none matches.
Value sys_org_getdept(Call& call);

FunctionTable org_department_functions();

}  // namespace vy
