// Reads arbitrary bytes as a name (up to the first newline) and a URL-encoded text. Whatever
// is read back from an encoded pair is the value that was encoded.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/urlencoded.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    size_t newline = input.find('\n');
    std::string_view name = input.substr(0, newline);
    std::string_view text = newline == std::string_view::npos ? std::string_view{} : input.substr(newline + 1);
    (void)vy::get_var(text, name);
    if (vy::url_decode(vy::url_encode(text)) != text) __builtin_trap();
    std::string pair = vy::url_encode(name) + "=" + vy::url_encode(text);
    if (vy::get_var(pair, name) != std::string(text)) __builtin_trap();
    return 0;
}
