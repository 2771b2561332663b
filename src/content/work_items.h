// What the work-log and schedule modules share: who may open or change one of their items,
// the writer filter of their lists, and their refusal replies.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "content/list_item.h"
#include "core/lib/call.h"
#include "core/lib/scope.h"

namespace vy {

// Whether a viewer may open an item: its writer and administrators always, anyone else when
// the item's audience under its app admits them. Throws std::runtime_error when a statement
// fails.
bool audience_admits(Call& call, int64_t viewer, int64_t writer, std::string_view appid, std::string_view id);

// Narrows a list by writer: `filter` 1 the viewer's items, above 1 other writers' items.
void add_writer_filter(SqlFragment& where, int64_t filter, int64_t viewer);

// The list items of a page's rows.
using FillItems = Value (*)(Database& db, const ListContext& context, const std::vector<Value>& rows);

// A newer handler's list: the items of `permissions.appid` the viewer may see, newest first,
// narrowed by `filter` (the writer) and `glisttype` (the category in `category_column`), as a
// paged list reply. -1 without a viewer, -2 without an app id.
Value work_item_list(Call& call, const ItemTable& items, const std::string& category_column, FillItems fill);

// {result code, status false}.
Value work_refusal(int64_t code);
// {result error text, status false, <id_field> id}.
Value work_write_failure(const std::string& error, const char* id_field, const std::string& id);

}  // namespace vy
