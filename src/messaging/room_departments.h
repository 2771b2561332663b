// Department groups: chat groups (`roomtype` 1) of an organisation's department, found by
// their department key, the text {"orgid":"<digits>","deptno":"<number>"} in `roomtypeinfo`.
// Functions of the "room" dapp module.
//
// From a client (gateway, relay) only the organisation's creator, its administrators
// (`orguser` `usertype` 0 or 1) and the node's administrators create one; joins and leaves go
// to department groups only, and a leave never removes the group's owner. Refusals are the
// permission refusal, with nothing written.
#pragma once

#include <string>

#include "core/lib/function_table.h"
#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The key of a department: `orgid` in decimal digits and `deptno` as sent, both JSON
// strings, no white space. Throws std::runtime_error when either is missing.
std::string department_key(const Value& orgid, const Value& deptno);

// `orgid`, `deptno`, `roomname`, `logopath`, `searchmsg`, `roomproperty`, `roomremark`: a
// group owned by the organisation's creator, with no other member and no welcome.
// {result, status of the owner's membership, roomid, edittype 0}. Throws (the error reply,
// nothing stored) without `orgid` or `deptno` or for an organisation without a row.
Value room_dept_create(Call& call);

// `orgid`, `deptno`, `vyid` (acting): {roomlist: {roomid, roomname, join_status (1 when the
// user is a member)} per group of the department}.
Value room_dept_list(Call& call);

// `roomid`, `vyid` (acting), `join_status` (0 join, 1 leave). A join: {result, status} of
// the insert, or {result 0, status 0, msg "加入失败"} when the user is a member already; a
// leave: {result, status} of the deletion; nothing for another `join_status`.
Value room_dept_joinuser(Call& call);

FunctionTable room_department_functions();

}  // namespace vy
