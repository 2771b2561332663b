// Creates, at start-up, every table the node's subsystems specify that is still missing.
#pragma once

#include "core/lib/db.h"

namespace vy {

void create_schema(Database& db);

}  // namespace vy
