// JSON as the node reads and writes it.
//
// Writing: two-space indentation, no space after a member's colon, members in insertion
// order, an empty record as [], a record keyed exactly 1..n as an array, "/" and UTF-8 bytes
// unescaped, floats as %.14g with ".0" on a whole float.
// Reading: null reads as absent, object keys are texts, arrays become records keyed 1..n,
// a number without fraction or exponent is an integer when it fits in 64 bits.
#pragma once

#include <string>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

constexpr size_t kJsonMaxDepth = 64;
constexpr size_t kJsonMaxBytes = 160u * 1024 * 1024;  // above the largest body the node accepts

std::string json_write(const Value& v);
Parsed json_read(std::string_view text);

// The float text shared by the JSON writer and the record notation: %.14g, ".0" on a whole value.
std::string format_float(double d);

}  // namespace vy
