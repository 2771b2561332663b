// What the user card asks of the content dapps: the moments-feed posts a person released that
// a viewer may see, as a page.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The reply of the feed list for {vyid (the viewer), glisttype 0, page, pagesize, constraints
// {releasetype 1, releaseitem}, permissions {modid, appid, operid 5}}: {result 1, status true,
// glist, page, pagesize, total (pages), record {ct}}.
Value dynamic_getlist(Node& node, const Value& request);

}  // namespace vy
