// A dapp's item query: the one read that selects an item's row by the item's id. Stored as
// text by the dapp, it is never run as stored: it is accepted only in the form
//   SELECT <* or columns> FROM <table> WHERE <key> = %s [LIMIT 1]
// (keywords in any letter case, the placeholder bare or alone inside quotes), the table a
// dapp item table, the columns its own and <key> its item key. From those names the node
// builds its own statement, with one `?` for the id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/schema.h"

namespace vy {

// The statement of an accepted query over one of `tables` (those without an item key never
// match); nothing for any other text.
std::optional<std::string> item_query_statement(std::string_view query, const std::vector<TableSpec>& tables);

}  // namespace vy
