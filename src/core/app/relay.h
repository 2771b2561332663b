// The front node's side of the relay: every gateway request goes to the central node, and
// each of its answers becomes one JSON reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app/gateway.h"
#include "core/lib/page.h"
#include "core/lib/value.h"
#include "core/lib/web.h"

namespace vy {

// The largest relayed text, either way: a gateway body of kMaxBodyBytes with room for the
// record notation's escapes. A longer request is refused as an over-size body.
constexpr uint32_t kRelayMaxText = 2 * kMaxBodyBytes;

// The peers whose links carry relay frames: the central node on a front, the listed fronts.
std::vector<std::string> relay_peers(const Settings& settings);

// Relays the decoded gateway request to `transit.host`:`transit.port` and writes the answers.
// A login goes out on a link of its own, registered first under the login name, which the
// central node keeps for that user's pushes; every other request goes out on an idle link when
// there is one, which goes back to the idle ones once answered (see relay.cpp). Throws when the request is too long to relay, or when an answer cannot be read
// (after the answers before it are written).
void relay_to_central(App& app, Web& web, Page& page, Value request);

}  // namespace vy
