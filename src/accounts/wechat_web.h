// The WeChat web-login page `wx`: WeChat sends the user's browser here after the user allowed a
// login. The page exchanges WeChat's code for the user's identity, stores it as the WeChat login
// of the request's login id (which logs a waiting scan-login page in), binds the identity to
// the account of a binding ticket when the request carries one, and sends the browser back to
// the client page with the outcome as `code`: 0 unknown identity, 1 an account holds it, 2 a
// binding was made or refused (the account is told by a message of type 109).
#pragma once

#include <string>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/value.h"
#include "core/lib/web.h"

namespace vy {

// The address the browser goes back to, from the return-address keys of `query` (texts; empty
// counts as absent) and the outcome code; the values it appends are URL-encoded. The page must
// be a path of this site or lie under one of `page_prefixes` (`wxset.returnpages`), so the page
// sends nobody elsewhere. Throws for any other page, without `vywxloginpage` or `vywxloginid`,
// and for "actsignup" without `sid` or `useruuid`.
std::string wechat_return_address(const Value& query, int64_t code, const std::vector<std::string>& page_prefixes);

// Runs the page for the request and gives the return address. Throws, with a text that holds
// nothing of WeChat's, when the request, a binding ticket or the exchange fails; a request that
// names an account without a valid ticket fails before anything is asked of WeChat.
std::string wechat_web_login(Node& node, Web& web);

}  // namespace vy
