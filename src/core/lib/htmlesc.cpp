/*
 * Turns 8-bit text into HTML or UTF-8 one byte at a time. A 256-entry table, built at compile time
 * from the two glyph arrays and the printable ASCII text, serves both the table-driven escaper and
 * callers that ask for the table itself. The lighter escaper and the UTF-8 conversion work without
 * it. Nothing here changes after compilation, so calls share only constant data.
 */
#include "core/lib/htmlesc.h"

namespace vy {
namespace {

using Table = std::array<std::string_view, 256>;

// Indexed by the byte itself, so line breaks and tabs turn into glyphs too: byte 10 gives
// "&#x25d9;", and no line structure survives htmlEscape.
constexpr std::array<std::string_view, 32> kControlGlyphs = {
    "&middot;", "&#x263a;", "&#x263b;", "&#x2665;", "&#x2666;", "&#x2663;", "&#x2660;", "&#x2022;",
    "&#x25d8;", "&#x25cb;", "&#x25d9;", "&#x2642;", "&#x2640;", "&#x266a;", "&#x266b;", "&#x263c;",
    "&#x25ba;", "&#x25c4;", "&#x2195;", "&#x203c;", "&#x00b6;", "&#x00a7;", "&#x25ac;", "&#x21a8;",
    "&#x2191;", "&#x2193;", "&#x21a8;", "&#x2190;", "&#x221f;", "&#x2192;", "&#x25b2;", "&#x25bc;",
};

// Indexed by the byte minus 128: byte 225 is entry 97, "&szlig;". A missing entry would leave an
// empty view at the end, and that byte would vanish from the output.
constexpr std::array<std::string_view, 128> kHighGlyphs = {
    // 128
    "&Ccedil;", "&uuml;", "&eacute;", "&acirc;", "&auml;", "&agrave;", "&aring;", "&ccedil;",
    "&ecirc;", "&euml;", "&egrave;", "&iuml;", "&icirc;", "&igrave;", "&Auml;", "&Aring;",
    // 144
    "&Eacute;", "&aelig;", "&AElig;", "&ocirc;", "&ouml;", "&ograve;", "&ucirc;", "&ugrave;",
    "&yuml;", "&Ouml;", "&Uuml;", "&oslash;", "&#x00a3;", "&Oslash;", "&#x00d7;", "&#x0192;",
    // 160
    "&aacute;", "&iacute;", "&oacute;", "&uacute;", "&ntilde;", "&Ntilde;", "&#x00aa;", "&#x00ba;",
    "&#x00bf;", "&#x00ae;", "&#x00ac;", "&#x00bd;", "&#x00bc;", "&#x00a1;", "&#x00ab;", "&#x00bb;",
    // 176
    "&#x2591;", "&#x2592;", "&#x2593;", "&#x2502;", "&#x2524;", "&Aacute;", "&Acirc;", "&Agrave;",
    "&#x00a9;", "&#x2563;", "&#x2551;", "&#x2557;", "&#x255d;", "&#x00a2;", "&#x00a5;", "&#x2510;",
    // 192
    "&#x2514;", "&#x2534;", "&#x252c;", "&#x251c;", "&#x2500;", "&#x253c;", "&atilde;", "&Atilde;",
    "&#x255a;", "&#x2554;", "&#x2569;", "&#x2566;", "&#x2560;", "&#x2550;", "&#x256c;", "&#x00a4;",
    // 208
    "&eth;", "&ETH;", "&Ecirc;", "&Euml;", "&Egrave;", "&#x0131;", "&Iacute;", "&Icirc;",
    "&Iuml;", "&#x2518;", "&#x250c;", "&#x2588;", "&#x2584;", "&#x00a6;", "&Igrave;", "&#x2580;",
    // 224
    "&Oacute;", "&szlig;", "&Ocirc;", "&Ograve;", "&otilde;", "&Otilde;", "&#x00b5;", "&thorn;",
    "&THORN;", "&Uacute;", "&Ucirc;", "&Ugrave;", "&yacute;", "&Yacute;", "&#x00af;", "&#x00b4;",
    // 240: a soft hyphen in the code page, shown as a triple bar
    "&equiv;", "&#x00b1;", "&#x2017;", "&#x00be;", "&#x00b6;", "&#x00a7;", "&#x00f7;", "&#x00b8;",
    // 248; 255 is a no-break space in the code page, shown as an empty box
    "&#x00b0;", "&#x00a8;", "&#x00b7;", "&#x00b9;", "&#x00b3;", "&#x00b2;", "&#x25a0;", "&#9633;",
};

// Backing text for the one-character entries of printable ASCII.
constexpr char kPrintable[] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~";

constexpr Table build_table() {
    Table t{};
    for (size_t b = 0; b < 32; ++b) t[b] = kControlGlyphs[b];
    // Each view is one character inside kPrintable, which has static storage: 'A' is 65, so offset
    // 33. The four entity assignments below must come after this loop, or it would overwrite them.
    for (size_t b = 32; b < 127; ++b) t[b] = std::string_view(kPrintable + (b - 32), 1);
    t['"'] = "&quot;";
    t['&'] = "&amp;";
    t['<'] = "&lt;";
    t['>'] = "&gt;";
    t[127] = "&#x2302;";
    for (size_t b = 128; b < 256; ++b) t[b] = kHighGlyphs[b - 128];
    return t;
}

constexpr Table kTable = build_table();

}  // namespace

// A single pass over the input, so the "&" of an inserted entity is not escaped again.
std::string htmlEsc(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    // Plain char may be signed; without the cast a byte such as 0xe1 would index the table at -31.
    for (char c : text) out += kTable[static_cast<unsigned char>(c)];
    return out;
}

const std::array<std::string_view, 256>& html_escape_table() { return kTable; }

std::string iso8859_1_to_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            // Two bytes hold the 8 bits as 2 + 6: 0xe9 gives 0xc3 and 0xa9. Doubling the size in
            // the reservation therefore covers the worst case.
            out += char(0xc0 | (b >> 6));
            out += char(0x80 | (b & 0x3f));
        }
    }
    return out;
}

}  // namespace vy
