/*
 * Checks two ways of escaping text for HTML and a conversion from Latin-1 to UTF-8. The byte-wise
 * escape uses a table of 256 positions, and that table is verified in two ways: some entries are
 * pinned as literal text, and the others are decoded to code points and compared with known
 * glyphs. The glyphs for high bytes come from iconv, so that test is skipped where iconv lacks the
 * code page.
 */
#include "core/lib/htmlesc.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <map>
#include <optional>

namespace vy {
namespace {

// The ampersand is escaped even when it already begins an entity, so "&amp;" becomes "&amp;amp;"
// and escaping twice changes the text again. Quotes and UTF-8 bytes pass through.
TEST(HtmlEsc, EscapesMarkupOnly) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&amp;", "&amp;amp;"},
        {"<a href=\"x\">", "&lt;a href=\"x\"&gt;"},
        {"'quotes' \"stay\"", "'quotes' \"stay\""},
        {"", ""},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [text, escaped] : cases) EXPECT_EQ(htmlEsc(text), escaped) << text;
}

// A byte from 0x80 up becomes two: 0xc0 plus its top two bits, then 0x80 plus its low six. For
// 0xe9 these are 3 and 0x29, giving c3 a9.
TEST(HtmlIso88591, ConvertsToUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\xe9", "\xc3\xa9"},      {"\x80", "\xc2\x80"}, {"\xbf", "\xc2\xbf"},
        {"\xc0", "\xc3\x80"},      {"\xff", "\xc3\xbf"}, {"plain", "plain"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [latin1, utf8] : cases) EXPECT_EQ(iso8859_1_to_utf8(latin1), utf8);
}

// Bytes are replaced singly by their table entry, so a multi-byte UTF-8 character would come out
// as several glyphs. Double quotes are escaped here, unlike in htmlEsc.
TEST(HtmlEscape, ReplacesEveryByte) {
    EXPECT_EQ(htmlEscape(std::string("\0\xff", 2)), "&middot;&#9633;");
    EXPECT_EQ(htmlEscape("a\"b&<>' ~"), "a&quot;b&amp;&lt;&gt;' ~");
    EXPECT_EQ(htmlEscape("\x01\x7f\x9c"), "&#x263a;&#x2302;&#x00a3;");
}

TEST(HtmlEscape, FixedEntries) {
    const std::map<int, std::string_view> entries = {
        {0, "&middot;"},   {1, "&#x263a;"},   {23, "&#x21a8;"}, {26, "&#x21a8;"}, {29, "&#x2192;"},
        {32, " "},         {34, "&quot;"},    {38, "&amp;"},    {39, "'"},        {60, "&lt;"},
        {62, "&gt;"},      {65, "A"},         {126, "~"},       {127, "&#x2302;"}, {128, "&Ccedil;"},
        {129, "&uuml;"},   {156, "&#x00a3;"}, {240, "&equiv;"}, {255, "&#9633;"},
    };
    const auto& table = html_escape_table();
    for (const auto& [byte, entry] : entries) EXPECT_EQ(table[byte], entry) << byte;
    // Printable ASCII stands for itself except the four markup characters, which the pinned
    // entries cover.
    for (int b = 32; b < 127; ++b) {
        if (b == '"' || b == '&' || b == '<' || b == '>') continue;
        EXPECT_EQ(table[b], std::string(1, char(b))) << b;
    }
}

// Code points of a UTF-8 text.
std::vector<char32_t> code_points(std::string_view utf8) {
    // The text must be well-formed UTF-8, because the continuation bytes are read without a check
    // on the end.
    std::vector<char32_t> out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = utf8[i];
        const int extra = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
        // The mask keeps the payload bits of the lead byte. For e2 98 ba, extra is 2 and the mask
        // 0x0f, which leaves 2; adding six bits twice gives 0x98 and then 0x263a.
        char32_t cp = extra == 0 ? lead : lead & (0x3f >> extra);
        for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
        out.push_back(cp);
        i += size_t(1 + extra);
    }
    return out;
}

