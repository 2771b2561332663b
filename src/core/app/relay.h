// The front node's side of the relay: every gateway request goes to the central node, and
// each of its answers becomes one JSON reply.
#pragma once

#include "core/app/gateway.h"
#include "core/lib/page.h"
#include "core/lib/value.h"
#include "core/lib/web.h"

namespace vy {

// Relays the decoded gateway request to `transit.host`:`transit.port` and writes the answers.
// A login first registers a link of its own under the login name, which the central node
// uses for that user's pushes. Throws when an answer cannot be read (after the answers before
// it are written).
void relay_to_central(App& app, Web& web, Page& page, Value request);

}  // namespace vy
