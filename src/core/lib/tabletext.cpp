/*
 * Turns a Value into the record notation and back. Writing recurses between write_value and
 * write_record, all of it appending to one string. Reading is a recursive descent in which the
 * methods of Reader share one position and one depth counter, and each leaves the position just
 * past what it took. A syntax error is thrown as a Refusal through all open levels and becomes the
 * error text of the result in tabletext_read.
 */
#include "core/lib/tabletext.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <compare>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "core/lib/json.h"

namespace vy {

namespace {

// Plain ASCII ranges, so the locale has no say in what a digit or a name is, and bytes above 127
// are never part of a name.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// Words such as "true" and "nil" pass as well. They still read back as text keys, because
// Reader::entry looks for a name followed by '=' before it tries a value.
bool is_name(const std::string& s) {
    return !s.empty() && is_name_start(s[0]) && std::all_of(s.begin(), s.end(), is_name_char);
}

// ---- Writing ----

char letter_escape(unsigned char c) {
    switch (c) {
        case 7: return 'a';
        case 8: return 'b';
        case 9: return 't';
        case 10: return 'n';
        case 11: return 'v';
        case 12: return 'f';
        case 13: return 'r';
        default: return 0;
    }
}

// Three digits when a digit follows, so the reader does not take that digit into the code.
void write_control(std::string& out, unsigned char c, bool digit_follows) {
    out += '\\';
    if (char letter = letter_escape(c)) {
        out += letter;
        return;
    }
    std::string code = std::to_string(c);
    // Byte 1 followed by the character 5 becomes \0015, which decimal_escape reads as three digits
    // and a plain 5. Unpadded, \15 would come back as byte 15. Codes here are below 32, so the
    // subtraction cannot wrap.
    if (digit_follows) out.append(3 - code.size(), '0');
    out += code;
}

void write_text(std::string& out, const std::string& s) {
    // Single quotes are used only when they save escaping: the text has a double quote and no
    // single one. That is why no branch below escapes a single quote. A text with both kinds gets
    // double quotes outside and \" inside.
    bool single_quoted = s.find('"') != std::string::npos && s.find('\'') == std::string::npos;
    char quote = single_quoted ? '\'' : '"';
    out += quote;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"' && !single_quoted) {
            // Bytes from 127 up fall through to the last branch and are written as they are, so
            // UTF-8 stays readable.
            out += "\\\"";
        } else if (c < 32) {
            write_control(out, c, i + 1 < s.size() && is_digit(s[i + 1]));
        } else {
            out += char(c);
        }
    }
    out += quote;
}

// Where a whole number stands against a float; unordered when the float is undefined.
std::partial_ordering compare_integer_float(int64_t i, double d) {
    // Converting the integer to double instead would round beyond 2^53 and make 9007199254740993
    // equal to 9007199254740992.0. The range checks come first because casting a double outside
    // int64_t is undefined; -2^63 itself still fits, hence the strict comparison.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    if (std::isnan(d)) return std::partial_ordering::unordered;
    if (d >= kTwoTo63) return std::partial_ordering::less;
    if (d < -kTwoTo63) return std::partial_ordering::greater;
    // Rounding down keeps negatives right: -3 against -3.5 compares with -4 and is greater. For 3
    // against 3.5 the whole parts are equal, and the leftover fraction makes the integer less.
    double floor = std::floor(d);
    int64_t whole = int64_t(floor);
    if (i < whole) return std::partial_ordering::less;
    if (i > whole) return std::partial_ordering::greater;
    return d == floor ? std::partial_ordering::equivalent : std::partial_ordering::less;
}

bool is_nan_key(const Key& k) { return k.kind() == Key::Kind::Float && std::isnan(k.as_float()); }

// Ascending by value; a whole number before an equal float; undefined floats last.
bool number_before(const Key& a, const Key& b) {
    // Two undefined floats are neither before the other, which std::sort needs for a consistent
    // order.
    if (is_nan_key(a) || is_nan_key(b)) return !is_nan_key(a);
    if (a.is_integer() && b.is_integer()) return a.as_integer() < b.as_integer();
    if (!a.is_integer() && !b.is_integer()) return a.as_float() < b.as_float();
    // The "<=" here and the strict ">" below settle a tie one way only: 2 goes before 2.0, and 2.0
    // never before 2.
    if (a.is_integer()) return compare_integer_float(a.as_integer(), b.as_float()) <= 0;
    return compare_integer_float(b.as_integer(), a.as_float()) > 0;
}

