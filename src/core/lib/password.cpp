#include "core/lib/password.h"

#include <argon2.h>

#include <stdexcept>
#include <string>

#include "core/lib/random.h"

namespace vy {

namespace {

// The baseline OWASP recommends for Argon2id: 19 MiB, two passes, one lane.
constexpr uint32_t kTimeCost = 2;
constexpr uint32_t kMemoryKiB = 19 * 1024;
constexpr uint32_t kLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Encoded hashes of our own parameters are about 100 characters; longer text is no hash of ours.
constexpr size_t kMaxEncodedLength = 512;
constexpr std::string_view kEncodedPrefix = "$argon2id$";

}  // namespace

std::string password_hash(std::string_view password) {
    const std::string salt = random_bytes(kSaltBytes);
    std::string encoded(argon2_encodedlen(kTimeCost, kMemoryKiB, kLanes, kSaltBytes, kHashBytes, Argon2_id), '\0');
    int status = argon2id_hash_encoded(kTimeCost, kMemoryKiB, kLanes, password.data(), password.size(), salt.data(),
                                       salt.size(), kHashBytes, encoded.data(), encoded.size());
    if (status != ARGON2_OK) throw std::runtime_error(std::string("password hashing failed: ") + argon2_error_message(status));
    encoded.resize(std::char_traits<char>::length(encoded.c_str()));
    return encoded;
}

std::string stored_password_hash(std::string_view password) { return password.empty() ? "" : password_hash(password); }

bool password_verify(std::string_view hash, std::string_view password) {
    if (hash.size() > kMaxEncodedLength || !hash.starts_with(kEncodedPrefix)) return false;
    const std::string encoded(hash);  // the library reads a terminated string
    return argon2id_verify(encoded.c_str(), password.data(), password.size()) == ARGON2_OK;
}

}  // namespace vy
