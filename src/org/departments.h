// The department tree of an organisation. A department's number spells its path: the
// parent's number followed by three digits, "001" to "999" ("" is the organisation itself).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/db.h"

namespace vy {

// The number of the organisation's department named exactly `deptname` under `parentno`,
// created with the next free number under that parent when there is none. The lookup, the
// next number and the insert hold the organisation's tree as one step, so callers at the
// same moment find or make one department. None when no department can be made: the parent
// has used its 999 numbers, or a statement failed.
std::optional<std::string> check_and_create_department(Database& db, int64_t orgid, std::string_view deptname,
                                                       std::string_view parentno);

// Fields `orgid`, `deptname`, `parentno`: the department's number as bare text. Throws when
// none can be given, so the gateway answers with its error reply.
Value sys_org_checkandcreatedept(Call& call);

}  // namespace vy
