/*
 * Reads ids and times from request text strictly, pages task lists and answers who may act on a
 * task. The parsers give none for text they cannot read in full, and required_id turns that into
 * an exception.
 */
#include "content/party_rows.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "messaging/listing.h"

namespace vy {

namespace {


// Reads `min_digits` to `max_digits` decimal digits at `at` as a number.
bool read_digits(std::string_view text, size_t& at, size_t min_digits, size_t max_digits, int& out) {
    size_t start = at;
    while (at < text.size() && at - start < max_digits && text[at] >= '0' && text[at] <= '9') ++at;
    // On failure `at` has already moved past the digits read, so a caller has to give up rather
    // than try another form.
    if (at - start < min_digits) return false;
    out = 0;
    for (size_t i = start; i < at; ++i) out = out * 10 + (text[i] - '0');
    return true;
}

bool expect(std::string_view text, size_t& at, char c) {
    if (at >= text.size() || text[at] != c) return false;
    ++at;
    return true;
}

}  // namespace

std::optional<int64_t> whole_number(const Value& field) {
    if (field.is_integer()) return field.as_integer();
    if (!field.is_text()) return std::nullopt;
    const std::string& text = field.as_text();
    int64_t number = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be used up: "12a" stops early, " 12" and "+12" do not start, and a
    // number beyond 64 bits gives an error. "-5" is accepted.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return number;
}

int64_t required_id(const Value& data, const char* field) {
    auto number = whole_number(data[field]);
    if (!number) throw std::invalid_argument(std::string(field) + ": a whole number is required");
    return *number;
}

// Only an absent field takes the fallback; one that is present but malformed still throws.
int64_t id_or(const Value& data, const char* field, int64_t fallback) {
    return data[field].is_absent() ? fallback : required_id(data, field);
}

int64_t party_user(const Call& call, const char* field) { return numint(acting_user(call, field)); }

std::optional<int64_t> task_publisher(Database& db, int64_t party_id) {
    Value task = first_row_or_throw(db, "SELECT vyid FROM party WHERE id = ?", {party_id});
    if (task.is_absent()) return std::nullopt;
    return numint(task["vyid"]);
}

bool acts_for_publisher(const Call& call, int64_t publisher) {
    return caller_is_admin(call) || party_user(call) == publisher;
}

Value party_page(Call& call, const PagedRows& query, const char* list_key) {
    Database& db = call.node.db;
    Value counted = first_row_or_throw(db, query.count_sql, query.params);
    int64_t page = numint(call.data["page"]);
    int64_t size = bounded_page_size(call.node.settings, numint(call.data["pagesize"]));
    Value list = Value::record();
    // Page 3 of size 20 skips 40 rows. With no offset the list stays empty, but `totaltmp` is
    // still the full count, as it was read before.
    std::optional<int64_t> offset = page_offset_from_one(page, size);
    if (offset) {
        std::vector<Value> params = query.params;
        params.push_back(size);
        params.push_back(*offset);
        for (Value& row : db.rowsa(query.rows_sql, params)) list.push(query.shape(std::move(row)));
    }
    return Value::of({{"totaltmp", numint(counted["n"])}, {list_key, list}});
}

std::optional<std::time_t> local_moment(std::string_view text, bool with_seconds) {
    std::tm tm{};
    size_t at = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Each number stops at its largest width, so "20245-1-1" reads 2024 and then fails at the
    // missing dash. One-digit months and days pass.
    if (!read_digits(text, at, 4, 4, year) || !expect(text, at, '-') || !read_digits(text, at, 1, 2, month) ||
        !expect(text, at, '-') || !read_digits(text, at, 1, 2, day))
        return std::nullopt;
    size_t blanks = at;
    while (at < text.size() && text[at] == ' ') ++at;
    if (at == blanks || !read_digits(text, at, 1, 2, hour) || !expect(text, at, ':') ||
        !read_digits(text, at, 1, 2, minute))
        return std::nullopt;
    // Seconds are checked even when the caller ignores them: "2024-3-5 8:05:xx" is refused in both
    // modes.
    if (at < text.size() && (!expect(text, at, ':') || !read_digits(text, at, 1, 2, second))) return std::nullopt;
    if (at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = with_seconds ? second : 0;
    // A negative value leaves it to mktime whether summer time applies on that date.
    tm.tm_isdst = -1;
    std::time_t moment = std::mktime(&tm);
    if (moment == -1 || tm.tm_mday != day) return std::nullopt;  // 31 April rolls over into May
    return moment;
}

}  // namespace vy
