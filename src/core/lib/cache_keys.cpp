/*
 * Builds cache keys by joining a fixed prefix to an id, a link number or a name. Ids and link
 * names that arrive as a Value first pass through one text form, so a number and its decimal text
 * lead to the same key.
 */
#include "core/lib/cache_keys.h"

#include <cmath>

namespace vy {

namespace {

constexpr std::string_view kOnlinePrefix = "VYID";

// The decimal text of an integer or of a float without a fraction: 12 and 12.0 both give "12". A
// value such as 12.5, or one that is no number, gives empty text, and a key built from it is then
// only its prefix.
std::string whole_number_text(const Value& v) {
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (!v.is_float()) return {};
    double d = v.as_float();
    // The bound lies just under 2^63, about 9.22e18, beyond which the cast to int64_t would be
    // undefined; NaN and infinity are ruled out first.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return std::to_string(int64_t(d));
    return {};
}

}  // namespace

std::string vyid_text(const Value& vyid) { return vyid.is_text() ? vyid.as_text() : whole_number_text(vyid); }

std::string link_name_text(const Value& name) { return name.is_text() ? name.as_text() : whole_number_text(name); }

std::string online_key(const Value& vyid) { return std::string(kOnlinePrefix) + vyid_text(vyid); }

std::string vyid_of_online_key(std::string_view key) {
    if (!key.starts_with(kOnlinePrefix)) return "";
    return std::string(key.substr(kOnlinePrefix.size()));
}

std::string drives_key(const Value& vyid) { return "VYIDDRIVES" + vyid_text(vyid); }

// Has no prefix, and must spell the number as link_name_text does, so that both overloads reach
// the same entry.
std::string link_user_key(int64_t link) { return std::to_string(link); }

std::string link_user_key(const Value& link_name) { return link_name_text(link_name); }

std::string relay_link_key(int64_t link) { return "relaylink" + std::to_string(link); }

std::string relay_login_key(std::string_view username) { return "relaylogin" + std::string(username); }

std::string login_link_key(std::string_view username) { return "usernamecid" + std::string(username); }

std::string udp_probe_key(const Value& websocket_name) { return "udpprobe" + link_name_text(websocket_name); }

std::string wechat_ticket_key(std::string_view credential_digest) {
    return "wxshareticket" + std::string(credential_digest);
}

std::string dapp_map_key(std::string_view appid, int64_t opercode) {
    // The code goes first because it holds no colon: the first ":" ends it whatever the app id
    // contains, as in "dappmap12:a:b" for code 12 and app id "a:b".
    return "dappmap" + std::to_string(opercode) + ":" + std::string(appid);
}

std::string party_settlement_key(int64_t party_id) { return "partysettlement" + std::to_string(party_id); }

std::string session_key(std::string_view sessionid, std::string_view field) {
    return std::string(sessionid) + std::string(field);
}

}  // namespace vy
