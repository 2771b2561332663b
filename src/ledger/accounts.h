// Points accounts: made on first use for their owner (a user, or a business provider by its
// address and port), and the two fixed accounts that have no owner row. One owner never gets
// two accounts: the account and its owner row are inserted together, and the loser of a race
// for the same owner takes the winner's account.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

constexpr std::string_view kMainAccountId = "ffffffff-ffff-ffff-ffff-ffffffffffff";
constexpr std::string_view kIssueAccountId = "eeeeeeee-eeee-eeee-eeee-eeeeeeeeeeee";
// The owner kind of a user's account, the only kind written.
constexpr int64_t kUserOwner = 1;

struct CreatedAccount {
    std::string accountid;
    bool inserted = false;
};

// A new account with zero totals, on its own pooled connection.
CreatedAccount CreateAccount(Database& db);
// The account row with `status` true, or absent when there is none or the read fails.
Value GetAccount(Database& db, const std::string& accountid);
// The account of the owner, made on first use, on `held` when given. Throws
// std::runtime_error when it can be neither read nor made.
std::string GetUserAccount(Database& db, int64_t itype, int64_t userid, HeldConnection* held = nullptr);
std::string GetIpAccount(Database& db, const std::string& sourceip, int64_t sourceport,
                         HeldConnection* held = nullptr);
std::string GetMainAccount();
std::string GetIssueAccount();

// Starts a write transaction on the held connection: on SQLite one that takes the write lock
// at once, so that what it reads stays as read until it ends.
DbResult begin_write(Database& db, HeldConnection& held);

}  // namespace vy
