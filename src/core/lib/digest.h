// The MD5 digest as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace vy {

std::string md5_hex(std::string_view bytes);

}  // namespace vy
