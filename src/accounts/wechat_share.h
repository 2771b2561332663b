// The WeChat share signature: a client page inside WeChat configures WeChat's JS-SDK with a
// signature only a holder of the official account's secret can make (SHA-1 over the JS-SDK
// ticket, a nonce, a timestamp and the page's URL). The access token and ticket of each
// credential set are kept in the host cache while they live (wechat_api.h).
#pragma once

#include <ctime>
#include <string>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The signed page and its signature for a ticket at local time `now`: {appid, timestamp
// ("%Y%H%M%S"), noncestr (12 random hex digits and the timestamp), signature, ticket, surl
// ("https://", `server.host` and the page)}.
Value share_signature(const Settings& settings, const std::string& htmlpage, const std::string& ticket,
                      std::time_t now);

// The operation: `htmlpage` (default "/mobile.html") signed with the official account's
// ticket; {result 1, status true, ...share_signature}. Throws when WeChat gives no ticket.
Value wxshare(Call& call);

// The page `wxshare`: makes sure the open platform's ticket is at hand. Throws when WeChat
// gives none.
void wxshare_page_ticket(Node& node);

}  // namespace vy
