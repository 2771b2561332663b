// What the application asks of the host process: the process-wide cache and the host's
// facts. Links, websocket pushes and file transfer join this interface as they are built.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

class HostApi {
public:
    virtual ~HostApi() = default;

    // Process-wide cache of text and number values, no expiry. Reading a missing key gives
    // absent; storing absent deletes.
    virtual Value cache_get(std::string_view key) = 0;
    virtual void cache_set(std::string_view key, Value value) = 0;
    // Read-change-write of one key as one atomic step: `change` gets the current value (or
    // absent) and returns the new one (absent deletes). Returns the new value.
    virtual Value cache_update(std::string_view key, const std::function<Value(const Value&)>& change) = 0;

    virtual std::string hostname() = 0;
    virtual std::string os() = 0;       // "linux", "win" or another system word
    virtual std::string version() = 0;  // the node's version text
};

}  // namespace vy
