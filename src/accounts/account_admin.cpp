/*
 * Reads one page of an account's rows together with the page count. The table name becomes part of
 * the SQL text, so callers must pass a fixed name; the other values are bound.
 */
#include "accounts/account_admin.h"

#include <optional>

#include "messaging/listing.h"

namespace vy {

Value account_rows_page(Call& call, const char* table, const std::vector<const char*>& numbers, int64_t vyid,
                        int64_t page) {
    Database& db = call.node.db;
    const std::string name = table;
    int64_t size = bounded_account_page(call.node.settings, numint(call.data["pagesize"]));
    int64_t count = numint(db.rowsa("SELECT COUNT(*) AS n FROM " + name + " WHERE vyid = ?", {vyid}).front()["n"]);
    Value list = Value::record();
    // Without an offset for the page no rows are read, and the reply has an empty list but still
    // tells the total.
    if (std::optional<int64_t> offset = page_offset(page, size))
        for (Value row : db.rowsa("SELECT * FROM " + name + " WHERE vyid = ? ORDER BY id LIMIT ? OFFSET ?",
                                  {vyid, size, *offset})) {
            for (const char* column : numbers) row.set(column, stored_number(row[column]));
            list.push(row);
        }
    return Value::of({{name, list}, {"page", page}, {"pagesize", size}, {"total", page_count(count, size)}});
}

}  // namespace vy
