// Points amounts, exact: whole micro-units (a millionth of a point) in a 64-bit integer, never
// a binary float. Stored as decimal text with six places (DECIMAL(20,6) on MariaDB).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

using Micro = int64_t;

constexpr Micro kMicroPerUnit = 1'000'000;
// The largest magnitude a request may name, in whole units; far below what the columns hold,
// so that no product of an agreement overflows.
constexpr int64_t kAmountCapUnits = 1'000'000'000;
// The largest magnitude a running total may reach: within 64 bits of micro-units, and within
// the 14 integer digits of the columns.
constexpr Micro kTotalCapMicro = 9'000'000'000'000 * kMicroPerUnit;

// A requested amount by the strict grammar `-?digits[.digits]`, six decimals at most, within the
// cap: text as it stands, an integer, a float by its shortest decimal form. Anything else
// ("nan", "inf", hex, exponents, blanks, empty text, other kinds): none.
std::optional<Micro> parse_amount(const Value& value);

// A stored amount (decimal text) back to micro-units; none when unreadable.
std::optional<Micro> stored_amount(const Value& value);

// "-12.500000": the form amounts are written in.
std::string amount_text(Micro amount);

// The SQL expression that sums an amount column exactly as an integer of micro-units.
std::string micro_sum_sql(Dialect dialect, std::string_view column);

}  // namespace vy
