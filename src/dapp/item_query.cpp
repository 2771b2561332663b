/*
 * Filters the content tables down to those with an item key and hands that list to the shared
 * query check for each statement.
 */
#include "dapp/item_query.h"

#include "content/schema.h"
#include "core/lib/item_query.h"

namespace vy {

const std::vector<TableSpec>& dapp_item_tables() {
    // Built once, on the first call.
    static const std::vector<TableSpec> tables = [] {
        std::vector<TableSpec> items;
        for (TableSpec& table : content_tables())
            if (!table.item_key.empty()) items.push_back(std::move(table));
        return items;
    }();
    return tables;
}

std::optional<std::string> dapp_item_statement(std::string_view query) {
    return item_query_statement(query, dapp_item_tables());
}

}  // namespace vy
