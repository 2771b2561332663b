/*
 * Converts between Value trees and JSON text. Writing is a recursive walk that appends to one
 * string, with two blanks of indentation per level. Reading feeds the text to a Boost.JSON parser
 * whose events fill a stack of open containers; each finished container is put into the one below
 * it, and the last becomes the result. For objects written repeatedly with few changing members,
 * the unchanging text is rendered once and later writes only fill the gaps, using the same writing
 * routines so that the layout matches.
 */
#include "core/lib/json.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace vy {

// Fourteen significant digits, with ".0" added when the text would look like an integer: 3 gives
// "3.0", while 0.5 and 1e+20 stay as they are. The mark lets a reader tell a float from an
// integer. 0.1 + 0.2 comes out as "0.3", so the last bits of a double can be lost.
std::string format_float(double d) {
    char buf[40];
    int n = std::snprintf(buf, sizeof buf, "%.14g", d);
    std::string s(buf, size_t(n));
    bool only_digits = !s.empty();
    for (char c : s)
        if (!(c == '-' || c == '+' || (c >= '0' && c <= '9'))) only_digits = false;
    if (only_digits) s += ".0";
    return s;
}

namespace {

void write_escaped(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    out += '"';
}

std::string key_text(const Key& k) {
    switch (k.kind()) {
        case Key::Kind::Integer: return std::to_string(k.as_integer());
        case Key::Kind::Float: return format_float(k.as_float());
        case Key::Kind::Boolean: return k.as_bool() ? "true" : "false";
        case Key::Kind::Text: return k.as_text();
    }
    return {};
}

void indent(std::string& out, size_t level) { out.append(level * 2, ' '); }

// A member of an object at `level`: its indentation, key and colon.
void write_member_head(std::string& out, const Key& key, size_t level) {
    indent(out, level);
    write_escaped(out, key_text(key));
    out += ':';
}

// The caller has already written whatever precedes the value on its line, so `level` matters only
// for the lines inside a record and for its closing bracket.
void write_value(std::string& out, const Value& v, size_t level) {
    switch (v.kind()) {
        case Value::Kind::Absent: out += "null"; return;
        case Value::Kind::Boolean: out += v.as_bool() ? "true" : "false"; return;
        case Value::Kind::Integer: out += std::to_string(v.as_integer()); return;
        case Value::Kind::Float:
            // JSON has no words for infinities and undefined numbers.
            out += std::isfinite(v.as_float()) ? format_float(v.as_float()) : "null";
            return;
        case Value::Kind::Text: write_escaped(out, v.as_text()); return;
        case Value::Kind::Record: break;
    }
    const Record& r = v.as_record();
    // Without keys there is nothing to tell a list from an object, so either one comes out as [].
    if (r.empty()) {
        out += "[]";
        return;
    }
    if (r.is_sequence()) {
        out += "[\n";
        size_t n = r.size();
        for (size_t i = 1; i <= n; ++i) {
            indent(out, level + 1);
            // Sequence keys start at 1. The lookup is dereferenced unchecked and so relies on
            // is_sequence() holding only when keys 1 to n are all there.
            write_value(out, *r.find(Key(int64_t(i))), level + 1);
            if (i < n) out += ',';
            out += '\n';
        }
        indent(out, level);
        out += ']';
        return;
    }
    out += "{\n";
    size_t i = 0;
    for (const auto& [k, val] : r) {
        write_member_head(out, k, level + 1);
        write_value(out, val, level + 1);
        if (++i < r.size()) out += ',';
        out += '\n';
    }
    indent(out, level);
    out += '}';
}

// A member of a top-level object that follows another: its separator, key and colon.
void begin_member(std::string& out, const Key& key) {
    out += ",\n";
    write_member_head(out, key, 1);
}

// Builds values straight from Boost.JSON's SAX parser, so no intermediate DOM is made.
class Builder {
public:
    // The parser requires these four constants. At the largest value they limit nothing, which
    // leaves the total size and the depth set in json_read as the bounds.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    Value result;

    bool on_document_begin(boost::system::error_code&) { return true; }
    bool on_document_end(boost::system::error_code&) { return true; }
    bool on_object_begin(boost::system::error_code& ec) { return open(ec); }
    bool on_object_end(std::size_t, boost::system::error_code&) { return close(); }
    bool on_array_begin(boost::system::error_code& ec) { return open(ec); }
    bool on_array_end(std::size_t, boost::system::error_code&) { return close(); }
    bool on_key_part(std::string_view s, std::size_t, boost::system::error_code&) {
        key_.append(s);
        return true;
    }
    bool on_key(std::string_view s, std::size_t, boost::system::error_code&) {
        // Long or escaped keys can arrive in parts; this call brings the last one. The finished
        // key waits in the frame of its object, so a nested container can collect keys of its own
        // meanwhile.
        key_.append(s);
        stack_.back().key = std::move(key_);
        stack_.back().has_key = true;
        key_.clear();
        return true;
    }
    bool on_string_part(std::string_view s, std::size_t, boost::system::error_code&) {
        text_.append(s);
        return true;
    }
    bool on_string(std::string_view s, std::size_t, boost::system::error_code&) {
        text_.append(s);
        Value v(std::move(text_));
        // A moved-from string has unspecified content, so it is cleared before the next text is
        // gathered.
        text_.clear();
        return put(std::move(v));
    }
    bool on_number_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_int64(int64_t i, std::string_view, boost::system::error_code&) { return put(Value(i)); }
    bool on_uint64(uint64_t u, std::string_view, boost::system::error_code&) {
        // 9223372036854775807 stays an integer; 9223372036854775808 no longer fits and becomes a
        // double, with a double's precision.
        return put(u <= uint64_t(INT64_MAX) ? Value(int64_t(u)) : Value(double(u)));
    }
    bool on_double(double d, std::string_view, boost::system::error_code&) { return put(Value(d)); }
    bool on_bool(bool b, boost::system::error_code&) { return put(Value(b)); }
    bool on_null(boost::system::error_code&) { return put(Value()); }
    bool on_comment_part(std::string_view, boost::system::error_code&) { return true; }
    bool on_comment(std::string_view, boost::system::error_code&) { return true; }

private:
    // One open container, object or array alike. Array elements use next_index, object members the
    // pending key.
    struct Frame {
        Value container = Value::record();
        int64_t next_index = 1;
        std::string key;
        bool has_key = false;
    };

