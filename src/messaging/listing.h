// How the messaging lists shape stored rows: numeric columns as numbers on both databases
// (MySQL gives every value as text), applications grouped by day, and page offsets that
// never divide by zero or overflow.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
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

}  // namespace vy
