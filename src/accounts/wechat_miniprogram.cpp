/*
 * Picks one action per request from the query key `a` and returns its answer as JSON text. The
 * phone-number and sample actions differ only in where their payload and expected app id come
 * from, and both end in `deciphered`. The session action instead returns what `wechat::api_get`
 * gives, unread. Most failures leave as exceptions, but a watermark for another app is an ordinary
 * JSON answer.
 */
#include "accounts/wechat_miniprogram.h"

#include <stdexcept>

#include "accounts/wechat_api.h"
#include "core/lib/cipher.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

constexpr const char* kPageSection = "wxxcx_page";

// A key of the named entry, else the page's own.
std::string entry_or_page(const Settings& settings, const Value& entry, const char* key) {
    // Each key falls back on its own, and an empty text counts as lacking: an entry with only
    // `appid` is paired with the page's `secret`.
    std::string value = request_text(entry[key]);
    return value.empty() ? settings.text(kPageSection, key, "") : value;
}

wechat::AppCredentials mod_credentials(const Settings& settings, const Value& mod) {
    std::string name = request_text(mod);
    if (name.empty()) name = "default";
    // Only a key may fall back to the page. A name without a record throws, so a mistyped `mod` is
    // never served with the page's credentials.
    const Value& entry = settings.section("wxxcx_config")[name];
    if (!entry.is_record()) throw std::runtime_error("no mini-program configuration named " + name);
    return {entry_or_page(settings, entry, "appid"), entry_or_page(settings, entry, "secret")};
}

std::string required(const Value& field, const char* name) {
    if (!field.is_text() || field.as_text().empty())
        throw std::runtime_error(std::string("the mini-program request needs ") + name);
    return field.as_text();
}

struct Payload {
    std::string data;
    std::string session_key;
    std::string iv;
};

// The deciphered JSON text when its watermark names `appid`, else the refusal with `refusal`
// as its `msg` and the watermark.
std::string deciphered(const Payload& payload, const std::string& appid, const char* refusal) {
    Parsed plain = wechat_decrypt(payload.data, payload.session_key, payload.iv);
    if (!plain.ok()) throw std::runtime_error(plain.error);
    Parsed record = json_read(plain.value.as_text());
    if (!record.ok() || !record.value.is_record()) throw std::runtime_error("the deciphered payload is no JSON record");
    const Value& watermark = record.value["watermark"];
    if (!watermark.is_record()) throw std::runtime_error("the deciphered payload has no watermark");
    // A mismatch is returned, not thrown, and its `appid` key carries the whole watermark record.
    if (request_text(watermark["appid"]) != appid)
        return json_write(Value::of({{"msg", refusal}, {"appid", watermark}}));
    // The deciphered text goes out as it was; the parsed record served only for the checks.
    return plain.value.as_text();
}

std::string code2session(Node& node, Web& web) {
    const std::string code = request_text(web.all("code"));
    const wechat::AppCredentials app = mod_credentials(node.settings, web.all("mod"));
    return wechat::api_get(
        node.settings, "/sns/jscode2session",
        {{"appid", app.appid}, {"secret", app.secret}, {"js_code", code}, {"grant_type", "authorization_code"}},
        "session request");
}

std::string getphone(Node& node, Web& web) {
    // Braced initialisers run left to right, so a missing field is reported in this order, and
    // before an unknown `mod`.
    Payload payload{required(web.post("encryptedData"), "encryptedData"), required(web.post("sessionKey"), "sessionKey"),
                    required(web.post("iv"), "iv")};
    return deciphered(payload, mod_credentials(node.settings, web.post("mod")).appid, "error, appid is wrong");
}

std::string sample(const Settings& settings) {
    Payload payload{settings.text(kPageSection, "sample_data", ""), settings.text(kPageSection, "sample_session_key", ""),
                    settings.text(kPageSection, "sample_iv", "")};
    return deciphered(payload, settings.text(kPageSection, "sample_appid", ""), "error");
}

}  // namespace

std::string wxxcx_reply(Node& node, Web& web) {
    const std::string action = request_text(web.get("a"));
    if (action == "code2session") return code2session(node, web);
    if (action == "getphone") return getphone(node, web);
    if (action == "test") return sample(node.settings);
    return json_write(Value::of({{"msg", "welcome!"}}));
}

}  // namespace vy