    bool open(boost::system::error_code&) {
        stack_.emplace_back();
        return true;
    }
    bool close() {
        // The frame must be popped before put() runs, so that the finished container goes to its
        // parent, or into `result` when none is left.
        Value done = std::move(stack_.back().container);
        stack_.pop_back();
        return put(std::move(done));
    }
    bool put(Value v) {
        if (stack_.empty()) {
            result = std::move(v);
            return true;
        }
        Frame& f = stack_.back();
        // A flag is needed because "" is a valid member name, so an empty key cannot mean "no
        // key".
        if (f.has_key) {
            f.container.set(Key(std::move(f.key)), std::move(v));
            f.key.clear();
            f.has_key = false;
        } else {
            // Every element uses up an index, null included: in [1,null,3] the 3 is stored under
            // key 3.
            f.container.set(Key(f.next_index++), std::move(v));
        }
        return true;
    }

    std::vector<Frame> stack_;
    std::string key_;
    std::string text_;
};

}  // namespace

std::string json_write(const Value& v) {
    std::string out;
    write_value(out, v, 0);
    return out;
}

// Cuts the object's text at its slots, in the record's order. With members a, b, c, d and slots
// {"d", "b"}, fixed_ holds the opening with a, then c, then the closing brace; slots_ holds b with
// value index 1 and d with value index 0. fixed_ therefore has one piece more than slots_. The
// values that slot members have in `object` are ignored.
JsonSlots::JsonSlots(const Value& object, std::initializer_list<std::string_view> slots) {
    const Record& r = object.as_record();
    auto slot_of = [&](const Key& key) {
        auto it = key.is_text() ? std::find(slots.begin(), slots.end(), key.as_text()) : slots.end();
        return it == slots.end() ? std::string::npos : size_t(it - slots.begin());
    };
    // The first member is the only one without a leading comma. Keeping it fixed means each slot
    // can carry its own comma and be left out without spoiling the text.
    if (r.empty() || !r.begin()->first.is_text() || slot_of(r.begin()->first) != std::string::npos)
        throw std::invalid_argument("json slots: the first member must be a fixed text-keyed one");
    // The first member opens the object as json_write does; every later one follows another.
    fixed_.emplace_back("{\n");
    write_member_head(fixed_.back(), r.begin()->first, 1);
    write_value(fixed_.back(), r.begin()->second, 1);
    for (auto it = std::next(r.begin()); it != r.end(); ++it) {
        size_t slot = slot_of(it->first);
        if (slot == std::string::npos) {
            begin_member(fixed_.back(), it->first);
            write_value(fixed_.back(), it->second, 1);
            continue;
        }
        slots_.push_back({slot, {}});
        begin_member(slots_.back().member, it->first);
        fixed_.emplace_back();
    }
    fixed_.back() += "\n}";
    // Also catches a name listed twice: the search finds only its first position, so the second
    // one gets no slot.
    if (slots_.size() != slots.size()) throw std::invalid_argument("json slots: a slot is no member of the object");
    for (const std::string& text : fixed_) fixed_bytes_ += text.size();
    for (const Slot& s : slots_) fixed_bytes_ += s.member.size();
}

// Values come in the order of the constructor's slot names, not in the order of the members.
std::string JsonSlots::write(std::initializer_list<Value> values) const {
    if (values.size() != slots_.size()) throw std::invalid_argument("json slots: one value per slot");
    std::string out;
    // The allowance per value only sizes the reservation; longer values make the string grow.
    out.reserve(fixed_bytes_ + 24 * slots_.size());
    out += fixed_[0];
    for (size_t i = 0; i < slots_.size(); ++i) {
        const Value& value = values.begin()[slots_[i].value];
        // An absent value drops the member together with its comma, whereas json_write would print
        // null.
        if (value.is_present()) {
            out += slots_[i].member;
            write_value(out, value, 1);
        }
        out += fixed_[i + 1];
    }
    return out;
}

Parsed json_read(std::string_view text) {
    if (text.size() > kJsonMaxBytes) return {{}, "json text is too large"};
    boost::json::parse_options opts;
    // Limits the builder's stack and also the recursion of write_value when the result is written
    // again.
    opts.max_depth = kJsonMaxDepth;
    boost::json::basic_parser<Builder> parser(opts);
    boost::system::error_code ec;
    // `false` says that no more text follows, so a cut-off document is an error. Parsing can stop
    // early without one, as after the first value of `1 2`; the test below turns that into a
    // failure.
    size_t used = parser.write_some(false, text.data(), text.size(), ec);
    if (!ec && used < text.size()) ec = boost::json::error::extra_data;
    if (ec) return {{}, "json decode failed at byte " + std::to_string(used) + ": " + ec.message()};
    return {std::move(parser.handler().result), {}};
}

}  // namespace vy
