/*
 * Tests two kinds of encryption. The first is AES-128-CBC with a caller's key and IV, checked
 * against a published vector and then through the WeChat payload helper, which takes its parts as
 * Base64. The second is seal and unseal, which make their own nonce and detect changes. Bad input
 * is expected to come back as an empty optional or a Parsed with an error.
 */
#include "core/lib/cipher.h"

#include <gtest/gtest.h>

#include <string>

#include "core/lib/base64.h"
#include "core/lib/hex.h"
#include "core/lib/random.h"
#include "core/lib/sysinfo.h"
#include "support/value_printer.h"

namespace vy {
namespace {

std::string bytes_of(std::string_view hex) { return fromhex(hex).value(); }

// NIST SP 800-38A, F.2.1: CBC-AES128, first block.
const std::string kKey = bytes_of("2b7e151628aed2a6abf7158809cf4f3c");
const std::string kIv = bytes_of("000102030405060708090a0b0c0d0e0f");
const std::string kPlainBlock = bytes_of("6bc1bee22e409f96e93d7e117393172a");
const std::string kCipherBlock = bytes_of("7649abac8119b246cee98e9b12e9197d");

TEST(Cipher, MatchesTheKnownAnswerAndRoundTrips) {
    std::optional<std::string> sealed = encrypt(kPlainBlock, kKey, kIv);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), 32u) << "a whole block of text gains a block of padding";
    // Only the first block can be compared with the vector, since the second holds the padding,
    // which the vector does not cover.
    EXPECT_EQ(sealed->substr(0, 16), kCipherBlock);
    EXPECT_EQ(decrypt(*sealed, kKey, kIv), kPlainBlock);

    // The lengths cover no text, a short block, one byte under a block, and many blocks. The last
    // is all NUL bytes, so a decrypt that stripped zeros or stopped at the first one would fail
    // here.
    for (const std::string& text : {std::string(), std::string("a"), std::string(15, 'x'), std::string(1000, '\0')}) {
        std::optional<std::string> round = encrypt(text, kKey, kIv);
        ASSERT_TRUE(round);
        EXPECT_EQ(round->size() % 16, 0u);
        EXPECT_EQ(decrypt(*round, kKey, kIv), text);
    }
}

TEST(Cipher, TwoArgumentEncryptUsesAZeroIv) {
    EXPECT_EQ(encrypt("text for a gateway", kKey), encrypt("text for a gateway", kKey, std::string(16, '\0')));
    EXPECT_EQ(decrypt(encrypt("x", kKey).value(), kKey, std::string(16, '\0')), "x");
}

TEST(Cipher, RefusesBadKeysIvsAndData) {
    std::string sealed = encrypt(std::string(40, 'p'), kKey, kIv).value();
    struct Case {
        const char* name;
        std::string data, key, iv;
    } cases[] = {
        {"short key", sealed, kKey.substr(0, 15), kIv},
        {"long key", sealed, kKey + "x", kIv},
        {"short iv", sealed, kKey, kIv.substr(0, 8)},
        {"not whole blocks", sealed.substr(0, 20), kKey, kIv},
        {"empty data", "", kKey, kIv},
    };
    for (const Case& c : cases) EXPECT_FALSE(decrypt(c.data, c.key, c.iv)) << c.name;
    EXPECT_FALSE(encrypt("x", kKey.substr(0, 8), kIv));
    // An empty IV is refused; it is not the same as leaving the argument out.
    EXPECT_FALSE(encrypt("x", kKey, ""));
}

TEST(Cipher, WechatPayloadDecryptsFromItsBase64Parts) {
    std::string key = random_bytes(16), iv = random_bytes(16);
    std::string payload = R"({"phoneNumber":"13800000000","watermark":{"appid":"wx123","timestamp":1}})";
    std::string data = base64_encode(encrypt(payload, key, iv).value());
    Parsed plain = wechat_decrypt(data, base64_encode(key), base64_encode(iv));
    ASSERT_TRUE(plain.ok()) << plain.error;
    // The result is the decrypted JSON as one text value; the helper does not turn it into a
    // record.
    EXPECT_EQ(plain.value, Value(payload));

    struct Case {
        const char* name;
        std::string data, key, iv;
        const char* error_mentions;
    } cases[] = {
        {"data not Base64", "@@@", base64_encode(key), base64_encode(iv), "data"},
        {"key not Base64", data, "not base64!", base64_encode(iv), "session key"},
        {"iv not Base64", data, base64_encode(key), "%%", "IV"},
        {"key of 8 bytes", data, base64_encode(key.substr(0, 8)), base64_encode(iv), "16 bytes"},
        {"iv of 24 bytes", data, base64_encode(key), base64_encode(iv + "12345678"), "16 bytes"},
        {"data cut short", data.substr(0, 20), base64_encode(key), base64_encode(iv), "decipher"},
    };
    for (const Case& c : cases) {
        Parsed refused = wechat_decrypt(c.data, c.key, c.iv);
        EXPECT_FALSE(refused.ok()) << c.name;
        // The message has to point to the part that was wrong, not just report a failure.
        EXPECT_NE(refused.error.find(c.error_mentions), std::string::npos) << c.name << ": " << refused.error;
    }
}

TEST(Seal, RoundTripsUnderAFreshNonceAndRefusesAnyChange) {
    const std::string key = random_bytes(kSealKeyBytes);
    for (std::string text : {std::string(), std::string("sn3nxiW7v8KXzPzAqzyHXbSSKNuN9"), std::string(1000, 'x')}) {
        SCOPED_TRACE(text.size());
        std::string first = seal(text, key).value();
        std::string second = seal(text, key).value();
        EXPECT_NE(first, second);  // a new nonce each time
        // Nonce, text and tag add up exactly: the sealed form has no padding, so its size gives
        // away the text's length.
        EXPECT_EQ(base64_decode(first)->size(), kSealNonceBytes + text.size() + kSealTagBytes);
        EXPECT_EQ(unseal(first, key), text);
        EXPECT_EQ(unseal(first, random_bytes(kSealKeyBytes)), std::nullopt);
        std::string altered = base64_decode(first).value();
        // One flipped bit must be enough. For the empty text it falls in the nonce or the tag, as
        // there is nothing else to change.
        altered[altered.size() / 2] ^= 1;
        EXPECT_EQ(unseal(base64_encode(altered), key), std::nullopt);
    }
    EXPECT_EQ(seal("text", std::string(16, 'k')), std::nullopt);
    EXPECT_EQ(unseal(seal("text", key).value(), std::string(16, 'k')), std::nullopt);
    EXPECT_EQ(unseal("not base64!", key), std::nullopt);
    // One byte less than a nonce and a tag, the size of a sealed empty text, so this cannot be a
    // sealed text and must be refused before it is split.
    EXPECT_EQ(unseal(base64_encode(std::string(kSealNonceBytes + kSealTagBytes - 1, 'a')), key), std::nullopt);
}

}  // namespace
}  // namespace vy
