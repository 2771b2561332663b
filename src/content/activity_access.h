// What the activity operations share: reading an activity row, who counts as its organiser,
// and the account avatar that its lists show.
#pragma once

#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// The module's command word, also the app id its items default to.
inline constexpr const char* kActivityApp = "activity";

// Every column of the activity with that sid; absent when there is none. Throws
// std::runtime_error when the statement fails.
Value activity_row(Database& db, std::string_view sid);

// The acting user created the activity (an absent row has no creator), or is an administrator.
bool organises(const Call& call, const Value& activity);

// An SQL expression of the account avatar of the `userreg` row aliased `account`: its own
// avatar, else the greatest WeChat head image among its WeChat credentials.
std::string account_avatar_sql();

}  // namespace vy
