/*
 * Implements the dynamic value and the ordered record behind it. A Record keeps its entries in a
 * vector in insertion order and, from 16 entries up, a hash index of their positions, which every
 * change must keep in step. A Value holds its record through a shared pointer: reads go straight
 * to it, and writes go through mut_record, which copies a record that others share. Wrong kinds
 * and missing keys read as empty or absent instead of failing.
 */
#include "core/lib/value.h"

#include <cmath>
#include <functional>
#include <unordered_map>

namespace vy {

namespace {
// Readers that return references point here when there is nothing to return, so these must outlive
// the call and never change.
const Value kAbsent;
const std::string kEmptyText;
const Record kEmptyRecord;
constexpr size_t kIndexThreshold = 16;
}  // namespace

// 3.0 becomes the integer key 3 and finds the same entry, while 2.5 stays a float. The range test
// comes before the cast, which is undefined for doubles outside int64_t.
Key::Key(double v) {
    if (std::isfinite(v) && v == std::floor(v) && v >= -9.2e18 && v <= 9.2e18) {
        kind_ = Kind::Integer;
        int_ = int64_t(v);
    } else {
        kind_ = Kind::Float;
        float_ = v;
    }
}

Value Key::to_value() const {
    switch (kind_) {
        case Kind::Integer: return Value(int_);
        case Kind::Float: return Value(float_);
        case Kind::Boolean: return Value(int_ != 0);
        case Kind::Text: return Value(text_);
    }
    return {};
}

// Kinds must match, so the key `true` and the key 1 are different entries although both hold 1 in
// int_.
bool Key::operator==(const Key& o) const {
    if (kind_ != o.kind_) return false;
    switch (kind_) {
        case Kind::Integer:
        case Kind::Boolean: return int_ == o.int_;
        case Kind::Float: return float_ == o.float_;
        case Kind::Text: return text_ == o.text_;
    }
    return false;
}

size_t Key::hash() const {
    switch (kind_) {
        case Kind::Integer: return std::hash<int64_t>()(int_);
        case Kind::Boolean: return int_ ? 0x9e3779b9u : 0x7f4a7c15u;
        case Kind::Float: return std::hash<double>()(float_);
        case Kind::Text: return std::hash<std::string>()(text_);
    }
    return 0;
}

// ---- Record ----

struct Record::Index {
    // Positions, not pointers, because the vector moves its entries when it grows.
    std::unordered_map<Key, size_t, KeyHash> pos;
};

Record::Record() = default;
// The index is not copied but built anew from the copied entries.
Record::Record(const Record& o) : entries_(o.entries_) { build_index(); }
Record& Record::operator=(const Record& o) {
    if (this != &o) {
        entries_ = o.entries_;
        index_.reset();
        build_index();
    }
    return *this;
}
// Defined here because Index is an incomplete type in the header, and unique_ptr needs it complete
// to delete it.
Record::~Record() = default;

void Record::build_index() {
    // An existing index is left as it is, so callers whose positions have changed must reset it
    // first.
    if (index_ || entries_.size() < kIndexThreshold) return;
    index_ = std::make_unique<Index>();
    index_->pos.reserve(entries_.size() * 2);
    for (size_t i = 0; i < entries_.size(); ++i) index_->pos.emplace(entries_[i].first, i);
}

// The pointer holds only until the next change to the record, which may move the entries.
const Value* Record::find(const Key& k) const {
    if (index_) {
        auto it = index_->pos.find(k);
        return it == index_->pos.end() ? nullptr : &entries_[it->second].second;
    }
    for (const auto& e : entries_)
        if (e.first == k) return &e.second;
    return nullptr;
}

Value* Record::find(const Key& k) { return const_cast<Value*>(static_cast<const Record*>(this)->find(k)); }

// An absent value removes the key, so stored entries are always present ones. A key that exists
// keeps its place in the order.
void Record::set(const Key& k, Value v) {
    if (v.is_absent()) {
        remove(k);
        return;
    }
    if (Value* existing = find(k)) {
        *existing = std::move(v);
        return;
    }
    entries_.emplace_back(k, std::move(v));
    if (index_)
        index_->pos.emplace(k, entries_.size() - 1);
    else
        build_index();
}

void Record::remove(const Key& k) {
    for (size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].first == k) {
            entries_.erase(entries_.begin() + long(i));
            // Erasing moves every later entry down by one, so the old positions are wrong; a
            // record that falls to 15 entries goes back to linear search.
            index_.reset();
            build_index();
            return;
        }
    }
}

