// Dapps' item queries over the item tables of every subsystem (see core/lib/item_query.h):
// what dapp writers accept and what the readers of items (message cards) run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/schema.h"

namespace vy {

// The tables whose schema module names an item key.
const std::vector<TableSpec>& dapp_item_tables();

// The node's own statement for an accepted item query; nothing for any other text.
std::optional<std::string> dapp_item_statement(std::string_view query);

}  // namespace vy
