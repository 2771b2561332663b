/*
 * Enciphers and deciphers short texts held in memory through OpenSSL's EVP interface, in two
 * separate schemes. The CBC pair shares one routine that differs only by direction, and the WeChat
 * function adds Base64 decoding and a message for each failing part. Sealing and unsealing use GCM
 * and must agree on one byte layout: nonce, enciphered text, tag. Each call makes its own context
 * and keeps no state afterwards.
 */
#include "core/lib/cipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "core/lib/base64.h"
#include "core/lib/random.h"

namespace vy {

namespace {

// Lets the unique_ptr free the context on every return path, the early failures included.
struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// The numbers matter: they are passed to EVP_CipherInit_ex, where 0 deciphers and 1 enciphers.
enum class Direction { Decipher = 0, Encipher = 1 };

std::optional<std::string> aes_128_cbc(Direction direction, std::string_view input, std::string_view key,
                                       std::string_view iv) {
    // EVP reads a fixed number of key and IV bytes from bare pointers, so the sizes must be
    // checked first. It also counts lengths in int; the margin of 32 keeps the input and its
    // padding within that range.
    if (key.size() != kCipherKeyBytes || iv.size() != kCipherIvBytes || input.size() > size_t(INT_MAX) - 32)
        return std::nullopt;
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context) return std::nullopt;
    const auto* key_bytes = reinterpret_cast<const unsigned char*>(key.data());
    const auto* iv_bytes = reinterpret_cast<const unsigned char*>(iv.data());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key_bytes, iv_bytes, int(direction)) != 1)
        return std::nullopt;
    // Leaves room for one extra block, since padding always adds 1 to 16 bytes: a 16-byte text
    // enciphers to 32.
    std::string output(input.size() + EVP_MAX_BLOCK_LENGTH, '\0');
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written, reinterpret_cast<const unsigned char*>(input.data()),
                         int(input.size())) != 1)
        return std::nullopt;
    int last = 0;
    // Handles the last block after what the update wrote: enciphering adds the padding here, and
    // deciphering checks and removes it, so bad padding shows up only at this call.
    if (EVP_CipherFinal_ex(context.get(), out + written, &last) != 1) return std::nullopt;
    // Cuts the buffer to the bytes produced. Enciphering 20 bytes writes 16 in the update and 16
    // in the final step, so 32 of the 36 remain.
    output.resize(size_t(written) + size_t(last));
    return output;
}

}  // namespace

std::optional<std::string> decrypt(std::string_view data, std::string_view key, std::string_view iv) {
    return aes_128_cbc(Direction::Decipher, data, key, iv);
}

std::optional<std::string> encrypt(std::string_view text, std::string_view key, std::string_view iv) {
    return aes_128_cbc(Direction::Encipher, text, key, iv);
}

std::optional<std::string> encrypt(std::string_view text, std::string_view key) {
    return encrypt(text, key, std::string(kCipherIvBytes, '\0'));
}

// Decodes the data, the key and the IV in that order and stops at the first that fails, so the
// error names one part only.
Parsed wechat_decrypt(std::string_view data_base64, std::string_view key_base64, std::string_view iv_base64) {
    std::optional<std::string> data = base64_decode(data_base64);
    if (!data) return {{}, "the encrypted data is not Base64"};
    std::optional<std::string> key = base64_decode(key_base64);
    if (!key) return {{}, "the session key is not Base64"};
    std::optional<std::string> iv = base64_decode(iv_base64);
    if (!iv) return {{}, "the IV is not Base64"};
    // Tested here although decrypt tests the sizes too, because its nullopt could not say which
    // part was wrong.
    if (key->size() != kCipherKeyBytes) return {{}, "the session key is not 16 bytes"};
    if (iv->size() != kCipherIvBytes) return {{}, "the IV is not 16 bytes"};
    std::optional<std::string> plain = decrypt(*data, *key, *iv);
    if (!plain) return {{}, "the data does not decipher under this session key"};
    return {Value(std::move(*plain)), ""};
}

namespace {

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

std::optional<std::string> seal(std::string_view text, std::string_view key) {
    if (key.size() != kSealKeyBytes || text.size() > size_t(INT_MAX)) return std::nullopt;
    // A nonce must not repeat under the same key, as GCM would then lose both its secrecy and its
    // protection against altered text. It need not be secret and travels in front of the sealed
    // text.
    std::string nonce = random_bytes(kSealNonceBytes);
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1)
        return std::nullopt;
    // GCM adds no padding, so the enciphered text is exactly as long as the plain text.
    std::string enciphered(text.size(), '\0');
    int written = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(enciphered.data());
    if (EVP_EncryptUpdate(context.get(), out, &written, bytes_of(text), int(text.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    std::string tag(kSealTagBytes, '\0');
    // The tag covers the whole text and can be read only after the final step.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(kSealTagBytes), tag.data()) != 1)
        return std::nullopt;
    // The order and the sizes must match the slicing in unseal. A text of 5 bytes becomes 12 + 5 +
    // 16 = 33 bytes, or 44 Base64 characters.
    return base64_encode(nonce + enciphered + tag);
}

std::optional<std::string> unseal(std::string_view sealed, std::string_view key) {
    if (key.size() != kSealKeyBytes) return std::nullopt;
    std::optional<std::string> raw = base64_decode(sealed);
    // At least 28 bytes are needed, which also keeps the length subtraction below from wrapping
    // around; exactly 28 is the seal of an empty text.
    if (!raw || raw->size() < kSealNonceBytes + kSealTagBytes || raw->size() > size_t(INT_MAX)) return std::nullopt;
    std::string_view all(*raw);
    std::string_view nonce = all.substr(0, kSealNonceBytes);
    std::string_view enciphered = all.substr(kSealNonceBytes, all.size() - kSealNonceBytes - kSealTagBytes);
    // Copied into a string because the control call takes a pointer to non-const data.
    std::string tag(all.substr(all.size() - kSealTagBytes));
    CipherContext context(EVP_CIPHER_CTX_new());
    // No nonce length is set in either direction: 12 bytes is OpenSSL's default for GCM, so
    // another kSealNonceBytes would need an extra control call in both.
    if (!context || EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) != 1)
        return std::nullopt;
    std::string text(enciphered.size(), '\0');
    int written = 0, last = 0;
    auto* out = reinterpret_cast<unsigned char*>(text.data());
    // The update writes text before anything is verified. The tag must be set before the final
    // step, which compares it; on a mismatch the text is dropped and nullopt returned.
    if (EVP_DecryptUpdate(context.get(), out, &written, bytes_of(enciphered), int(enciphered.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(kSealTagBytes), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    return text;
}

}  // namespace vy