// Keys 1, 2 and 4 give 2.
size_t Record::seq_len() const {
    size_t n = 0;
    while (find(Key(int64_t(n + 1)))) ++n;
    return n;
}

// Order does not count: set() keeps keys unique, so equal sizes and a match for each entry are
// enough.
bool Record::operator==(const Record& o) const {
    if (entries_.size() != o.entries_.size()) return false;
    for (const auto& e : entries_) {
        const Value* other = o.find(e.first);
        if (!other || !(*other == e.second)) return false;
    }
    return true;
}

// ---- Value ----

Value::Value(Record r) : v_(std::make_shared<Record>(std::move(r))) {}

Value Value::record() { return Value(Record()); }

// With a repeated key the later value wins, and an absent one removes the key.
Value Value::of(std::initializer_list<std::pair<Key, Value>> entries) {
    Record r;
    for (const auto& e : entries) r.set(e.first, e.second);
    return Value(std::move(r));
}

Value Value::list(std::initializer_list<Value> items) {
    Record r;
    int64_t i = 1;
    // The number moves on even for an absent item, which leaves a gap at its key.
    for (const auto& v : items) r.set(Key(i++), v);
    return Value(std::move(r));
}

int64_t Value::as_integer() const {
    if (is_integer()) return std::get<int64_t>(v_);
    if (is_float()) {
        double d = std::get<double>(v_);
        if (!std::isfinite(d)) return 0;
        // Clamped just inside the int64_t range, as casting a larger double is undefined; within
        // it, -2.7 gives -2.
        if (d >= 9.2e18) return INT64_MAX;
        if (d <= -9.2e18) return INT64_MIN;
        return int64_t(d);
    }
    return 0;
}

double Value::as_float() const {
    if (is_float()) return std::get<double>(v_);
    if (is_integer()) return double(std::get<int64_t>(v_));
    return 0;
}

const std::string& Value::as_text() const { return is_text() ? std::get<std::string>(v_) : kEmptyText; }

const Record& Value::as_record() const { return is_record() ? *std::get<std::shared_ptr<Record>>(v_) : kEmptyRecord; }

Record& Value::mut_record() {
    if (!is_record()) {
        v_ = std::make_shared<Record>();
    } else {
        auto& p = std::get<std::shared_ptr<Record>>(v_);
        // Copies the record only when another Value shares it, so that the write does not show
        // there. Records nested in it stay shared until they are changed themselves.
        if (p.use_count() > 1) p = std::make_shared<Record>(*p);
    }
    return *std::get<std::shared_ptr<Record>>(v_);
}

// The reference points into the record or to kAbsent; copy the value before changing the record.
const Value& Value::operator[](const Key& k) const {
    if (!is_record()) return kAbsent;
    const Value* v = as_record().find(k);
    return v ? *v : kAbsent;
}

Value Value::get(const Key& k, Value fallback) const {
    const Value& v = (*this)[k];
    return v.is_absent() ? std::move(fallback) : v;
}

bool Value::has(const Key& k) const { return (*this)[k].is_present(); }

Value& Value::set(const Key& k, Value v) {
    mut_record().set(k, std::move(v));
    return *this;
}

void Value::remove(const Key& k) {
    // Unlike set(), this leaves a non-record as it is.
    if (is_record()) mut_record().remove(k);
}

void Value::push(Value v) {
    Record& r = mut_record();
    // Fills the first gap: with keys 1, 2 and 4 the value goes to 3, and the next one to 5.
    r.set(Key(int64_t(r.seq_len() + 1)), std::move(v));
}

size_t Value::size() const { return as_record().size(); }
size_t Value::seq_len() const { return as_record().seq_len(); }
bool Value::is_sequence() const { return is_record() && as_record().is_sequence(); }

bool Value::operator==(const Value& o) const {
    // No conversion between kinds: the integer 1 and the float 1.0 are unequal.
    if (kind() != o.kind()) return false;
    switch (kind()) {
        case Kind::Absent: return true;
        case Kind::Boolean: return std::get<bool>(v_) == std::get<bool>(o.v_);
        case Kind::Integer: return std::get<int64_t>(v_) == std::get<int64_t>(o.v_);
        case Kind::Float: return std::get<double>(v_) == std::get<double>(o.v_);
        case Kind::Text: return std::get<std::string>(v_) == std::get<std::string>(o.v_);
        case Kind::Record: {
            const auto& a = std::get<std::shared_ptr<Record>>(v_);
            const auto& b = std::get<std::shared_ptr<Record>>(o.v_);
            // Copies that still share one record are equal without a walk through its entries.
            return a == b || *a == *b;
        }
    }
    return false;
}

}  // namespace vy
