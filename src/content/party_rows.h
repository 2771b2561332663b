// What the party-building and community-report modules share: whole-number ids from requests,
// pages counted from 1 with the row count as `totaltmp`, stored rows with their numeric
// columns as numbers on both databases, local times as tasks store them, and who may act on a
// task.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// The request field as a whole number (a number or decimal text); none for anything else.
std::optional<int64_t> whole_number(const Value& field);
// The field as a whole number; throws std::invalid_argument naming it otherwise, so the
// gateway answers with its error reply.
int64_t required_id(const Value& data, const char* field);
// The same, with `fallback` for an absent field.
int64_t id_or(const Value& data, const char* field, int64_t fallback);

// The acting user of these modules: the token's user on the gateway and relay roads, the
// request's `user_id` on the internal road; 0 when there is none.
int64_t party_user(const Call& call, const char* field = "user_id");

// The publisher of the task; none when the task has no row. Throws when the read fails.
std::optional<int64_t> task_publisher(Database& db, int64_t party_id);
// The caller is the task's publisher or an administrator.
bool acts_for_publisher(const Call& call, int64_t publisher);

// One paged list: `count_sql` counts the rows that `rows_sql` (ending in "LIMIT ? OFFSET ?")
// lists, both with `params`. `page` 0 and 1 are the first page, a negative page or a size of 0
// or below list nothing; the size is cut to `content_list_rows`. Each row goes through
// `shape`. {totaltmp, `list_key`}; throws when a statement fails.
struct PagedRows {
    std::string count_sql, rows_sql;
    std::vector<Value> params;
    std::function<Value(Value)> shape;
};
Value party_page(Call& call, const PagedRows& query, const char* list_key);

// A local time as tasks store it: year-month-day, blanks, hour:minute and optionally :second.
// With `with_seconds` false the seconds are ignored. None for any other text or a date that
// does not exist.
std::optional<std::time_t> local_moment(std::string_view text, bool with_seconds);

}  // namespace vy
