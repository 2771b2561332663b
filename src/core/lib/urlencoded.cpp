/*
 * Decodes and encodes URL text, looks up one key in it and builds query strings. get_var splits
 * the raw text first and decodes afterwards, so an encoded "&" or "=" inside a name or value does
 * not split it.
 */
#include "core/lib/urlencoded.h"

#include "core/lib/hex.h"

namespace vy {
namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            // The bound needs both digits inside the text: "%41" becomes 4 * 16 + 1 = 65, "A",
            // while a final "%4" is copied unchanged.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_digit_value(text[i + 1]) >= 0 && hex_digit_value(text[i + 2]) >= 0) {
            out += char(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string url_encode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    // Unsigned, so that bytes from 0x80 up do not turn negative before the shift.
    for (unsigned char c : bytes) {
        if (is_unreserved(c)) {
            out += char(c);
        } else {
            out += '%';
            out += hex_digit(c >> 4, HexCase::Upper);
            out += hex_digit(c, HexCase::Upper);
        }
    }
    return out;
}

std::optional<std::string> get_var(std::string_view urlencoded, std::string_view name) {
    size_t start = 0;
    while (start <= urlencoded.size()) {
        size_t end = urlencoded.find('&', start);
        if (end == std::string_view::npos) end = urlencoded.size();
        std::string_view pair = urlencoded.substr(start, end - start);
        size_t eq = pair.find('=');
        if (eq != std::string_view::npos && url_decode(pair.substr(0, eq)) == name) {
            return url_decode(pair.substr(eq + 1));
        }
        // After the last pair this is size + 1, which ends the loop.
        start = end + 1;
    }
    return std::nullopt;
}

std::string with_query(const std::string& url, const QueryKeys& keys) {
    std::string query;
    // Names are added as they are, so they must need no encoding; a value "x y" becomes "x%20y".
    // Without keys the URL comes back unchanged.
    for (const auto& [name, value] : keys) query += (query.empty() ? "?" : "&") + name + "=" + url_encode(value);
    return url + query;
}

}  // namespace vy
