// The call an operation receives, and what every operation can reach through it.
#pragma once

#include <stdexcept>
#include <string>

#include "core/lib/host_api.h"
#include "core/lib/page.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// What a running node offers its operations: settings (immutable once loaded) and the host.
struct Node {
    const Settings& settings;
    HostApi& host;
};

// How a call arrived. An exempt gateway operation has no token user but is still Gateway.
enum class Road { Gateway, Relay, NodeProtocol, Internal };

struct Call {
    Node& node;
    Road road;
    std::string cmd;                   // the module name ("fun" for the dispatch table)
    std::string op;                    // the operation or function name
    Value data;                        // the request fields
    const Value* tokenuser = nullptr;  // the verified token's user; null when exempt or internal
    const Value* link = nullptr;       // the host's link record on the node-protocol road
    Page* page = nullptr;              // present only inside an HTTP request
};

// An operation returns the record its reply is built from; absent means it returned nothing.
// Expected refusals are replies; a thrown error becomes the gateway's error reply.
using Operation = Value (*)(Call&);

// Thrown by operations whose module is not built yet; distinct from a name without a row.
class NotBuilt : public std::runtime_error {
public:
    explicit NotBuilt(const std::string& name) : std::runtime_error("not implemented: " + name) {}
};

// The acting user of a call: on the gateway and relay roads the token user's vyid, whatever
// the request sends; on the internal road the request's own field.
inline Value acting_user(const Call& call, std::string_view field) {
    if (call.road == Road::Gateway || call.road == Road::Relay)
        return call.tokenuser ? (*call.tokenuser)["vyid"] : Value();
    return call.data[std::string(field)];
}

}  // namespace vy
