#include "accounts/chain_port.h"

namespace vy {

std::string getchainsqlaccount(Node&, const Value&) { return ""; }

}  // namespace vy
