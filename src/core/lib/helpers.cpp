/*
 * Turns loosely typed values, text and files into what handlers need. For numbers, numresult
 * chooses between a value and its fallback, and text goes through parse_numeric, which strips
 * blanks and branches to the hexadecimal or decimal parser. The identifier functions fill a
 * template from random bytes, except for the one that takes a range. Folder listing throws on
 * failure, while replacestring logs a failed read and throws on a failed write. No function here
 * keeps state between calls.
 */
#include "core/lib/helpers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/lib/hex.h"
#include "core/lib/log.h"
#include "core/lib/random.h"

namespace vy {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBlanks = " \t\n\v\f\r";
constexpr std::string_view kUuidTemplate = "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Both positions are inclusive, hence the + 1: for "  42 " they are 2 and 3, giving length 2. The
// result is a view into the caller's text.
std::string_view trim_blanks(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Hex digits after "0x", wrapping modulo 2^64 as a two's-complement integer.
std::optional<Value> parse_hex(std::string_view digits, bool negative) {
    // A bare "0x" is not a number.
    if (digits.empty()) return std::nullopt;
    uint64_t n = 0;
    for (char c : digits) {
        const int d = hex_digit_value(c);
        if (d < 0) return std::nullopt;
        n = n * 16 + uint64_t(d);
    }
    // Negating while still unsigned keeps the wraparound well defined: "-0x1" gives 2^64 - 1,
    // which reads as -1 once signed.
    if (negative) n = 0 - n;
    return Value(int64_t(n));
}

// Length of the longest prefix of `s` made of decimal digits.
size_t digit_run(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i;
}

// `signed_body` is the text with a leading "-" kept and a leading "+" dropped, so that
// std::from_chars (which takes no "+") reads it whole.
std::optional<Value> parse_decimal(std::string_view body, std::string_view signed_body) {
    // The form is checked by hand first, because std::from_chars would also accept "inf" and
    // "nan". For "12.5e3", i reaches 2 after the whole part, 4 after the fraction and 6, the full
    // length, after the exponent.
    size_t i = digit_run(body);
    size_t mantissa_digits = i;
    bool integral = true;
    if (i < body.size() && body[i] == '.') {
        integral = false;
        const size_t fraction = digit_run(body.substr(i + 1));
        mantissa_digits += fraction;
        i += 1 + fraction;
    }
    // Digits on one side of the point are enough, so "5." and ".5" pass while "." and "e3" do not.
    if (mantissa_digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        integral = false;
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        const size_t exponent = digit_run(body.substr(i));
        if (exponent == 0) return std::nullopt;
        i += exponent;
    }
    if (i != body.size()) return std::nullopt;

    const char* first = signed_body.data();
    const char* last = first + signed_body.size();
    if (integral) {
        int64_t n = 0;
        const auto r = std::from_chars(first, last, n);
        // An integer too large for 64 bits fails here and falls through to the double, so
        // 9223372036854775808 becomes a float.
        if (r.ec == std::errc() && r.ptr == last) return Value(n);
    }
    double d = 0;
    const auto r = std::from_chars(first, last, d, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != last) return std::nullopt;  // beyond the double range
    return Value(d);
}

std::optional<Value> parse_numeric(std::string_view text) {
    std::string_view s = trim_blanks(text);
    const std::string_view with_sign = s;
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // The sign is already off, so "-0x1F" is recognised as hexadecimal and gives -31. A negative
    // decimal is handed over with its minus, since negating afterwards would lose
    // -9223372036854775808, whose positive form does not fit in 64 bits.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return parse_hex(s.substr(2), negative);
    return parse_decimal(s, negative ? with_sign : s);
}

// The number of a present value, or absent when the value is not numeric.
std::optional<Value> number_of(const Value& v) {
    if (v.is_number()) return v;
    if (v.is_text()) return parse_numeric(v.as_text());
    return std::nullopt;
}

// Both values must be numbers. A mixed pair is not compared as doubles, because above 2^53 these
// round: 9007199254740993 would then equal 9007199254740992.0.
bool numbers_equal(const Value& a, const Value& b) {
    if (a.is_integer() && b.is_integer()) return a.as_integer() == b.as_integer();
    if (a.is_float() && b.is_float()) return a.as_float() == b.as_float();
    const Value& whole = a.is_integer() ? a : b;
    const double fraction = a.is_integer() ? b.as_float() : a.as_float();
    // Exact comparison: the float must be a whole number inside the integer range.
    if (std::trunc(fraction) != fraction || fraction < -9223372036854775808.0 || fraction >= 9223372036854775808.0)
        return false;
    // The cast is well defined here, since the test above has turned away fractions, NaN,
    // infinities and values outside the 64-bit range.
    return int64_t(fraction) == whole.as_integer();
}

bool elements_equal(const Value& a, const Value& b) {
    if (a.is_number() && b.is_number()) return numbers_equal(a, b);
    return a == b;
}

std::string system_reason(int err) {
    return err != 0 ? std::generic_category().message(err) : std::string("cannot be opened");
}

}  // namespace

// The fallback replaces only a value that is not truthy. Text such as "abc" is not replaced: it
// fails to parse and gives 0 even when a fallback of 5 is passed.
Value numresult(const Value& v, const Value& fallback) {
    if (v.truthy()) return number_of(v).value_or(Value(0));
    if (fallback.truthy()) return number_of(fallback).value_or(Value());
    return Value(0);
}

int64_t numint(const Value& v, int64_t fallback) {
    const Value n = numresult(v, Value(fallback));
    return n.is_number() ? n.as_integer() : fallback;
}

std::string uuidfortemplate(std::string_view tmpl) {
    // One random byte is drawn for each template character, so both strings share an index; bytes
    // under literal characters go unused.
    const std::string draws = random_bytes(tmpl.size());
    std::string out(tmpl);
    for (size_t i = 0; i < out.size(); ++i) {
        const unsigned draw = static_cast<unsigned char>(draws[i]);
        // hex_digit uses the low four bits of the draw. For "y" only two bits count: a draw of
        // 0x07 gives 8 + 3 = 11, the digit b.
        if (out[i] == 'x') out[i] = hex_digit(draw, HexCase::Lower);
        else if (out[i] == 'y') out[i] = hex_digit(8 + (draw & 0x03), HexCase::Lower);
    }
    return out;
}

std::string uuid() { return uuidfortemplate(kUuidTemplate); }

std::string vycuuid() { return uuid(); }

std::string vycappid() { return uuidfortemplate("xxxxxxxxxxxx"); }

std::string uuidfornumber(int64_t low, int64_t high) { return std::to_string(random_between(low, high)); }

std::vector<std::string> split(std::string_view text, std::string_view delimiter) {
    // An empty delimiter would match at start without moving on, and the loop below would never
    // end.
    if (delimiter.empty()) return {std::string(text)};
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(delimiter, start);
        if (at == std::string_view::npos) {
            // The rest after the last delimiter is a piece even when empty: "a,,b" gives "a", "",
            // "b", and "a," gives "a", "".
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        start = at + delimiter.size();
    }
}

int64_t is_include(const Value& v, const Value& list) {
    const int64_t count = int64_t(list.seq_len());
    for (int64_t i = 1; i <= count; ++i)
        if (elements_equal(list[Key(i)], v)) return i;
    return -1;
}

std::vector<std::string> list_dir(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // A failed open or step sets ec and ends the loop, so the check after it covers both.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // is_directory follows links, so a link to a folder is listed here, unlike in list_all.
        // The separate error code keeps one unreadable entry from ending the walk.
        std::error_code kind_ec;
        // An entry whose kind cannot be read is not counted as a folder.
        if (it->is_directory(kind_ec) && !kind_ec) names.push_back(it->path().filename().string());
    }
    if (ec) throw std::runtime_error("cannot list folder " + folder + ": " + ec.message());
    return names;
}

