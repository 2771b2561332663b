// Digests as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace vy {

// The MD5 digest.
std::string md5_hex(std::string_view bytes);
// The SHA-1 digest.
std::string sha1_hex(std::string_view bytes);

}  // namespace vy
