/*
 * Builds and sends the requests of two SMS gateways, each sending function making at most one HTTP
 * request and returning its response. The query-string gateway takes the account's name and
 * password in the URL; the signed one takes an appId, a timestamp and a digest made with the
 * secret. The signed calls share `signed_account` for the settings and `signature_keys` for the
 * signature, and differ in how they carry their data: query keys, an enciphered body or plain
 * JSON.
 */
#include "accounts/sms.h"

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "core/lib/cipher.h"
#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/hex.h"
#include "core/lib/json.h"
#include "core/lib/urlencoded.h"

namespace vy {

namespace {

constexpr int64_t kRequestValidSeconds = 30;

// The address without a trailing "/"; a bare host name is reached over http.
std::string base_url(std::string address) {
    // An address that already has a scheme keeps it. Trailing slashes are then dropped, however
    // many there are, since callers append paths that start with one.
    if (address.find("://") == std::string::npos) address = "http://" + address;
    while (address.ends_with('/')) address.pop_back();
    return address;
}

struct SignedAccount {
    std::string url;  // the gateway's base URL
    std::string appid;
    std::string secret;
};

SignedAccount signed_account(const Settings& settings) {
    return {base_url(settings.text("smssign", "host", "")), settings.text("smssign", "appid", ""),
            settings.text("smssign", "secret", "")};
}

// appId, timestamp and sign: the signature proves the secret without sending it.
QueryKeys signature_keys(const SignedAccount& account, std::time_t now) {
    std::string timestamp = local_time_as("%Y%m%d%H%M%S", now);
    // The timestamp in the query and the one in the digest must be the same string, so it is
    // formatted once; the receiver needs it to recompute the sign.
    return {{"appId", account.appid}, {"timestamp", timestamp}, {"sign", md5_hex(account.appid + account.secret + timestamp)}};
}

int64_t epoch_milliseconds() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

HttpResponse send_querystring_sms(const Settings& settings, std::string_view phone, std::string_view text) {
    QueryKeys keys = {{"sname", settings.text("smsgateway", "name", "")},
                      {"spwd", settings.text("smsgateway", "password", "")},
                      {"scorpid", ""},
                      {"sprdid", settings.text("smsgateway", "productid", "")},
                      {"sdst", std::string(phone)},
                      {"smsg", std::string(text)}};
    std::string url = base_url(settings.text("smsgateway", "url", "")) + "/submitdata/service.asmx/g_Submit";
    return http_get(with_query(url, keys));
}

HttpResponse send_signed_sms(const Settings& settings, std::string_view phone, std::string_view text) {
    SignedAccount account = signed_account(settings);
    QueryKeys keys = signature_keys(account, std::time(nullptr));
    // The sign covers only appId, secret and timestamp, so keys added after it leave it valid.
    keys.insert(keys.end(), {{"mobiles", std::string(phone)}, {"content", std::string(text)}, {"customSmsId", "4000006"}});
    return http_get(with_query(account.url + "/simpleinter/sendSMS", keys),
                    {"Content-Type: application/json", "encode:UTF-8", "Accept-Encoding:gzip,deflate"});
}

HttpResponse sendsms(const Settings& settings, std::string_view phone, std::string_view text) {
    // The signature is appended without a look at the text, so a text that already ends with it
    // would carry it twice.
    return send_querystring_sms(settings, phone, std::string(text) + std::string(kSmsSignature));
}

HttpResponse smshttp(const Settings& settings, std::string_view phone, std::string_view text) {
    SignedAccount account = signed_account(settings);
    std::time_t now = std::time(nullptr);
    // One clock reading serves both `customSmsId`, as text, and `requestTime`, as a number, so the
    // two agree.
    int64_t request_time = epoch_milliseconds();
    Value request = Value::of({{"mobile", phone},
                               {"content", std::string(text) + " "},
                               {"timerTime", local_time_text(now)},
                               {"extendedCode", "112"},
                               {"customSmsId", std::to_string(request_time)},
                               {"requestTime", request_time},
                               {"requestValidPeriod", kRequestValidSeconds}});
    std::optional<std::string> enciphered = encrypt(json_write(request), account.secret);
    // Returned before any request is made, with the reason in place of a reply.
    if (!enciphered) return HttpResponse{0, "", "the smssign secret is no 16-byte key"};
    // Ciphertext can hold any byte, so it travels as hex.
    return http_post_body(with_query(account.url + "/simpleinter/sendSMS", signature_keys(account, now)),
                          tohex(*enciphered), "application/json");
}

HttpResponse smsgetBalance(const Settings& settings) {
    SignedAccount account = signed_account(settings);
    Value request = Value::of({{"requestTime", epoch_milliseconds()}, {"requestValidPeriod", kRequestValidSeconds}});
    // The body goes as plain JSON here, unlike in `smshttp`; the secret is used only for the sign.
    return http_post_body(with_query(account.url + "/simpleinter/getBalance", signature_keys(account, std::time(nullptr))),
                          json_write(request), "application/json");
}

}  // namespace vy
