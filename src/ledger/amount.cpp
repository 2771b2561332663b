/*
 * Converts amounts between values, decimal text and whole micro-units, so that arithmetic on them
 * is exact. Text and floats both go through parse_decimal, which refuses more than six decimals
 * instead of rounding. amount_text writes exactly six, the form micro_sum_sql relies on when it
 * sums a column.
 */
#include "ledger/amount.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vy {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `-?digits[.digits]` with at most six decimals and a whole part within `cap_units`.
std::optional<Micro> parse_decimal(std::string_view text, int64_t cap_units) {
    bool negative = !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    size_t dot = text.find('.');
    std::string_view whole = text.substr(0, dot);
    std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Refuses "", "-", ".5" and "5.", and a seventh decimal even when it is zero.
    if (whole.empty() || (dot != std::string_view::npos && fraction.empty()) || fraction.size() > 6) return std::nullopt;
    Micro units = 0;
    for (char c : whole) {
        if (!is_digit(c)) return std::nullopt;
        units = units * 10 + (c - '0');
        // Checked after each digit, so a long run of digits is refused before `units` can
        // overflow.
        if (units > cap_units) return std::nullopt;
    }
    Micro micro = 0, scale = kMicroPerUnit;
    for (char c : fraction) {
        if (!is_digit(c)) return std::nullopt;
        scale /= 10;
        // For "1.05" the 0 adds nothing at scale 100000 and the 5 adds 50000 at scale 10000,
        // giving 1050000 in all.
        micro += (c - '0') * scale;
    }
    Micro amount = units * kMicroPerUnit + micro;
    // The sign is applied last, so "-0.5" stays negative although its whole part is 0.
    return negative ? -amount : amount;
}

}  // namespace

std::optional<Micro> parse_amount(const Value& value) {
    if (value.is_integer()) {
        int64_t units = value.as_integer();
        if (units > kAmountCapUnits || units < -kAmountCapUnits) return std::nullopt;
        return units * kMicroPerUnit;
    }
    if (value.is_float()) {
        double number = value.as_float();
        if (!std::isfinite(number)) return std::nullopt;
        std::array<char, 64> shortest{};
        // The shortest text that reads back as the same double: 0.1 gives "0.1", while 0.1 + 0.2
        // gives "0.30000000000000004", which has too many decimals and is refused.
        auto [end, error] = std::to_chars(shortest.data(), shortest.data() + shortest.size(), number);
        if (error != std::errc()) return std::nullopt;
        return parse_decimal(std::string_view(shortest.data(), end - shortest.data()), kAmountCapUnits);
    }
    if (value.is_text()) return parse_decimal(value.as_text(), kAmountCapUnits);
    return std::nullopt;
}

std::optional<Micro> stored_amount(const Value& value) {
    if (!value.is_text()) return std::nullopt;
    return parse_decimal(value.as_text(), kTotalCapMicro / kMicroPerUnit + 1);
}

std::string amount_text(Micro amount) {
    std::string sign = amount < 0 ? "-" : "";
    // Negating as unsigned is defined even for the lowest value, whose signed negation would
    // overflow.
    uint64_t magnitude = amount < 0 ? -static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
    std::string fraction = std::to_string(magnitude % kMicroPerUnit);
    // The remainder is padded on the left: 1050000 leaves 50000, written "050000", so the text is
    // "1.050000".
    return sign + std::to_string(magnitude / kMicroPerUnit) + "." + std::string(6 - fraction.size(), '0') + fraction;
}

// `column` goes into the SQL as it stands, so it must be a known column name. No rows sum to 0.
std::string micro_sum_sql(Dialect dialect, std::string_view column) {
    std::string name(column);
    if (dialect == Dialect::MySql) return "CAST(COALESCE(SUM(" + name + "), 0) * 1000000 AS SIGNED)";
    // Every stored amount has six places, so the digits without the point are its micro-units.
    return "COALESCE(SUM(CAST(REPLACE(" + name + ", '.', '') AS INTEGER)), 0)";
}

}  // namespace vy
