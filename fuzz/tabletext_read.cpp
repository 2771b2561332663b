// Reads arbitrary bytes as record notation; whatever is accepted must survive writing and reading.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/lib/tabletext.h"

namespace {

bool holds_float(const vy::Value& v) {
    if (v.is_float()) return true;
    for (const auto& [key, item] : v.as_record())
        if (key.kind() == vy::Key::Kind::Float || holds_float(item)) return true;
    return false;
}

vy::Value read_or_trap(std::string_view text) {
    vy::Parsed p = vy::tabletext_read(text);
    if (!p.ok()) __builtin_trap();
    return p.value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vy::Parsed first = vy::tabletext_read(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first.ok()) return 0;
    std::string written = vy::tabletext_write(first.value);
    vy::Value again = read_or_trap(written);
    // Floats keep 14 digits, so a value holding one is equal only from its first written form on.
    if (!holds_float(first.value) && again != first.value) __builtin_trap();
    std::string rewritten = vy::tabletext_write(again);
    vy::Value third = read_or_trap(rewritten);
    if (third != again || vy::tabletext_write(third) != rewritten) __builtin_trap();
    return 0;
}
