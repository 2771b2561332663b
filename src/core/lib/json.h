// JSON as the node reads and writes it.
//
// Writing: two-space indentation, no space after a member's colon, members in insertion
// order, an empty record as [], a record keyed exactly 1..n as an array, "/" and UTF-8 bytes
// unescaped, floats as %.14g with ".0" on a whole float.
// Reading: null reads as absent, object keys are texts, arrays become records keyed 1..n,
// a number without fraction or exponent is an integer when it fits in 64 bits.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/value.h"

namespace vy {

constexpr size_t kJsonMaxDepth = 64;
constexpr size_t kJsonMaxBytes = 160u * 1024 * 1024;  // above the largest body the node accepts

std::string json_write(const Value& v);
Parsed json_read(std::string_view text);

// A top-level object written once with some members left open (slots), then written for each
// set of slot values exactly as json_write writes the object holding those values: an absent
// value leaves its member out. Each slot is a member of `object`, whose value there only marks
// the place; the first member has a text key and is no slot. Throws std::invalid_argument
// otherwise, and when write gets another number of values than there are slots.
class JsonSlots {
public:
    JsonSlots(const Value& object, std::initializer_list<std::string_view> slots);
    // The values in the order the slots were named.
    std::string write(std::initializer_list<Value> values) const;

private:
    struct Slot {
        size_t value;        // which of write's values
        std::string member;  // the separator and the key, up to the value
    };
    std::vector<std::string> fixed_;  // the text around the slots: one more than slots_
    std::vector<Slot> slots_;         // in the object's order
    size_t fixed_bytes_ = 0;
};

// The float text shared by the JSON writer and the record notation: %.14g, ".0" on a whole value.
std::string format_float(double d);

}  // namespace vy
