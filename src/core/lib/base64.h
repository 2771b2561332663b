// Base64 in its standard form (RFC 4648 section 4) and its URL-safe form (section 5).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vy {

// Standard alphabet, padded with "=".
std::string base64_encode(std::string_view bytes);
// Standard alphabet; the padding may be left out. Refuses any other character and
// non-canonical trailing bits.
std::optional<std::string> base64_decode(std::string_view text);

// URL-safe alphabet without padding, as tokens carry it.
std::string base64url_encode(std::string_view bytes);
// URL-safe alphabet; refuses padding, any other character and non-canonical trailing bits.
std::optional<std::string> base64url_decode(std::string_view text);

}  // namespace vy
