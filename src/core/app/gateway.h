// The JSON gateway: the page `route`. One request, resolved to one operation, answered as
// one JSON reply (or the 403 reply of the token check).
#pragma once

#include "core/app/modules.h"
#include "core/lib/call.h"
#include "core/lib/page.h"

namespace vy {

struct App {
    Node& node;
    const ModuleTable& modules;
};

void route_page(App& app, Page& page);

// The error reply every page sends when its handler raises.
Value error_reply(const std::string& message);

// Resolution shared by the gateway and the relay's central side: the operation-protocol
// rewrite, the default module and the dispatch. `request` is the decoded gateway request.
struct Resolved {
    std::string module;
    std::string function;
    Value data;
};
Resolved resolve_request(Node& node, const Value& request);

// Runs a resolved request whose token check has passed; gives the reply record.
Value dispatch_request(App& app, Road road, Resolved resolved, const Value* tokenuser, Page* page);

}  // namespace vy
