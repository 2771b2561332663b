// The call an operation receives, and what every operation can reach through it.
#pragma once

#include <stdexcept>
#include <string>

#include "core/lib/db.h"
#include "core/lib/host_api.h"
#include "core/lib/page.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// What a running node offers its operations: settings (immutable once loaded), the host and
// the database.
struct Node {
    const Settings& settings;
    HostApi& host;
    Database& db;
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

// Thrown where the refusal is the web toolkit's 403 reply: the gateway writes that reply; on
// the other roads it is a thrown error like any other. Nothing is written.
class Forbidden : public std::runtime_error {
public:
    Forbidden() : std::runtime_error("permission denied") {}
};

// The call came from a client: the gateway or relay road.
inline bool from_client(const Call& call) { return call.road == Road::Gateway || call.road == Road::Relay; }

// The acting user of a call: on the gateway and relay roads the token user's vyid, whatever
// the request sends; on the internal road the request's own field.
inline Value acting_user(const Call& call, std::string_view field) {
    if (from_client(call))
        return call.tokenuser ? (*call.tokenuser)["vyid"] : Value();
    return call.data[std::string(field)];
}

// The token user is listed in `auth.admins`. Internal calls come from the node's own
// handlers, which check their callers themselves.
inline bool caller_is_admin(const Call& call) {
    if (call.road == Road::Internal) return true;
    return call.tokenuser && call.node.settings.is_admin((*call.tokenuser)["vyid"]);
}

// The user a read is for: a client other than an administrator reads for its token's user;
// administrators and internal calls name the user in `field`.
inline Value own_unless_admin(const Call& call, std::string_view field) {
    if (from_client(call) && !caller_is_admin(call)) return acting_user(call, field);
    return call.data[std::string(field)];
}

// The refusal of an operation's own check, by its code; nothing is written.
inline Value refusal_code(int64_t code) { return Value::of({{"result", code}, {"status", false}}); }
// The answer of a write the database refused: its error text.
inline Value write_failed(const std::string& error) { return Value::of({{"result", error}, {"status", false}}); }

// The refusal this node adds where an operation gives none of its own; nothing is written.
inline Value permission_denied() { return Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}}); }
inline Value permission_denied_code() { return Value::of({{"code", -403}, {"msg", "permission denied"}}); }

// An operation for administrators only, as a table row declares it; others get the refusal
// (`refusal`) and nothing runs.
template <Operation operation, Value (*refusal)() = permission_denied>
Value admins_only(Call& call) {
    if (!caller_is_admin(call)) return refusal();
    return operation(call);
}

}  // namespace vy
