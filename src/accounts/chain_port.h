// What login asks of the chain client: the user's chain account (whether the chain is
// switched on is the setting `getchainsqlstatus` reads).
#pragma once

#include <string>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The user's chain account id, the wallet made on first use; the empty text when there is
// none to be had.
std::string getchainsqlaccount(Node& node, const Value& vyid);

}  // namespace vy
