// Reads arbitrary bytes as a multipart body: the content type up to the first newline, the
// body after it. An accepted body gives a field table whose file records hold their bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/lib/multipart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    if (newline == std::string_view::npos) return 0;
    vy::Parsed parsed = vy::multipart_read(input.substr(0, newline), input.substr(newline + 1));
    if (!parsed.ok()) {
        if (parsed.value.is_present()) __builtin_trap();
        return 0;
    }
    if (!parsed.value.is_record() || parsed.value.size() > vy::kMultipartMaxParts) __builtin_trap();
    for (const auto& [name, field] : parsed.value.as_record()) {
        if (!name.is_text() || name.as_text().empty()) __builtin_trap();
        if (field.is_record() && field["size"].as_integer() != int64_t(field["data"].as_text().size())) {
            __builtin_trap();
        }
    }
    return 0;
}
