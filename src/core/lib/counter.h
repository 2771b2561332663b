// The id counters in `sys_parameter` that new users, chat groups and organisations take
// their numbers from.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/db.h"

namespace vy {

// Raises the counter row `name` by one and returns the raised value, as one atomic step: two
// raises of the same counter never see the same value, and different counters never wait
// for each other. 0 when the counter row is missing or the statement fails.
int64_t raise_counter(Database& db, std::string_view name);

}  // namespace vy
