/*
 * Checks signing and verifying of HS256 tokens against tokens assembled independently with
 * OpenSSL. token_sign puts an expiry into the caller's record and returns the token as the payload
 * of a TokenCheck; token_verify returns the decoded record or a message with an absent payload.
 * Time is passed in as an argument, so expiry can be tested to the second without waiting. The
 * helpers build valid, altered and malformed tokens, which lets each refusal be provoked on its
 * own.
 */
#include "core/lib/token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/lib/base64.h"
#include "core/lib/json.h"

namespace vy {
namespace {

constexpr int64_t kNow = 1700000000;
const std::string kKey = "node-signing-key";
// Kept as exact text because the header is compared byte for byte, including key order and
// spacing.
const std::string kHs256Header = R"({"alg":"HS256","typ":"JWT"})";

std::string mac_text(const std::string& input, const std::string& key) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(input.data()), input.size(),
         mac, &len);
    // The digest is binary and may contain zero bytes, so the string is built with the length HMAC
    // reported.
    return base64url_encode(std::string(reinterpret_cast<char*>(mac), len));
}

// A token built by hand: any header and payload text, signed with HMAC-SHA256.
std::string forge(const std::string& header, const std::string& payload, const std::string& key) {
    // The signature covers the two encoded parts with the dot between them, not the JSON itself.
    const std::string input = base64url_encode(header) + "." + base64url_encode(payload);
    return input + "." + mac_text(input, key);
}

std::string signed_token(int64_t now = kNow) {
    // Signing changes the record by adding exp, so it needs a named variable.
    Value login = Value::of({{"vyid", 12}, {"name", "ann"}});
    return token_sign(login, kKey, now).payload.as_text();
}

TEST(TokenSign, AddsExpiryAndUsesFixedHeader) {
    Value login = Value::of({{"vyid", 12}, {"name", "ann"}});
    const TokenCheck signed_result = token_sign(login, kKey, kNow);
    ASSERT_TRUE(signed_result.ok()) << signed_result.message;
    // The expiry is written into the caller's own record: 2592000 seconds, or 30 days, after the
    // given time.
    EXPECT_EQ(login["exp"], Value(kNow + 2592000));

    const std::string token = signed_result.payload.as_text();
    const size_t first = token.find('.'), last = token.rfind('.');
    // Two different dot positions are needed before the middle part can be cut out.
    ASSERT_NE(first, last);
    EXPECT_EQ(base64url_decode(token.substr(0, first)), kHs256Header);
    const auto payload = base64url_decode(token.substr(first + 1, last - first - 1));
    ASSERT_TRUE(payload);
    EXPECT_EQ(json_read(*payload).value, login);
    // login already holds exp here, so its JSON is the payload that was signed. Comparing whole
    // tokens also requires json_write to give the same text for the same record.
    EXPECT_EQ(token, forge(kHs256Header, json_write(login), kKey));
}

TEST(TokenSign, WithoutKeyLeavesRecordAlone) {
    Value login = Value::of({{"vyid", 12}});
    const TokenCheck result = token_sign(login, "", kNow);
    EXPECT_EQ(result.message, "vyconfig.jwt_key is not set.");
    EXPECT_TRUE(result.payload.is_absent());
    // The key is checked before the record is touched, so a failed signing leaves no expiry
    // behind.
    EXPECT_FALSE(login.has("exp"));
}

TEST(TokenSign, UntilAGivenTimeAndUnderAPurposeKeyOfItsOwn) {
    Value ticket = Value::of({{"vyid", 12}});
    // The derived key depends on the purpose text, so a ticket for one purpose fails under another
    // key. An empty node key yields an empty result, not a usable key made from the purpose alone.
    const std::string key = purpose_key(kKey, "a purpose");
    ASSERT_FALSE(key.empty());
    EXPECT_NE(key, purpose_key(kKey, "another purpose"));
    EXPECT_TRUE(purpose_key("", "a purpose").empty());
    const std::string token = token_sign_until(ticket, key, kNow + 600).payload.as_text();
    EXPECT_EQ(ticket["exp"], Value(kNow + 600));
    // The expiry second itself is already too late: 599 seconds on, the ticket is accepted, and at
    // 600 it is expired.
    EXPECT_TRUE(token_verify(token, key, kNow + 599).ok());
    EXPECT_EQ(token_verify(token, key, kNow + 600).message, "token is expired, you need relogin.");
    EXPECT_EQ(token_verify(token, kKey, kNow).message, "verify is failed") << "never a token of the node's key";
    Value login = Value::of({{"vyid", 12}});
    // The separation holds the other way round too: a login token fails under the purpose key.
    EXPECT_EQ(token_verify(token_sign(login, kKey, kNow).payload.as_text(), key, kNow).message, "verify is failed");
}

