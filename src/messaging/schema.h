// The messaging tables: direct and room messages with their conversation and delivery rows,
// message type names, quick replies, friendships, chat groups and their memberships.
#pragma once

#include <vector>

#include "core/lib/schema.h"

namespace vy {

std::vector<TableSpec> messaging_tables();

}  // namespace vy
