#include "host/cache.h"

namespace vy {

Cache::Shard& Cache::shard_of(std::string_view key) {
    return shards_[std::hash<std::string_view>()(key) % shards_.size()];
}

Value Cache::get(std::string_view key) {
    Shard& s = shard_of(key);
    std::lock_guard guard(s.lock);
    auto it = s.entries.find(std::string(key));
    return it == s.entries.end() ? Value() : it->second;
}

void Cache::set(std::string_view key, Value value) {
    Shard& s = shard_of(key);
    std::lock_guard guard(s.lock);
    if (value.is_absent())
        s.entries.erase(std::string(key));
    else
        s.entries[std::string(key)] = std::move(value);
}

Value Cache::update(std::string_view key, const std::function<Value(const Value&)>& change) {
    Shard& s = shard_of(key);
    std::lock_guard guard(s.lock);
    std::string k(key);
    auto it = s.entries.find(k);
    Value next = change(it == s.entries.end() ? Value() : it->second);
    if (next.is_absent()) {
        if (it != s.entries.end()) s.entries.erase(it);
    } else if (it != s.entries.end()) {
        it->second = next;
    } else {
        s.entries.emplace(std::move(k), next);
    }
    return next;
}

}  // namespace vy
