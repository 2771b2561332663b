// The web toolkit of one of the node's pages.
#pragma once

#include "core/lib/call.h"
#include "core/lib/web.h"

namespace vy {

// Tokens under the node's key, multipart bodies through the upload store.
Web page_web(Page& page, Node& node);

}  // namespace vy
