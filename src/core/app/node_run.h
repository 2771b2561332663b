// Starting a node: the host, its web server with the node's pages, until a stop signal.
#pragma once

#include "core/app/modules.h"
#include "core/lib/settings.h"

namespace vy {

// Serves until SIGINT or SIGTERM (which the caller has blocked in every thread), then stops
// cleanly. Returns the process exit code.
int run_node(const Settings& settings, ModuleTable modules);

}  // namespace vy
