// A bearer token built by hand: any payload text, signed with the node's key as HS256, for
// tests of what the node does with payloads that it never signs itself.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

#include "core/lib/base64.h"

namespace vy::test {

inline std::string forged_token(const std::string& payload, const std::string& key) {
    const std::string input = base64url_encode(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url_encode(payload);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), reinterpret_cast<const unsigned char*>(input.data()), input.size(),
         mac, &len);
    return input + "." + base64url_encode(std::string(reinterpret_cast<char*>(mac), len));
}

// Payloads of a validly signed token that names no user.
inline const char* const kPayloadsNamingNoUser[] = {"[1,2]", "[]", "{}", R"({"vyid":"x"})", R"({"vyid":0})",
                                                     R"({"vyid":-4})", R"({"vyid":1.5})"};

}  // namespace vy::test
