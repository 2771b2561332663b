// How the messaging lists shape stored rows: numeric columns as numbers on both databases
// (MySQL gives every value as text), page offsets and counts that never divide by zero or
// overflow, the bound on the rows one reply carries, display records read once per reply and
// literal text searches.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/paging.h"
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
    // Reads the records of those of `ids` not read yet in one statement.
    void prefetch(const std::vector<int64_t>& ids) {
        std::vector<int64_t> unknown;
        for (int64_t id : ids)
            if (!known_.count(id)) unknown.push_back(id);
        if (unknown.empty()) return;
        for (auto& [id, record] : getvyidinfos(db_, unknown)) known_.emplace(id, std::move(record));
    }
    // The same for the users the rows name in `columns`.
    void prefetch(const std::vector<Value>& rows, std::initializer_list<const char*> columns) {
        std::vector<int64_t> ids;
        for (const Value& row : rows)
            for (const char* column : columns) ids.push_back(numint(row[column]));
        prefetch(ids);
    }

private:
    Database& db_;
    std::map<int64_t, Value> known_;
};

// The text inside a LIKE pattern, its wildcards taken literally: use the pattern with
// ESCAPE '!', the same on both databases.
inline std::string literal_pattern(const std::string& text) {
    std::string pattern;
    for (char c : text) {
        if (c == '%' || c == '_' || c == '!') pattern += '!';
        pattern += c;
    }
    return pattern;
}
// Patterns that match the text anywhere, or at the start.
inline std::string contains_pattern(const std::string& text) { return "%" + literal_pattern(text) + "%"; }
inline std::string prefix_pattern(const std::string& text) { return literal_pattern(text) + "%"; }

}  // namespace vy
