/*
 * Makes and checks HS256 JSON Web Tokens. Signing writes `exp` into the caller's record, joins the
 * encoded header and payload with a dot and appends the encoded HMAC of that text. Checking goes
 * the other way and decodes the payload only once the signature matches. A refusal is a TokenCheck
 * with a message and an absent payload, so callers test ok() before they use the payload.
 */
#include "core/lib/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <optional>

#include "core/lib/base64.h"
#include "core/lib/helpers.h"
#include "core/lib/hex.h"
#include "core/lib/json.h"

namespace vy {
namespace {

constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";
constexpr std::string_view kNoSigningKey = "vyconfig.jwt_key is not set.";
constexpr std::string_view kNoVerifyKey = "vyconfig.jwt_key is not set, verify need it.";
constexpr std::string_view kVerifyFailed = "verify is failed";
constexpr std::string_view kExpired = "token is expired, you need relogin.";
constexpr size_t kMacBytes = 32;

// Gives the MAC as 32 raw bytes, not as text, so callers encode it themselves; nullopt when
// OpenSSL fails.
std::optional<std::string> hmac_sha256(const std::string& key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), mac, &len))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(mac), len);
}

TokenCheck refusal(std::string_view message) { return TokenCheck{Value(), std::string(message)}; }

// The bound itself counts as expired: with `exp` 1000, a `now` of 1000 is refused and 999 passes.
// What numresult does not turn into a number reads as 0 through as_float, and so has expired.
bool expired(const Value& exp, int64_t now) {
    const Value at = numresult(exp);
    if (at.is_integer()) return now >= at.as_integer();
    return double(now) >= at.as_float();
}

// A positive integer, or the digits of one: MariaDB gives numbers back as text.
bool names_user(const Value& vyid) {
    if (vyid.is_integer()) return vyid.as_integer() > 0;
    if (!vyid.is_text()) return false;
    const std::string& digits = vyid.as_text();
    // At most 18 digits keep std::stoll from overflowing; a sign or a blank fails the digit test.
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoll(digits) > 0;
}

}  // namespace

TokenCheck token_sign(Value& record, const std::string& key, int64_t now) {
    return token_sign_until(record, key, now + kTokenLifetimeSeconds);
}

TokenCheck token_sign_until(Value& record, const std::string& key, int64_t exp) {
    if (key.empty()) return refusal(kNoSigningKey);
    // Set after the key check, so an empty key leaves the caller's record unchanged.
    record.set("exp", Value(exp));
    std::string signing_input = base64url_encode(kHeader) + "." + base64url_encode(json_write(record));
    const auto mac = hmac_sha256(key, signing_input);
    if (!mac) return refusal(kNoSigningKey);
    return TokenCheck{Value(signing_input + "." + base64url_encode(*mac)), ""};
}

std::string purpose_key(const std::string& key, std::string_view purpose) {
    // Stays empty so that signing and verifying still refuse it; an HMAC under an empty key would
    // look like a real key.
    if (key.empty()) return "";
    const auto mac = hmac_sha256(key, purpose);
    return mac ? hex_encode(*mac, HexCase::Lower) : "";
}

TokenCheck token_verify(std::string_view token, const std::string& key, int64_t now) {
    if (key.empty()) return refusal(kNoVerifyKey);
    if (token.empty() || token.size() > kTokenMaxBytes) return refusal(kVerifyFailed);
    const size_t first_dot = token.find('.');
    const size_t last_dot = token.rfind('.');
    // Exactly two dots pass: "a.b" stops here, "a.b.c.d" at the next search, as its signing input
    // "a.b.c" holds a second dot.
    if (first_dot == std::string_view::npos || first_dot == last_dot) return refusal(kVerifyFailed);
    const std::string_view signing_input = token.substr(0, last_dot);
    if (signing_input.find('.', first_dot + 1) != std::string_view::npos) return refusal(kVerifyFailed);

    const auto signature = base64url_decode(token.substr(last_dot + 1));
    const auto expected = hmac_sha256(key, signing_input);
    // The sizes are tested first because CRYPTO_memcmp reads 32 bytes from both sides.
    if (!signature || !expected || signature->size() != kMacBytes || expected->size() != kMacBytes ||
        CRYPTO_memcmp(signature->data(), expected->data(), kMacBytes) != 0)
        return refusal(kVerifyFailed);

    // signing_input starts where the token starts, so first_dot holds for it too.
    const auto payload_json = base64url_decode(signing_input.substr(first_dot + 1));
    if (!payload_json) return refusal(kVerifyFailed);
    Parsed payload = json_read(*payload_json);
    if (!payload.ok() || !payload.value.is_record()) return refusal(kVerifyFailed);
    const Value& exp = payload.value["exp"];
    if (exp.truthy() && expired(exp, now)) return refusal(kExpired);
    return TokenCheck{std::move(payload.value), ""};
}

TokenCheck token_verify_user(std::string_view token, const std::string& key, int64_t now) {
    TokenCheck check = token_verify(token, key, now);
    if (check.ok() && !names_user(check.payload["vyid"])) return refusal(kVerifyFailed);
    return check;
}

// The result is a view into `header` and lives no longer than that text. Seven characters or fewer
// give an empty view, which token_verify refuses.
std::string_view authorization_token(std::string_view header) {
    constexpr size_t kSchemeLength = 7;  // "Bearer "
    return header.size() > kSchemeLength ? header.substr(kSchemeLength) : std::string_view();
}

}  // namespace vy