// A folder with a.txt and sub/b.txt gives member "." listing a.txt, and member "sub" whose own "."
// lists b.txt. An error at any depth abandons the whole tree.
Value list_all(const std::string& folder) {
    Value files = Value::list();
    Value subfolders = Value::record();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The status is that of the link itself, so a link to a folder lands among the files.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) throw std::runtime_error("cannot read the kind of " + it->path().string() + ": " + ec.message());
        if (fs::is_directory(status)) subfolders.set(name, list_all(it->path().string()));
        else files.push(Value(name));
    }
    if (ec) throw std::runtime_error("cannot list folder " + folder + ": " + ec.message());
    Value tree = Value::of({{".", files}});
    for (const auto& [name, sub] : subfolders.as_record()) tree.set(name, sub);
    return tree;
}

std::pair<bool, int64_t> replacestring(const std::string& path, std::string_view search,
                                       std::string_view replacement) {
    // Clearing errno first keeps an earlier call's error out of the message; if it is still 0
    // after a failure, system_reason uses its general text.
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        log_error() << path << ": " << system_reason(errno);
        return {false, 0};
    }
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        log_error() << path << ": " << system_reason(errno);
        return {false, 0};
    }
    in.close();

    std::string result;
    result.reserve(content.size());
    int64_t count = 0;
    size_t start = 0;
    if (!search.empty()) {
        // The search runs over the original content, so replacement text is never matched again.
        // Replacing "aa" by "b" in "aaa" matches at 0, moves start to 2 and appends the remaining
        // "a": the result is "ba" with count 1.
        for (size_t at = content.find(search); at != std::string::npos; at = content.find(search, start)) {
            result.append(content, start, at - start).append(replacement);
            start = at + search.size();
            ++count;
        }
    }
    result.append(content, start, std::string::npos);

    errno = 0;
    // The file is rewritten even when nothing matched, so it must be writable as well as readable.
    // Opening it empties it, which is why the whole content was read beforehand.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path + ": " + system_reason(errno));
    out.write(result.data(), std::streamsize(result.size()));
    // Flushing before the check brings out errors that would otherwise surface only in the
    // destructor, where they go unseen.
    out.flush();
    if (!out) throw std::runtime_error("cannot write " + path + ": " + system_reason(errno));
    return {true, count};
}

