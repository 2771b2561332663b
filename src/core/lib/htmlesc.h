// Text conversions for writing text into HTML pages.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vy {

// "&" as "&amp;", "<" as "&lt;", ">" as "&gt;"; quotes stay.
std::string htmlEsc(std::string_view text);

// Every byte replaced by its entry in html_escape_table(), so that each byte of an 8-bit
// text shows as a visible character.
std::string htmlEscape(std::string_view text);

// The HTML text of each byte: 0 a middle dot, 1-31 the code page 437 glyphs, printable ASCII
// as itself (markup characters and the double quote as entities), 127 a house, 128-255 the
// code page 850 glyphs (Latin-1 letters by entity name, everything else as a hexadecimal
// reference), 240 "&equiv;" and 255 an empty box.
const std::array<std::string_view, 256>& html_escape_table();

// ISO 8859-1 text as UTF-8.
std::string iso8859_1_to_utf8(std::string_view text);

}  // namespace vy
