// The host's network interfaces as the application reads them.
#pragma once

#include "core/lib/value.h"

namespace vy {

// A list of {name, mac, ipv4, ipv6}, one per interface in the system's order: the first
// address of each family, "0.0.0.0", "::" or "00:00:00:00:00:00" when it has none.
Value read_network_info();

}  // namespace vy
