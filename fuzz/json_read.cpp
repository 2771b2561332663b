// Reads arbitrary bytes as JSON; whatever is accepted must survive writing and reading.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/lib/json.h"

namespace {

// Values that JSON carries exactly: no floats (14 digits are kept) and no record that mixes
// integer keys with a gap (null array members), which is written as an object with text keys.
bool carried_exactly(const vy::Value& v) {
    if (v.is_float()) return false;
    if (!v.is_record()) return true;
    bool integer_keys = false;
    for (const auto& [key, item] : v.as_record()) {
        if (key.is_integer()) integer_keys = true;
        if (!carried_exactly(item)) return false;
    }
    return !integer_keys || v.is_sequence();
}

vy::Value read_or_trap(std::string_view text) {
    vy::Parsed p = vy::json_read(text);
    if (!p.ok()) __builtin_trap();
    return p.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vy::Parsed first = vy::json_read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first.ok()) return 0;
    vy::Value again = read_or_trap(vy::json_write(first.value));
    if (carried_exactly(first.value) && again != first.value) __builtin_trap();
    // From the second written form on, the text no longer changes.
    std::string rewritten = vy::json_write(again);
    if (vy::json_write(read_or_trap(rewritten)) != rewritten) __builtin_trap();
    return 0;
}