TEST(TokenVerify, AcceptsOwnTokenUntilExpiry) {
    const std::string token = signed_token();
    const TokenCheck fresh = token_verify(token, kKey, kNow);
    ASSERT_TRUE(fresh.ok()) << fresh.message;
    EXPECT_EQ(fresh.payload["vyid"], Value(12));
    EXPECT_EQ(fresh.payload["name"], Value("ann"));
    EXPECT_TRUE(token_verify(token, kKey, kNow + 2592000 - 1).ok());
    // Both the exact expiry second and the one after it must be refused, with the payload withheld
    // although the signature is good.
    for (int64_t at : {kNow + 2592000, kNow + 2592001}) {
        const TokenCheck late = token_verify(token, kKey, at);
        EXPECT_EQ(late.message, "token is expired, you need relogin.");
        EXPECT_TRUE(late.payload.is_absent());
    }
}

// A token from outside this code base shows that the encoding and signature follow the common
// format and do not merely agree with token_sign. It has no exp, so it does not expire.
TEST(TokenVerify, ReadsWellKnownToken) {
    const TokenCheck result = token_verify(
        "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0IjoxNTE2MjM5MDIyfQ."
        "SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c",
        "your-256-bit-secret", kNow);
    ASSERT_TRUE(result.ok()) << result.message;
    EXPECT_EQ(result.payload["name"], Value("John Doe"));
    EXPECT_EQ(result.payload["iat"], Value(1516239022));
}

TEST(TokenVerify, PayloadExpiryRules) {
    // An empty message means the token is accepted. These payloads are all correctly signed, so
    // only their content decides. Numeric text is converted before the comparison: "1700000000"
    // equals kNow and is expired, while one second more is still valid. Text that is no number
    // counts as 0 and so lies in the past.
    struct Case {
        const char* name;
        std::string payload;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no exp is accepted", R"({"vyid":3})", ""},
        {"exp as text counts", R"({"exp":"1700000000"})", "token is expired, you need relogin."},
        {"exp as text in the future", R"({"exp":"1700000001"})", ""},
        {"float exp", R"({"exp":1699999999.5})", "token is expired, you need relogin."},
        {"non-numeric exp counts as 0", R"({"exp":"soon"})", "token is expired, you need relogin."},
        {"payload not a record", "123", "verify is failed"},
        {"payload not JSON", "{vyid", "verify is failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(token_verify(forge(kHs256Header, c.payload, kKey), kKey, kNow).message, c.message) << c.name;
    }
}

TEST(TokenVerify, RefusesBadTokens) {
    const std::string token = signed_token();
    const size_t first = token.find('.'), last = token.rfind('.');
    const std::string header = token.substr(0, first);
    const std::string payload = token.substr(first + 1, last - first - 1);
    const std::string signature = token.substr(last + 1);
    std::string flipped_payload = payload;
    // Choosing between A and B guarantees that the character really changes, whatever it was
    // before.
    flipped_payload[2] = flipped_payload[2] == 'A' ? 'B' : 'A';

    // The mac is correct for the text before the only dot, so it is the missing third part that
    // must cause the refusal.
    const std::string two_part_token = payload + "." + mac_text(payload, kKey);

    struct Case {
        const char* name;
        std::string token;
        std::string key;
    };
    // Every row gets the same message, so the caller cannot tell a wrong signature from a wrong
    // shape. The signature must match as text: one character less, padding or extra characters all
    // fail. A header naming the algorithm none is refused with or without a signature.
    const std::vector<Case> cases = {
        {"other key", token, "another-key"},
        {"empty", "", kKey},
        {"garbage", "not a token", kKey},
        {"two parts", header + "." + payload, kKey},
        {"four parts", token + "." + signature, kKey},
        {"only dots", "..", kKey},
        {"truncated signature", token.substr(0, token.size() - 1), kKey},
        {"padded signature", token + "=", kKey},
        {"empty signature", header + "." + payload + ".", kKey},
        {"changed payload", header + "." + flipped_payload + "." + signature, kKey},
        {"alg none without signature",
         base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + payload + ".", kKey},
        {"alg none keeping the signature",
         base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + payload + "." + signature, kKey},
        {"signature with extra bytes", token + "AAAA", kKey},
        {"two parts carrying a valid mac", two_part_token, kKey},
        {"signed with empty key", forge(kHs256Header, R"({"vyid":1})", ""), kKey},
        {"oversized", token + std::string(kTokenMaxBytes, 'A'), kKey},
    };
    for (const auto& c : cases) {
        const TokenCheck result = token_verify(c.token, c.key, kNow);
        EXPECT_EQ(result.message, "verify is failed") << c.name;
        EXPECT_TRUE(result.payload.is_absent()) << c.name;
    }
}

TEST(TokenVerify, WithoutKey) {
    const TokenCheck result = token_verify(signed_token(), "", kNow);
    // A missing key has its own message, which keeps a configuration problem apart from a bad
    // token.
    EXPECT_EQ(result.message, "vyconfig.jwt_key is not set, verify need it.");
    EXPECT_TRUE(result.payload.is_absent());
}

}  // namespace
}  // namespace vy
