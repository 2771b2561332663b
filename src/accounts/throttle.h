// Limits on guessing and flooding: recent events (a wrong code, a code sent, a wrong
// password) counted per subject (a phone, a mail address, an account, a client address) in
// the table `attempts`, one row per event.
//
// A subject that has reached its limit records nothing more, so no subject holds more rows
// than its limit, and rows older than the longest window go whenever one is added.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/settings.h"

namespace vy {

// At most `count` events within `seconds`.
struct Limit {
    int64_t count;
    int64_t seconds;
};

// The defaults of the settings below.
inline constexpr Limit kWrongCodesDefault{5, 900};
inline constexpr Limit kSendsPerMinuteDefault{1, 60};
inline constexpr Limit kSendsPerHourDefault{10, 3600};
inline constexpr Limit kSendsPerClientDefault{60, 3600};
inline constexpr Limit kWrongPasswordsDefault{10, 900};
inline constexpr Limit kWrongPasswordsPerClientDefault{100, 900};
inline constexpr Limit kLoginIdsPerClientDefault{60, 600};

// The limits in force, from the section `throttle` of the settings.
struct AccountLimits {
    Limit wrong_codes;             // per phone or address, across its codes
    Limit sends_per_minute;        // codes sent per phone or address
    Limit sends_per_hour;
    Limit sends_per_client;        // codes sent per client address
    Limit wrong_passwords;         // per account
    Limit wrong_passwords_client;  // per client address
    Limit login_ids_per_client;    // scan-login ids issued per client address
};
AccountLimits account_limits(const Settings& settings);

// What is counted; the kind is stored as this text.
namespace attempt {
inline constexpr const char* kWrongSmsCode = "wrongsmscode";
inline constexpr const char* kWrongMailCode = "wrongmailcode";
inline constexpr const char* kSmsCodeSent = "smscodesent";
inline constexpr const char* kMailCodeSent = "mailcodesent";
inline constexpr const char* kCodeSentToClient = "codesentfrom";
inline constexpr const char* kWrongPassword = "wrongpassword";
inline constexpr const char* kWrongPasswordFromClient = "wrongpasswordfrom";
inline constexpr const char* kCodeLookupMiss = "codelookupmiss";
inline constexpr const char* kLoginIdIssued = "loginidfrom";
}  // namespace attempt

// One counted event, written before the outcome is known so that attempts at the same moment
// count against each other; `granted` false when it would pass a limit, and then nothing was
// written. `id` is its row, 0 when no row was written (an empty subject is never limited).
struct Reservation {
    bool granted = true;
    int64_t id = 0;
};

// Counts one event of the kind for the subject at `now` when every limit lets it, dropping the
// kind's events older than the longest window. A failed statement refuses.
Reservation reserve_attempt(Database& db, std::string_view kind, std::string_view subject,
                            std::initializer_list<Limit> limits, int64_t now);
// Takes a granted event back: it turned out to be no wrong try.
void release_attempt(Database& db, const Reservation& reservation);
// Forgets the subject's events of the kind (a right password clears the wrong ones).
void forget_attempts(Database& db, std::string_view kind, std::string_view subject);

// The client's address, counted only on the node that accepted its HTTP connection: empty
// on the relay road, whose peer is the front node and would lock out all its users.
std::string client_address(const Call& call);

}  // namespace vy
