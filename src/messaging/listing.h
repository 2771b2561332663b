// How the messaging lists shape stored rows: numeric columns as numbers on both databases
// (MySQL gives every value as text), page offsets that never divide by zero or overflow, and
// the bound on the rows one reply carries.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>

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

// The rows a page skips; none (an empty page) for a negative page, a size of 0 or below, or
// an offset past any row count.
inline std::optional<int64_t> page_offset(int64_t page, int64_t size) {
    if (page < 0 || size <= 0 || page > std::numeric_limits<int64_t>::max() / size) return std::nullopt;
    return page * size;
}

// The pages `rows` fill at `size` rows a page: 0 for a size of 0 or below.
inline int64_t page_count(int64_t rows, int64_t size) {
    if (size <= 0) return 0;
    return rows / size + (rows % size != 0 ? 1 : 0);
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

}  // namespace vy