int key_group(const Key& k) {
    switch (k.kind()) {
        case Key::Kind::Integer:
        case Key::Kind::Float: return 0;
        case Key::Kind::Boolean: return 1;
        case Key::Kind::Text: return 2;
    }
    return 2;
}

bool key_before(const Key& a, const Key& b) {
    // Past this line both keys are numbers or have the same kind, so the accessors used on b below
    // fit it.
    if (key_group(a) != key_group(b)) return key_group(a) < key_group(b);
    switch (a.kind()) {
        case Key::Kind::Integer:
        case Key::Kind::Float: return number_before(a, b);
        case Key::Kind::Boolean: return !a.as_bool() && b.as_bool();
        case Key::Kind::Text: return a.as_text() < b.as_text();
    }
    return false;
}

void indent(std::string& out, size_t level) { out.append(level * 2, ' '); }

void write_value(std::string& out, const Value& v, size_t level);

void write_key(std::string& out, const Key& k) {
    if (k.is_text() && is_name(k.as_text())) {
        out += k.as_text();
        return;
    }
    out += '[';
    // Level 0 will do, since a key is never a record and so never spans lines.
    write_value(out, k.to_value(), 0);
    out += ']';
}

bool in_sequence(const Key& k, size_t seq_len) {
    return k.is_integer() && k.as_integer() >= 1 && uint64_t(k.as_integer()) <= seq_len;
}

// A record with 1 = "a", 2 = "b" and x = 3 gives { "a", "b", on the first line, then x = 3
// indented by one level, then the closing brace at the record's own level.
void write_record(std::string& out, const Record& r, size_t level) {
    if (r.empty()) {
        out += "{}";
        return;
    }
    size_t seq_len = r.seq_len();
    out += '{';
    for (size_t i = 1; i <= seq_len; ++i) {
        if (i > 1) out += ',';
        out += ' ';
        write_value(out, *r.find(Key(int64_t(i))), level + 1);
    }
    // Pointers spare copying whole subtrees for the sort; they hold because the record is not
    // changed meanwhile.
    std::vector<const Record::Entry*> named;
    for (const auto& e : r)
        if (!in_sequence(e.first, seq_len)) named.push_back(&e);
    if (named.empty()) {
        out += " }";
        return;
    }
    std::sort(named.begin(), named.end(),
              [](const Record::Entry* a, const Record::Entry* b) { return key_before(a->first, b->first); });
    // After a sequence part the first named entry needs a comma too.
    bool first = seq_len == 0;
    for (const Record::Entry* e : named) {
        if (!first) out += ',';
        first = false;
        out += '\n';
        indent(out, level + 1);
        write_key(out, e->first);
        out += " = ";
        write_value(out, e->second, level + 1);
    }
    out += '\n';
    indent(out, level);
    out += '}';
}

void write_value(std::string& out, const Value& v, size_t level) {
    switch (v.kind()) {
        case Value::Kind::Absent: out += "nil"; return;
        case Value::Kind::Boolean: out += v.as_bool() ? "true" : "false"; return;
        case Value::Kind::Integer: out += std::to_string(v.as_integer()); return;
        case Value::Kind::Float: out += format_float(v.as_float()); return;
        case Value::Kind::Text: write_text(out, v.as_text()); return;
        case Value::Kind::Record: write_record(out, v.as_record(), level); return;
    }
}

// ---- Reading ----

struct Refusal {
    size_t position;
    std::string reason;
};

// Marked noreturn so that methods with a return value may end in a refusal.
[[noreturn]] void refuse(size_t position, std::string reason) { throw Refusal{position, std::move(reason)}; }

std::string shown(char c) {
    if (c >= 0x20 && c < 0x7f) return std::string("character '") + c + "'";
    char buf[16];
    // The cast to unsigned char keeps a byte such as 0xff from being sign-extended to eight hex
    // digits.
    std::snprintf(buf, sizeof buf, "byte 0x%02x", unsigned(static_cast<unsigned char>(c)));
    return buf;
}

Key key_of(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Boolean: return Key(v.as_bool());
        case Value::Kind::Integer: return Key(v.as_integer());
        case Value::Kind::Float: return Key(v.as_float());
        // Takes whatever is left as text, so the caller must have refused nil and records, as
        // bracket_key does.
        default: return Key(v.as_text());
    }
}

