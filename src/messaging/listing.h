// How the messaging lists shape stored rows: numeric columns as numbers on both databases
// (MySQL gives every value as text), page offsets and counts that never divide by zero or
// overflow, the bound on the rows one reply carries, display records read once per reply and
// literal text searches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/profile.h"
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

// The pages `rows` fill, the last one rounded up; 0 for a size of 0 or below.
inline int64_t page_count(int64_t rows, int64_t size) { return size > 0 ? rows / size + (rows % size != 0 ? 1 : 0) : 0; }

// The most rows one list reply carries, `messaging.max_list_rows`: a larger page size is cut
// to it, and a list without pages shows the newest that many.
constexpr int64_t kDefaultMaxListRows = 500;
inline int64_t max_list_rows(const Settings& settings) {
    return settings.number("messaging", "max_list_rows", kDefaultMaxListRows);
}
inline int64_t bounded_page_size(const Settings& settings, int64_t size) {
    return std::min(size, max_list_rows(settings));
}

// Display records of users (`getvyidinfo`), each read once per reply.
class SenderInfo {
public:
    explicit SenderInfo(Database& db) : db_(db) {}
    const Value& of(int64_t vyid) {
        auto [at, added] = known_.try_emplace(vyid);
        if (added) at->second = getvyidinfo(db_, vyid);
        return at->second;
    }

private:
    Database& db_;
    std::map<int64_t, Value> known_;
};

// The text as a LIKE pattern that matches it anywhere, its wildcards taken literally: use it
// with ESCAPE '!', the same on both databases.
inline std::string contains_pattern(const std::string& text) {
    std::string pattern = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '!') pattern += '!';
        pattern += c;
    }
    return pattern + "%";
}

}  // namespace vy
