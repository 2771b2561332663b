// The log writer that stores a log line and tells its subscribers (`sys_logtovyid`) by a
// direct message from the log notice account.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/call.h"

namespace vy {

// Stores "《text》" in `sys_logs` with its type, user, app id, position and the time, then
// sends that text (type 0) from account 101 to every subscriber whose type is at most `type`
// and whose app id and position are unset or equal to the given ones. Returns 1.
int writelogtodb(Node& node, std::string_view text, int64_t type, int64_t vyid, std::string_view appid,
                 std::string_view position);

}  // namespace vy