// Gathers a record's entries, the later of two with one key winning (a nil one clears it).
// Keeps each key at its first place and stays linear however often a key is set and cleared.
class RecordBuilder {
public:
    void put(Key k, Value v) {
        // Slots hold indexes because entries_ may move its elements when it grows. The key is
        // copied here, so that it can still be moved into entries_ below.
        auto [slot, added] = slots_.try_emplace(k, entries_.size());
        if (added)
            entries_.emplace_back(std::move(k), std::move(v));
        else
            entries_[slot->second].second = std::move(v);
    }

    Value finish() {
        Value out = Value::record();
        Record& r = out.mut_record();
        // Values are moved out, so finish may run once only. For { a = 1, b = 2, a = nil } the nil
        // has replaced the 1 in the first slot, and only b is set.
        for (auto& [k, v] : entries_)
            if (v.is_present()) r.set(k, std::move(v));
        return out;
    }

private:
    std::vector<Record::Entry> entries_;
    std::unordered_map<Key, size_t, KeyHash> slots_;
};

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    Value document() {
        Value v = value();
        skip_space();
        if (!at_end()) refuse(pos_, "trailing text after the value");
        return v;
    }

private:
    bool at_end() const { return pos_ >= s_.size(); }
    bool peek(char c) const { return !at_end() && s_[pos_] == c; }
    bool consume(char c) {
        if (!peek(c)) return false;
        ++pos_;
        return true;
    }
    void skip_space() {
        while (!at_end() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
    }
    std::string found() const { return at_end() ? "end of text" : shown(s_[pos_]); }
    [[noreturn]] void unexpected() const { refuse(pos_, "unexpected " + found()); }

    Value value() {
        skip_space();
        if (at_end()) unexpected();
        char c = s_[pos_];
        if (c == '{') return record();
        if (c == '"' || c == '\'') return text();
        if (c == '-' || is_digit(c)) return number();
        if (is_name_start(c)) return word();
        if (c == '<') refuse(pos_, "'<' forms are not data");
        unexpected();
    }

    std::string name() {
        size_t start = pos_;
        while (!at_end() && is_name_char(s_[pos_])) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }

    Value word() {
        size_t start = pos_;
        std::string w = name();
        if (w == "true") return Value(true);
        if (w == "false") return Value(false);
        if (w == "nil") return Value();
        constexpr size_t kShownLength = 40;
        // A word may be nearly as long as the whole text; the cut keeps the message short.
        if (w.size() > kShownLength) w = w.substr(0, kShownLength) + "...";
        refuse(start, "unknown word '" + w + "'");
    }

    void digits() {
        size_t start = pos_;
        while (!at_end() && is_digit(s_[pos_])) ++pos_;
        // Demands at least one digit, so "-", "1." and "1e" are refused at the place where the
        // digit is missing.
        if (pos_ == start) unexpected();
    }

    Value number() {
        size_t start = pos_;
        consume('-');
        digits();
        // A fraction or an exponent makes a float even when the value is whole: 12 is an integer,
        // 12.0 and 1e3 are floats.
        bool whole = true;
        if (consume('.')) {
            whole = false;
            digits();
        }
        if (peek('e') || peek('E')) {
            ++pos_;
            whole = false;
            if (!consume('+')) consume('-');
            digits();
        }
        std::string_view token = s_.substr(start, pos_ - start);
        if (whole) {
            int64_t i = 0;
            auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), i);
            // 9223372036854775807 still fits and stays an integer; one more fails here and falls
            // through to strtod.
            if (ec == std::errc()) return Value(i);
            // Beyond 64 bits a whole number is read as a float.
        }
        double d = std::strtod(std::string(token).c_str(), nullptr);
        // An infinite float could not be read back from its written form.
        if (!std::isfinite(d)) refuse(start, "number out of range");
        return Value(d);
    }

    Value text() {
        size_t open = pos_;
        char quote = s_[pos_++];
        std::string out;
        for (;;) {
            // Points at the opening quote, as the end of the text would not show which quote was
            // left open.
            if (at_end()) refuse(open, "unterminated text");
            char c = s_[pos_];
            if (c == quote) {
                ++pos_;
                return Value(std::move(out));
            }
            if (c == '\n' || c == '\r') refuse(pos_, "line break in text");
            if (c != '\\') {
                out += c;
                ++pos_;
                continue;
            }
            // escape() reads the character after the backslash without a check of its own.
            if (pos_ + 1 >= s_.size()) refuse(open, "unterminated text");
            out += escape();
        }
    }

    char escape() {
        size_t start = pos_++;
        char c = s_[pos_];
        // The digit is not yet consumed, as decimal_escape has to count it.
        if (is_digit(c)) return decimal_escape(start);
        ++pos_;
        switch (c) {
            case '\\':
            case '"':
            case '\'': return c;
            case 'a': return '\a';
            case 'b': return '\b';
            case 'f': return '\f';
            case 'n': return '\n';
            case 'r': return '\r';
            case 't': return '\t';
            case 'v': return '\v';
            default: refuse(start, "unknown escape, backslash before " + shown(c));
        }
    }

    char decimal_escape(size_t start) {
        int code = 0;
        // Stops after three digits, so \0659 is the byte 65 and then a 9. The code can reach 999
        // at most and is checked before the cast.
        for (int n = 0; n < 3 && !at_end() && is_digit(s_[pos_]); ++n) code = code * 10 + (s_[pos_++] - '0');
        if (code > 255) refuse(start, "escape above 255");
        return char(code);
    }

    Value record() {
        size_t open = pos_++;
        // Checked before any content is read, which bounds the recursion: 64 open records pass,
        // the 65th is refused. A refusal leaves the counter raised, which does no harm as the
        // Reader is dropped with it.
        if (++depth_ > kTabletextMaxDepth)
            refuse(open, "records nested deeper than " + std::to_string(kTabletextMaxDepth));
        RecordBuilder rec;
        int64_t next_position = 1;
        skip_space();
        if (!consume('}')) {
            for (;;) {
                // An entry must follow here, so "{}" is accepted but "{,}" is refused.
                entry(rec, next_position, open);
                skip_space();
                if (at_end()) refuse(open, "unterminated record");
                if (consume('}')) break;
                if (!consume(',')) refuse(pos_, "missing ',' or '}' before " + found());
                skip_space();
                // A comma before the closing brace is accepted, as hand-written text often has one.
                if (consume('}')) break;
            }
        }
        --depth_;
        return rec.finish();
    }

    void entry(RecordBuilder& rec, int64_t& next_position, size_t open) {
        skip_space();
        if (at_end()) refuse(open, "unterminated record");
        if (peek('[')) {
            Key k = bracket_key();
            Value v = value();
            rec.put(std::move(k), std::move(v));
            return;
        }
        if (is_name_start(s_[pos_])) {
            size_t start = pos_;
            std::string key = name();
            skip_space();
            if (consume('=')) {
                rec.put(Key(std::move(key)), value());
                return;
            }
            // No '=' followed, so the word is a value, such as true. Going back lets value() read
            // it from its start.
            pos_ = start;
        }
        // Only entries without a key advance the counter: in { "a", x = 1, "b" } the texts get
        // keys 1 and 2. A nil uses up its position as well, so { nil, 5 } holds 5 under key 2.
        rec.put(Key(next_position++), value());
    }

    // "[" key "]" "=", leaving the position at the value.
    Key bracket_key() {
        ++pos_;
        skip_space();
        size_t start = pos_;
        Value k = value();
        if (k.is_absent()) refuse(start, "nil cannot be a key");
        if (k.is_record()) refuse(start, "a record cannot be a key");
        skip_space();
        if (!consume(']')) refuse(pos_, "missing ']' before " + found());
        skip_space();
        if (!consume('=')) refuse(pos_, "missing '=' before " + found());
        return key_of(k);
    }

    // A view only: the caller's text must outlive the Reader.
    std::string_view s_;
    size_t pos_ = 0;
    size_t depth_ = 0;
};

}  // namespace

std::string tabletext_write(const Value& v) {
    std::string out;
    write_value(out, v, 0);
    return out;
}

Parsed tabletext_read(std::string_view text) {
    // Refused before parsing starts, so an oversized text costs no work.
    if (text.size() > kTabletextMaxBytes)
        return {{}, "tabletext: text is larger than " + std::to_string(kTabletextMaxBytes) + " bytes"};
    try {
        return {Reader(text).document(), {}};
    } catch (const Refusal& r) {
        return {{}, "tabletext: " + r.reason + " at position " + std::to_string(r.position)};
    }
}

}  // namespace vy
