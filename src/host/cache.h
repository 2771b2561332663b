// The process-wide key-value cache. Keys are spread over shards, each with its own lock,
// so unrelated keys never wait on each other; an update of one key is one atomic step.
#pragma once

#include <array>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/lib/value.h"

namespace vy {

class Cache {
public:
    Value get(std::string_view key);
    void set(std::string_view key, Value value);
    Value update(std::string_view key, const std::function<Value(const Value&)>& change);

private:
    // Looks keys up by view, so a lookup builds no string.
    struct KeyHash {
        using is_transparent = void;
        size_t operator()(std::string_view key) const { return std::hash<std::string_view>()(key); }
    };
    using Entries = std::unordered_map<std::string, Value, KeyHash, std::equal_to<>>;
    struct Shard {
        std::mutex lock;
        Entries entries;
    };
    Shard& shard_of(std::string_view key);
    static void put(Shard& s, Entries::iterator it, std::string_view key, Value value);
    std::array<Shard, 64> shards_;
};

}  // namespace vy
