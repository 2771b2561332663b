/*
 * Calls WeChat over HTTP for two purposes: finding out who logged in on the web, and getting the
 * ticket for the JS-SDK. Both go through api_get_record, which builds the address from the
 * settings, fetches it and insists on a JSON record; required_text then insists on single members.
 * A failure at any of these points throws through fail, with the name of the step. The web login
 * keeps nothing between calls, while jsapi_ticket shares its result through the host cache.
 */
#include "accounts/wechat_api.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "core/lib/cache_keys.h"
#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/http_client.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"

namespace vy::wechat {

namespace {

std::string api_base(const Settings& settings) {
    // Trailing slashes are stripped because the paths passed in begin with one: a base ending in
    // two slashes would otherwise give three in a row.
    std::string base = settings.text("wxset", "apibase", kDefaultApiBase);
    while (base.ends_with('/')) base.pop_back();
    return base;
}

[[noreturn]] void fail(std::string_view step, std::string_view what) {
    throw std::runtime_error("WeChat " + std::string(step) + ": " + std::string(what));
}

// A text member WeChat must give; throws naming the step when it is missing or empty.
std::string required_text(const Value& answer, std::string_view key, std::string_view step) {
    std::string text = request_text(answer[std::string(key)]);
    if (text.empty()) fail(step, "the answer has no " + std::string(key));
    return text;
}

AppCredentials credentials(const Settings& settings, std::string_view appid_key, std::string_view secret_key) {
    return {settings.text("wxset", appid_key, ""), settings.text("wxset", secret_key, "")};
}

// The cache key of a credential set, which names no secret.
std::string ticket_key(const AppCredentials& app) { return wechat_ticket_key(md5_hex(app.appid + "\n" + app.secret)); }

// Gives an absent value when nothing usable is kept: no entry, text that is no JSON record, or a
// ticket whose `until` has been reached. The caller then fetches a new one.
Value cached_ticket(HostApi& host, const std::string& key, int64_t now) {
    Value stored = json_read(host.cache_get(key).as_text()).value;
    if (!stored.is_record() || numint(stored["until"]) <= now) return {};
    return stored["ticket"];
}

}  // namespace

std::string api_get(const Settings& settings, std::string_view path, const QueryKeys& keys, std::string_view step) {
    HttpResponse answer = http_get(with_query(api_base(settings) + std::string(path), keys));
    if (!answer.ok()) fail(step, answer.error);
    return answer.body;
}

// An error answer from WeChat is a JSON record too and passes this test. It is noticed later, when
// required_text misses the member it needs.
Value api_get_record(const Settings& settings, std::string_view path, const QueryKeys& keys, std::string_view step) {
    Parsed answer = json_read(api_get(settings, path, keys, step));
    if (!answer.ok() || !answer.value.is_record()) fail(step, "the answer is no JSON record");
    return answer.value;
}

AppCredentials web_login_credentials(const Settings& settings, int64_t logintype) {
    if (logintype == 1) return open_platform_credentials(settings);
    if (logintype == 2) return official_account_credentials(settings);
    return {};
}

std::string raised_to_https(std::string address) {
    // Only the leading four characters are replaced, so the rest of the address is kept; an
    // address that already starts with "https" is left alone.
    if (address.starts_with("http") && !address.starts_with("https")) address.replace(0, 4, "https");
    return address;
}

// Two requests in a fixed order: the code buys the access token and `openid`, and the profile
// request needs both. The nickname may be empty, but a missing head image fails the login.
WebIdentity web_login_identity(const Settings& settings, const AppCredentials& app, const std::string& code) {
    constexpr std::string_view kTokenStep = "access token request";
    Value token = api_get_record(
        settings, "/sns/oauth2/access_token",
        {{"appid", app.appid}, {"secret", app.secret}, {"code", code}, {"grant_type", "authorization_code"}},
        kTokenStep);
    WebIdentity identity;
    const std::string access_token = required_text(token, "access_token", kTokenStep);
    identity.expires_in = numint(token["expires_in"]);
    identity.openid = required_text(token, "openid", kTokenStep);
    identity.unionid = required_text(token, "unionid", kTokenStep);

    constexpr std::string_view kProfileStep = "profile request";
    Value profile = api_get_record(settings, "/sns/userinfo", {{"access_token", access_token}, {"openid", identity.openid}},
                                   kProfileStep);
    identity.nickname = request_text(profile["nickname"]);
    identity.headimgurl = raised_to_https(required_text(profile, "headimgurl", kProfileStep));
    return identity;
}

AppCredentials official_account_credentials(const Settings& settings) {
    return credentials(settings, "publicappid", "publicsecret");
}

AppCredentials open_platform_credentials(const Settings& settings) {
    return credentials(settings, "openappid", "opensecret");
}

std::string jsapi_ticket(Node& node, const AppCredentials& app) {
    const std::string key = ticket_key(app);
    // Taken before the requests, so the time they need counts against the ticket's lifetime and it
    // is never kept too long.
    const int64_t now = std::time(nullptr);
    // The text test also passes over a kept record that lacks its ticket.
    if (Value kept = cached_ticket(node.host, key, now); kept.is_text()) return kept.as_text();

    constexpr std::string_view kTokenStep = "access token request";
    Value token = api_get_record(node.settings, "/cgi-bin/token",
                                 {{"grant_type", "client_credential"}, {"appid", app.appid}, {"secret", app.secret}},
                                 kTokenStep);
    const std::string access_token = required_text(token, "access_token", kTokenStep);
    constexpr std::string_view kTicketStep = "ticket request";
    Value answer = api_get_record(node.settings, "/cgi-bin/ticket/getticket",
                                  {{"access_token", access_token}, {"type", "jsapi"}}, kTicketStep);
    const std::string ticket = required_text(answer, "ticket", kTicketStep);

    // The pair lives as long as the shorter of the two.
    const int64_t lifetime = std::min(numint(token["expires_in"]), numint(answer["expires_in"]));
    // Lifetimes of 7200 and 600 seconds give 600, so with the margin of 300 the ticket is reused
    // for 300 seconds. At 300 or less it would be expired as soon as it was kept, so it is only
    // returned.
    if (lifetime > kTicketMarginSeconds)
        node.host.cache_set(key, json_write(Value::of({{"access_token", access_token},
                                                       {"ticket", ticket},
                                                       {"until", now + lifetime - kTicketMarginSeconds}})));
    return ticket;
}

}  // namespace vy::wechat
