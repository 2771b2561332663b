// URL-encoded text as query strings, form bodies and the cookie text carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vy {

// The decoded value of the first pair whose decoded name is `name`, pairs split on "&".
// A pair without "=" carries no value and never matches. nullopt when missing.
std::optional<std::string> get_var(std::string_view urlencoded, std::string_view name);

// "+" becomes a blank and %XX its byte; a "%" not followed by two hex digits stays as it is.
std::string url_decode(std::string_view text);

// Every byte but letters, digits and "-._~" as %XX (upper-case hex).
std::string url_encode(std::string_view bytes);

// Query keys in the order an outside service expects them.
using QueryKeys = std::vector<std::pair<std::string, std::string>>;
// The URL followed by "?" and the keys, each value URL-encoded.
std::string with_query(const std::string& url, const QueryKeys& keys);

}  // namespace vy
