// The WeChat pages: the web-login page `wx`, the mini-program page `wxxcx` and the share page
// `wxshare`. Each answers a failure with the error reply, whose text holds nothing of WeChat's.
#pragma once

#include "core/lib/call.h"
#include "core/lib/page.h"

namespace vy {

// The 307 redirect back to the client page.
void wx_page(Node& node, Page& page);
// The action's JSON answer.
void wxxcx_page(Node& node, Page& page);
// Fetches (or reuses) the open platform's JS-SDK ticket and answers an empty JSON record: the
// ticket is WeChat's secret to the node, never the page's to hand out.
void wxshare_page(Node& node, Page& page);

}  // namespace vy
