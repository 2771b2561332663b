// What the work-log and schedule modules share: who may open or change one of their items,
// the writer filter of their lists, and their refusal replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "content/list_item.h"
#include "core/lib/call.h"
#include "core/lib/scope.h"

namespace vy {

// Whether a viewer may open an item: its writer and administrators always, anyone else when
// the item's audience under its app admits them. Throws std::runtime_error when a statement
// fails.
bool audience_admits(Call& call, int64_t viewer, int64_t writer, std::string_view appid, std::string_view id);

// The item's row when `id` names an item of the table under `appid` that the user wrote, or
// any such item for an administrator; absent otherwise.
Value changeable_item(Call& call, const ItemTable& items, std::string_view id, std::string_view appid, int64_t user);

// Narrows a list by writer: `filter` 1 the viewer's items, above 1 other writers' items.
void add_writer_filter(SqlFragment& where, int64_t filter, int64_t viewer);

// {result code, status false}.
Value work_refusal(int64_t code);
// {result error text, status false, <id_field> id}.
Value work_write_failure(const std::string& error, const char* id_field, const std::string& id);

}  // namespace vy
