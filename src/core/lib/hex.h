// Hexadecimal text: the one encoder and reader of hex digits.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vy {

enum class HexCase { Lower, Upper };

// The digit of the low four bits of `value`.
char hex_digit(unsigned value, HexCase letters);
// The value of a hex digit in either case; -1 for any other character.
int hex_digit_value(char c);

// Each byte as two hex digits.
std::string hex_encode(std::string_view bytes, HexCase letters);
// Each byte as two upper-case hex digits.
std::string tohex(std::string_view bytes);
// The bytes of hex text (digits in either case); nullopt for an odd length or a non-hex digit.
std::optional<std::string> fromhex(std::string_view hex);

}  // namespace vy