bool file_exists(const std::string& path) {
    std::ifstream f(path);
    return f.is_open();
}

std::optional<std::string> path_within(const std::string& folder, const std::string& path) {
    // System calls stop at the first NUL, so the path opened would differ from the one compared
    // here.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) return std::nullopt;
    // The path is resolved as given and is not joined to the folder; the caller does that.
    fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    // The comparison goes by path component, not by character: "/data/files2" is outside
    // "/data/files", though its text begins the same way. The folder itself counts as inside.
    if (std::mismatch(root.begin(), root.end(), target.begin(), target.end()).first != root.end()) return std::nullopt;
    return target.string();
}

void writelogtofile(const std::string& log_folder, std::string_view text) {
    std::error_code ec;
    fs::create_directories(log_folder, ec);
    if (ec) {
        log_error() << "cannot create the log folder " << log_folder << ": " << ec.message();
        return;
    }
    // One reading of the clock serves both the file name and the line's time, so a line written
    // around midnight lands in the file of its own date.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &local);
    const fs::path file = fs::path(log_folder) / ("vylog" + std::string(day) + ".txt");
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << local_time_text(now) << "  :  " << text << '\n';
    out.flush();
    if (!out) log_error() << "cannot write the log file " << file.string();
}

std::string local_time_as(const char* format, std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

std::string local_time_text(std::time_t t) { return local_time_as("%Y-%m-%d %H:%M:%S", t); }

std::string local_date_digits(std::time_t t) { return local_time_as("%Y%m%d", t); }

std::string now_text() { return local_time_text(std::time(nullptr)); }

std::optional<int64_t> datestrtotime(std::string_view text) {
    std::vector<std::string> date_and_time = split(text, " ");
    if (date_and_time.size() != 2) return std::nullopt;
    std::vector<std::string> pieces = split(date_and_time[0], "-");
    std::vector<std::string> clock = split(date_and_time[1], ":");
    if (pieces.size() != 3 || clock.size() != 3) return std::nullopt;
    pieces.insert(pieces.end(), clock.begin(), clock.end());
    int numbers[6];
    for (size_t i = 0; i < 6; ++i) {
        const std::string& piece = pieces[i];
        // from_chars reads base 10, so "08" is 8. The end test refuses trailing characters, and
        // the error test comes before numbers[i] is read, as a failed parse leaves it unset.
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), numbers[i]);
        if (piece.empty() || error != std::errc() || end != piece.data() + piece.size() || numbers[i] < 0)
            return std::nullopt;
    }
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so 2024-03 is stored as 124 and 2.
    local.tm_year = numbers[0] - 1900;
    local.tm_mon = numbers[1] - 1;
    local.tm_mday = numbers[2];
    local.tm_hour = numbers[3];
    local.tm_min = numbers[4];
    local.tm_sec = numbers[5];
    // A negative value makes mktime work out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    std::time_t seconds = std::mktime(&local);
    if (seconds == std::time_t(-1)) return std::nullopt;
    return int64_t(seconds);
}

}  // namespace vy
