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

// Narrows a list by writer: `filter` 1 the viewer's items, above 1 other writers' items.
void add_writer_filter(SqlFragment& where, int64_t filter, int64_t viewer);

// The list items of a page's rows.
using FillItems = Value (*)(Database& db, const ListContext& context, const std::vector<Value>& rows);

// A newer handler's list: the items of `permissions.appid` the viewer may see, newest first,
// narrowed by `filter` (the writer) and `glisttype` (the category in `category_column`), as a
// paged list reply. -1 without a viewer, -2 without an app id.
Value work_item_list(Call& call, const ItemTable& items, const std::string& category_column, FillItems fill);

// {result error text, status false, <id_field> id}.
Value work_write_failure(const std::string& error, const char* id_field, const std::string& id);

}  // namespace vy
