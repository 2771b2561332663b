// Message digests as lower-case hexadecimal text.
#pragma once

#include <string>
#include <string_view>

namespace vy {

std::string md5_hex(std::string_view bytes);
std::string sha1_hex(std::string_view bytes);

}  // namespace vy
