// What the account administration operations share: the account a self-service operation acts
// on, how a statement's outcome is told, and how its lists are paged and bounded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/request_fields.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// The card background of a profile that names none.
inline constexpr const char* kCardBackground = "/img/cardbgi/bg1.png";

// A text field of the request, or the fallback when it is empty.
inline std::string text_or_default(const Value& field, std::string_view fallback) {
    std::string text = request_text(field);
    return text.empty() ? std::string(fallback) : text;
}

// The account a self-service operation acts on: the token user's own on the gateway and relay
// roads, whatever `vyid` says; an administrator acts on the account `vyid` names (his own when
// it names none); an internal call on the account it names.
inline int64_t account_acted_on(const Call& call) {
    int64_t named = numint(call.data["vyid"]);
    if (!from_client(call)) return named;
    int64_t own = numint(acting_user(call, "vyid"));
    return caller_is_admin(call) && named != 0 ? named : own;
}

// A statement's outcome as the back office reads it: rows written, or the database's error.
inline Value statement_outcome(const DbResult& r) {
    return Value::of({{"result", r.ok ? Value(r.count) : Value(r.error)}, {"status", r.ok}});
}

// `accounts.max_list_rows` (default 500): the most rows one account list reply carries; a
// larger page size is cut to it.
constexpr int64_t kDefaultAccountListRows = 500;
inline int64_t bounded_account_page(const Settings& settings, int64_t size) {
    int64_t bound = settings.number("accounts", "max_list_rows", kDefaultAccountListRows);
    return size < bound ? size : bound;
}

// One page of an account's rows of `table` (every column, in row order), the `pagesize` of the
// request cut as above, the named columns as numbers: {`table`: the rows, page, pagesize,
// total (pages)}. A page out of range is empty.
Value account_rows_page(Call& call, const char* table, const std::vector<const char*>& numbers, int64_t vyid,
                        int64_t page);

}  // namespace vy
