// The host's cipher: AES-128-CBC with PKCS#7 padding, as WeChat enciphers the payloads it
// gives mini-programs (the phone number, the user's profile); and sealing of secrets kept at
// rest (AES-256-GCM).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/lib/value.h"

namespace vy {

constexpr size_t kCipherKeyBytes = 16;
constexpr size_t kCipherIvBytes = 16;

// The plain bytes; nullopt when the key or IV is not 16 bytes, or the data does not decipher
// under them (not whole blocks, bad padding).
std::optional<std::string> decrypt(std::string_view data, std::string_view key, std::string_view iv);
// The enciphered bytes; nullopt when the key or IV is not 16 bytes.
std::optional<std::string> encrypt(std::string_view text, std::string_view key, std::string_view iv);
// For tests of outside services only: an IV of 16 zero bytes, so the same text under the same
// key always gives the same bytes.
std::optional<std::string> encrypt(std::string_view text, std::string_view key);

// A WeChat payload as the client hands it on: the enciphered data, the session key and the
// IV, each in Base64. The value is the plain text, or the error names which part failed.
Parsed wechat_decrypt(std::string_view data_base64, std::string_view key_base64, std::string_view iv_base64);

constexpr size_t kSealKeyBytes = 32;
constexpr size_t kSealNonceBytes = 12;
constexpr size_t kSealTagBytes = 16;

// The text sealed with AES-256-GCM under a fresh random nonce: Base64 of the nonce, the
// enciphered text and the tag, in that order. nullopt when the key is not 32 bytes.
std::optional<std::string> seal(std::string_view text, std::string_view key);
// The text back; nullopt when the key is not 32 bytes, the sealed text is not Base64 or too
// short, or its tag does not match (another key, or altered bytes).
std::optional<std::string> unseal(std::string_view sealed, std::string_view key);

}  // namespace vy
