// WeChat's open API as the node calls it: every request goes to `apibase` of `wxset` (absent:
// WeChat's published API host) with its query keys in the order WeChat documents them, and its
// answer is gathered whole.
//
// The URLs carry app secrets and WeChat's answers carry tokens, so nothing here prints either,
// and every error text names only the step that failed, never the address or WeChat's answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/settings.h"
#include "core/lib/urlencoded.h"
#include "core/lib/value.h"

namespace vy::wechat {

inline constexpr const char* kDefaultApiBase = "https://api.weixin.qq.com";
// A cached access token and ticket are given up this long before WeChat says they expire.
inline constexpr int64_t kTicketMarginSeconds = 300;

struct AppCredentials {
    std::string appid;
    std::string secret;
};

// The body of a GET of the path under the API base, whatever its status. Throws
// std::runtime_error naming `step` when no answer came.
std::string api_get(const Settings& settings, std::string_view path, const QueryKeys& keys, std::string_view step);
// The same answer read as a JSON record; throws naming `step` when it is none.
Value api_get_record(const Settings& settings, std::string_view path, const QueryKeys& keys, std::string_view step);

// ---- Web login (OAuth web authorization) ----

// The credentials of `vywxlogintype`: 1 the open platform (`openappid`, `opensecret`), 2 the
// official account (`publicappid`, `publicsecret`); any other type empty ones.
AppCredentials web_login_credentials(const Settings& settings, int64_t logintype);

// What the web login gives of the user.
struct WebIdentity {
    std::string unionid;  // the WeChat identity that accounts hold as credential
    std::string openid;   // the app-specific id
    std::string nickname;
    std::string headimgurl;  // "http://" already raised to "https://"
    int64_t expires_in = 0;
};

// The authorization code exchanged for the access token and identity, then the profile.
// Throws when WeChat refuses the code, or gives no access token, identity or head image.
WebIdentity web_login_identity(const Settings& settings, const AppCredentials& app, const std::string& code);

// "http" at the head of an address (not already "https") becomes "https".
std::string raised_to_https(std::string address);

// ---- JS-SDK ticket ----

// The official-account credentials (`publicappid`, `publicsecret`) and the open-platform ones
// (`openappid`, `opensecret`).
AppCredentials official_account_credentials(const Settings& settings);
AppCredentials open_platform_credentials(const Settings& settings);

// The JS-SDK ticket of the credential set: the one kept in the host cache while it lives, else
// a new access token and ticket from WeChat, then kept. Throws when WeChat gives none.
std::string jsapi_ticket(Node& node, const AppCredentials& app);

}  // namespace vy::wechat