// The HTML names of the Latin-1 letters.
const std::map<std::string, char32_t>& latin1_letter_names() {
    // Names differ by case: "Eacute" is 0xc9 and "eacute" 0xe9. The values 0xd7 and 0xf7 are
    // absent because they are the multiplication and division signs.
    static const std::map<std::string, char32_t> names = {
        {"Agrave", 0xc0}, {"Aacute", 0xc1}, {"Acirc", 0xc2},  {"Atilde", 0xc3}, {"Auml", 0xc4},   {"Aring", 0xc5},
        {"AElig", 0xc6},  {"Ccedil", 0xc7}, {"Egrave", 0xc8}, {"Eacute", 0xc9}, {"Ecirc", 0xca},  {"Euml", 0xcb},
        {"Igrave", 0xcc}, {"Iacute", 0xcd}, {"Icirc", 0xce},  {"Iuml", 0xcf},   {"ETH", 0xd0},    {"Ntilde", 0xd1},
        {"Ograve", 0xd2}, {"Oacute", 0xd3}, {"Ocirc", 0xd4},  {"Otilde", 0xd5}, {"Ouml", 0xd6},   {"Oslash", 0xd8},
        {"Ugrave", 0xd9}, {"Uacute", 0xda}, {"Ucirc", 0xdb},  {"Uuml", 0xdc},   {"Yacute", 0xdd}, {"THORN", 0xde},
        {"szlig", 0xdf},  {"agrave", 0xe0}, {"aacute", 0xe1}, {"acirc", 0xe2},  {"atilde", 0xe3}, {"auml", 0xe4},
        {"aring", 0xe5},  {"aelig", 0xe6},  {"ccedil", 0xe7}, {"egrave", 0xe8}, {"eacute", 0xe9}, {"ecirc", 0xea},
        {"euml", 0xeb},   {"igrave", 0xec}, {"iacute", 0xed}, {"icirc", 0xee},  {"iuml", 0xef},   {"eth", 0xf0},
        {"ntilde", 0xf1}, {"ograve", 0xf2}, {"oacute", 0xf3}, {"ocirc", 0xf4},  {"otilde", 0xf5}, {"ouml", 0xf6},
        {"oslash", 0xf8}, {"ugrave", 0xf9}, {"uacute", 0xfa}, {"ucirc", 0xfb},  {"uuml", 0xfc},   {"yacute", 0xfd},
        {"thorn", 0xfe},  {"yuml", 0xff},
    };
    return names;
}

// The code point an entry stands for: "&#xhhhh;" or a Latin-1 letter name.
std::optional<char32_t> entry_code_point(std::string_view entry) {
    // A plain character such as "A" is no entity and gives no code point, as does a named entity
    // outside the map.
    if (entry.size() < 4 || entry.front() != '&' || entry.back() != ';') return std::nullopt;
    const std::string_view body = entry.substr(1, entry.size() - 2);
    if (body.starts_with("#x")) {
        if (body.size() != 6) return std::nullopt;  // four lower-case hex digits throughout
        return char32_t(std::stoul(std::string(body.substr(2)), nullptr, 16));
    }
    const auto it = latin1_letter_names().find(std::string(body));
    if (it == latin1_letter_names().end()) return std::nullopt;
    return it->second;
}

// Gives nothing when iconv does not offer the conversion or cannot convert the byte; the caller
// uses the first case to skip its test.
std::optional<char32_t> cp850_code_point(unsigned char byte) {
    // Naming the byte order in UTF-32LE keeps iconv from writing a byte order mark, so four output
    // bytes are enough.
    iconv_t cd = iconv_open("UTF-32LE", "CP850");
    if (cd == iconv_t(-1)) return std::nullopt;
    char in[1] = {char(byte)};
    unsigned char out[4] = {};
    // iconv moves the pointers and lowers the counts it is given, so it needs variables apart from
    // the arrays.
    char* in_ptr = in;
    char* out_ptr = reinterpret_cast<char*>(out);
    size_t in_left = 1, out_left = 4;
    const size_t done = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    iconv_close(cd);
    if (done == size_t(-1)) return std::nullopt;
    return char32_t(out[0] | out[1] << 8 | out[2] << 16 | out[3] << 24);
}

TEST(HtmlEscape, LowBytesShowCodePage437Glyphs) {
    const std::vector<char32_t> glyphs =
        code_points("☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
    ASSERT_EQ(glyphs.size(), 31u);
    const auto& table = html_escape_table();
    for (int b = 1; b < 32; ++b) {
        // Glyph b - 1 belongs to byte b, as the list starts at byte 1. The table departs from the
        // list at two bytes: 26 shows the same arrow as 23, and 29 a plain right arrow.
        const char32_t expected = b == 26 ? U'\u21a8' : b == 29 ? U'\u2192' : glyphs[size_t(b - 1)];
        EXPECT_EQ(entry_code_point(table[b]), expected) << b << " " << table[b];
    }
}

TEST(HtmlEscape, HighBytesShowCodePage850Glyphs) {
    if (!cp850_code_point(0x80)) GTEST_SKIP() << "iconv has no CP850 here";
    const auto& table = html_escape_table();
    // Bytes 240 and 255 are left out because their entries, a name outside the letter map and a
    // decimal reference, cannot be decoded by entry_code_point; the pinned entries cover them.
    for (int b = 128; b < 255; ++b) {
        if (b == 240) continue;
        const auto glyph = cp850_code_point(static_cast<unsigned char>(b));
        ASSERT_TRUE(glyph) << b;
        EXPECT_EQ(entry_code_point(table[b]), glyph) << b << " " << table[b];
        // Latin-1 letters go by name, every other glyph as a hexadecimal reference.
        const bool latin1_letter = *glyph >= 0xc0 && *glyph <= 0xff && *glyph != 0xd7 && *glyph != 0xf7;
        EXPECT_EQ(table[b].starts_with("&#x"), !latin1_letter) << b << " " << table[b];
    }
}

}  // namespace
}  // namespace vy
