/*
 * Keeps values by key in shards, each with its own lock, so that calls on keys in different shards
 * do not wait for each other.
 */
#include "host/cache.h"

namespace vy {

Cache::Shard& Cache::shard_of(std::string_view key) {
    return shards_[KeyHash()(key) % shards_.size()];
}

// Stores `value` under `key`, whose entry `it` is (or the end); absent removes the entry.
void Cache::put(Shard& s, Entries::iterator it, std::string_view key, Value value) {
    // The caller must hold the shard's lock from the find that gave `it` until here.
    if (value.is_absent()) {
        if (it != s.entries.end()) s.entries.erase(it);
    } else if (it != s.entries.end()) {
        it->second = std::move(value);
    } else {
        s.entries.emplace(std::string(key), std::move(value));
    }
}

Value Cache::get(std::string_view key) {
    Shard& s = shard_of(key);
    std::lock_guard guard(s.lock);
    auto it = s.entries.find(key);
    return it == s.entries.end() ? Value() : it->second;
}

void Cache::set(std::string_view key, Value value) {
    Shard& s = shard_of(key);
    std::lock_guard guard(s.lock);
    put(s, s.entries.find(key), key, std::move(value));
}

Value Cache::update(std::string_view key, const std::function<Value(const Value&)>& change) {
    Shard& s = shard_of(key);
    std::lock_guard guard(s.lock);
    auto it = s.entries.find(key);
    // `change` runs under the lock, so no other write slips in between. It must not call the cache
    // itself, since `it` is used afterwards.
    Value next = change(it == s.entries.end() ? Value() : it->second);
    put(s, it, key, next);
    return next;
}

}  // namespace vy
