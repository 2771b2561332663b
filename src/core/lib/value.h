// The node's dynamic value: absent, boolean, 64-bit integer, double, text or record.
// Records keep insertion order and are shared copy-on-write, so copying a value is cheap.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vy {

class Value;
class Record;

// A record key: integer, non-integral float, boolean or text. A whole float becomes the integer.
class Key {
public:
    enum class Kind { Integer, Float, Boolean, Text };

    Key(int v) : kind_(Kind::Integer), int_(v) {}
    Key(long v) : kind_(Kind::Integer), int_(v) {}
    Key(long long v) : kind_(Kind::Integer), int_(v) {}
    Key(unsigned v) : kind_(Kind::Integer), int_(v) {}
    Key(double v);
    Key(bool v) : kind_(Kind::Boolean), int_(v ? 1 : 0) {}
    Key(const char* v) : kind_(Kind::Text), text_(v) {}
    Key(std::string v) : kind_(Kind::Text), text_(std::move(v)) {}
    Key(std::string_view v) : kind_(Kind::Text), text_(v) {}

    Kind kind() const { return kind_; }
    bool is_integer() const { return kind_ == Kind::Integer; }
    bool is_text() const { return kind_ == Kind::Text; }
    int64_t as_integer() const { return int_; }
    double as_float() const { return float_; }
    bool as_bool() const { return int_ != 0; }
    const std::string& as_text() const { return text_; }
    Value to_value() const;

    bool operator==(const Key& o) const;
    size_t hash() const;

private:
    Kind kind_;
    int64_t int_ = 0;
    double float_ = 0;
    std::string text_;
};

struct KeyHash {
    size_t operator()(const Key& k) const { return k.hash(); }
};

class Value {
public:
    enum class Kind { Absent, Boolean, Integer, Float, Text, Record };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool v) : v_(v) {}
    Value(int v) : v_(int64_t(v)) {}
    Value(long v) : v_(int64_t(v)) {}
    Value(long long v) : v_(int64_t(v)) {}
    Value(unsigned v) : v_(int64_t(v)) {}
    Value(double v) : v_(v) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(Record r);
    // A record from key/value pairs: Value::of({{"cmd", "fun"}, {"op", "x"}}).
    static Value of(std::initializer_list<std::pair<Key, Value>> entries);
    // A record holding the given values at keys 1..n.
    static Value list(std::initializer_list<Value> items = {});
    static Value record();

    Kind kind() const { return Kind(v_.index()); }
    bool is_absent() const { return kind() == Kind::Absent; }
    bool is_present() const { return !is_absent(); }
    bool is_bool() const { return kind() == Kind::Boolean; }
    bool is_integer() const { return kind() == Kind::Integer; }
    bool is_float() const { return kind() == Kind::Float; }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_text() const { return kind() == Kind::Text; }
    bool is_record() const { return kind() == Kind::Record; }
    // Absent and false are "falsy" as the handlers test them.
    bool truthy() const { return !is_absent() && !(is_bool() && !std::get<bool>(v_)); }

    bool as_bool() const { return is_bool() && std::get<bool>(v_); }
    int64_t as_integer() const;  // integer, or a float truncated; 0 otherwise
    double as_float() const;     // any number as double; 0 otherwise
    const std::string& as_text() const;  // empty text when not a text
    const Record& as_record() const;     // an empty record when not a record
    Record& mut_record();                // makes this a record (unshared) if it is not one

    // Record access; reading a missing key (or from a non-record) gives absent.
    const Value& operator[](const Key& k) const;
    Value get(const Key& k, Value fallback) const;
    bool has(const Key& k) const;
    // Setting absent removes the entry. Turns a non-record into an empty record first.
    Value& set(const Key& k, Value v);
    void remove(const Key& k);
    void push(Value v);  // appends at key seq_len()+1
    size_t size() const;
    size_t seq_len() const;      // values at 1, 2, ... up to the first missing key
    bool is_sequence() const;    // keys exactly 1..n (an empty record is one)

    bool operator==(const Value& o) const;
    bool operator!=(const Value& o) const { return !(*this == o); }

private:
    std::variant<std::monostate, bool, int64_t, double, std::string, std::shared_ptr<Record>> v_;
};

// Ordered map of keys to present values.
class Record {
public:
    using Entry = std::pair<Key, Value>;

    Record();
    Record(const Record& o);
    Record& operator=(const Record& o);
    Record(Record&&) noexcept = default;
    Record& operator=(Record&&) noexcept = default;
    ~Record();

    const Value* find(const Key& k) const;
    Value* find(const Key& k);
    void set(const Key& k, Value v);
    void remove(const Key& k);
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    size_t seq_len() const;
    bool is_sequence() const { return seq_len() == entries_.size(); }

    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    const std::vector<Entry>& entries() const { return entries_; }

    bool operator==(const Record& o) const;

private:
    void build_index();
    std::vector<Entry> entries_;
    // Small records search linearly; larger ones keep a hash index, built as they grow (never
    // inside a const method, so records shared between threads are only ever read).
    struct Index;
    std::unique_ptr<Index> index_;
};

}  // namespace vy

namespace vy {

// What a reader of outside bytes gives: a value, or the reason it refused the input.
struct Parsed {
    Value value;
    std::string error;  // empty when the input was accepted
    bool ok() const { return error.empty(); }
};

}  // namespace vy
