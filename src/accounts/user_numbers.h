// User numbers (`vyid`): each raise of the `maxvyid` counter opens a block of 1000 numbers,
// of which one, drawn at random, is used.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/db.h"

namespace vy {

// Credential types of `userauth`.
enum CertType : int64_t { kCertPhone = 1, kCertWechat = 2, kCertMail = 3, kCertIdentityCard = 4 };

// A new user number, bound to nothing: the raised counter times 1000 plus a random number
// below 1000. Throws std::runtime_error when the counter row is missing.
int64_t allocate_vyid(Database& db);

// The account number bound to the credential, or a new number with the credential written
// for it. When two callers bind one new credential at once, both get the number that won.
// Throws std::invalid_argument for an empty item (two registrations would share an account)
// and std::runtime_error when no number can be allocated.
int64_t getnewvyid(Database& db, int64_t certtype, std::string_view certitem);

}  // namespace vy
