// Page arithmetic of every paged list: offsets and counts that never divide by zero or
// overflow.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace vy {

// The rows a page skips; none (an empty page) for a negative page, a size of 0 or below, or
// an offset past any row count.
inline std::optional<int64_t> page_offset(int64_t page, int64_t size) {
    if (page < 0 || size <= 0 || page > std::numeric_limits<int64_t>::max() / size) return std::nullopt;
    return page * size;
}

// The same for pages counted from 1, where page 0 is the first page too.
inline std::optional<int64_t> page_offset_from_one(int64_t page, int64_t size) {
    return page_offset(page > 0 ? page - 1 : page, size);
}

// The pages `rows` fill, the last one rounded up; 0 for a size of 0 or below.
inline int64_t page_count(int64_t rows, int64_t size) { return size > 0 ? rows / size + (rows % size != 0 ? 1 : 0) : 0; }

}  // namespace vy
