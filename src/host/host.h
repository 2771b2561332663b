// The host process as the application sees it: the cache and the host's facts.
#pragma once

#include "core/lib/host_api.h"
#include "host/cache.h"

namespace vy {

class Host : public HostApi {
public:
    Value cache_get(std::string_view key) override { return cache_.get(key); }
    void cache_set(std::string_view key, Value value) override { cache_.set(key, std::move(value)); }
    Value cache_update(std::string_view key, const std::function<Value(const Value&)>& change) override {
        return cache_.update(key, change);
    }
    std::string hostname() override;
    std::string os() override;
    std::string version() override;

private:
    Cache cache_;
};

}  // namespace vy
