// Bearer tokens: HS256 JSON Web Tokens signed with the node's `auth.key`.
// token_verify is the one check that the web toolkit and the websocket bind both use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

// Lifetime of a signed token: 30 days.
constexpr int64_t kTokenLifetimeSeconds = 2592000;
// Longer token texts are refused before any decoding.
constexpr size_t kTokenMaxBytes = 64 * 1024;

// A token operation's result: the token text (signing) or the payload record (verifying),
// or absent and the reason in `message`.
struct TokenCheck {
    Value payload;
    std::string message;
    bool ok() const { return message.empty(); }
};

// Sets `exp` of the record to now + 30 days and returns the token text.
// An empty key gives "vyconfig.jwt_key is not set.".
TokenCheck token_sign(Value& record, const std::string& key, int64_t now);
// The same with `exp` set to the given Unix time.
TokenCheck token_sign_until(Value& record, const std::string& key, int64_t exp);
// A key of its own for tokens of another purpose, derived from the node's key (HMAC-SHA256
// of the purpose, in hex), so that neither kind of token ever verifies as the other. Empty
// for an empty key.
std::string purpose_key(const std::string& key, std::string_view purpose);

// Checks an HS256 token (without the "Bearer " word) and gives its payload record.
// The header's own "alg" is never consulted: only HS256 with the key is accepted.
// Messages: "vyconfig.jwt_key is not set, verify need it." for an empty key, "verify is
// failed" for a malformed token or a wrong signature, "token is expired, you need relogin."
// once `now` has reached the payload's `exp`. A payload without `exp` is accepted.
TokenCheck token_verify(std::string_view token, const std::string& key, int64_t now);

// token_verify for the roads that act for a user: a payload whose `vyid` is no whole number
// above 0 (a number or digit text) is refused as "verify is failed".
TokenCheck token_verify_user(std::string_view token, const std::string& key, int64_t now);
// The token of an Authorization header: the text after its scheme word ("Bearer ").
std::string_view authorization_token(std::string_view header);

}  // namespace vy
