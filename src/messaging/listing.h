// How the messaging lists shape stored rows: numeric columns as numbers on both databases
// (MySQL gives every value as text), applications grouped by day, page offsets that never
// divide by zero or overflow, and the bound on the rows one reply carries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// A stored number as a number; an empty column stays absent.
inline Value stored_number(const Value& column) { return column.is_absent() ? Value() : numresult(column); }

// The row with each named column read as a number.
inline Value with_numbers(Value row, std::initializer_list<const char*> columns) {
    for (const char* column : columns)
        if (row.has(column)) row.set(column, stored_number(row[column]));
    return row;
}

// The rows of one day: `cdate` is the first ten characters of their `createdate`.
struct DayGroup {
    std::string cdate;
    std::vector<Value> rows;
};

// Rows ordered newest first, cut into days (newest day first, each day's rows as they came).
inline std::vector<DayGroup> group_by_day(const std::vector<Value>& rows) {
    std::vector<DayGroup> days;
    for (const Value& row : rows) {
        std::string cdate = row["createdate"].as_text().substr(0, 10);
        if (days.empty() || days.back().cdate != cdate) days.push_back({cdate, {}});
        days.back().rows.push_back(row);
    }
    return days;
}

// The rows a page skips; none (an empty page) for a negative page, a size of 0 or below, or
// an offset past any row count.
inline std::optional<int64_t> page_offset(int64_t page, int64_t size) {
    if (page < 0 || size <= 0 || page > std::numeric_limits<int64_t>::max() / size) return std::nullopt;
    return page * size;
}

// The most rows one list reply carries, `messaging.max_list_rows`: a larger page size is cut
// to it, and a list without pages shows the newest that many.
constexpr int64_t kDefaultMaxListRows = 500;
inline int64_t max_list_rows(const Settings& settings) {
    return settings.number("messaging", "max_list_rows", kDefaultMaxListRows);
}
inline int64_t bounded_page_size(const Settings& settings, int64_t size) {
    return std::min(size, max_list_rows(settings));
}

// The newest applications of `table` that `where` selects (our own SQL text, values bound),
// at most max_list_rows of them, newest first, and the count of all. Throws when a statement
// fails.
struct NewestRows {
    std::vector<Value> rows;
    int64_t total = 0;
};
inline NewestRows newest_applications(Database& db, const Settings& settings, const std::string& table,
                                      const std::string& where, std::vector<Value> params) {
    NewestRows found;
    found.total = numint(db.rowsa("SELECT COUNT(*) AS n FROM " + table + " WHERE " + where, params).front()["n"]);
    params.push_back(max_list_rows(settings));
    found.rows =
        db.rowsa("SELECT * FROM " + table + " WHERE " + where + " ORDER BY createdate DESC, id DESC LIMIT ?", params);
    return found;
}

}  // namespace vy
