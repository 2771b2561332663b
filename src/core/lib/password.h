// Password hashing with Argon2id in its standard encoded form ("$argon2id$v=19$m=...").
// Only the hash is ever stored; the password itself is never kept, printed or returned.
// A hash's working memory is mapped for it alone and returned to the system when it ends.
#pragma once

#include <string>
#include <string_view>

namespace vy {

// A fresh salted Argon2id hash of the password. Throws std::runtime_error when hashing fails.
std::string password_hash(std::string_view password);

// The same hash with the given salt; password_hash draws 16 random bytes for it. Throws
// std::runtime_error when hashing fails, a salt shorter than 8 bytes included.
std::string password_hash_with_salt(std::string_view password, std::string_view salt);

// What an account stores for a password: its hash, or the empty text for none, which no
// password verifies against.
std::string stored_password_hash(std::string_view password);

// True when `hash` is an Argon2id encoded hash of `password`. Any other stored form, or a
// malformed hash, gives false.
bool password_verify(std::string_view hash, std::string_view password);

}  // namespace vy
