/*
 * Both digests run through digest_hex, which differs only by the algorithm handed to it and throws
 * std::runtime_error when OpenSSL reports failure.
 */
#include "core/lib/digest.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "core/lib/hex.h"

namespace vy {
namespace {

std::string digest_hex(const EVP_MD* md, std::string_view bytes) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1)
        throw std::runtime_error("the digest could not be computed");
    // len holds the size actually written: 16 bytes give 32 digits, 20 give 40.
    return hex_encode(std::string_view(reinterpret_cast<const char*>(out), len), HexCase::Lower);
}

}  // namespace

std::string md5_hex(std::string_view bytes) { return digest_hex(EVP_md5(), bytes); }

std::string sha1_hex(std::string_view bytes) { return digest_hex(EVP_sha1(), bytes); }


}  // namespace vy
