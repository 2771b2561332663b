// Lets test failures show values as the node's JSON.
#pragma once

#include <ostream>

#include "core/lib/json.h"

namespace vy {

inline void PrintTo(const Value& v, std::ostream* os) { *os << json_write(v); }

}  // namespace vy
