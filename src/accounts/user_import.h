// Bulk import of people from a spreadsheet's rows: new accounts are created, existing ones
// found by phone, and everyone can be put into one organisation (with a department path and
// department managers) or into one chat group. Rows of the dispatch table, for administrators.
//
// Every row ends as a success or with one numbered error; what a failing row wrote before its
// test stays. Credentials, account rows and memberships are written once on their keys, so
// imports of the same person at the same moment end on one account without failing.
#pragma once

#include <cstdint>

#include "core/lib/call.h"

namespace vy {

// The most rows one import takes, `account.max_import_rows`: each new row hashes a password.
inline constexpr int64_t kDefaultMaxImportRows = 10000;

// `userlist` (the rows), `opertype` (1 also joins organisation `orgid`, 2 chat group
// `roomid`), `jobtime`, `avatar`. {result 0, status true, total, success, failure,
// errorlist}: each failed row as sent, without its password, with `error`, `errorinfo` and
// `__rowNum__`. More rows than the bound: {result -1, status false, msg}, nothing written.
Value reg_userimport(Call& call);

// The rows of the one-off import table as an import request for organisation 800227, stored
// passwords included: {functionname "reg_userimport", opertype 1, orgid, userlist}.
Value reg_createimport(Call& call);

}  // namespace vy
