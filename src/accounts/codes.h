// Verification codes sent by SMS (`smscode`) or mail (`smailcode`): one live code per phone
// or address, valid while younger than 300 seconds, used up by a successful check or by five
// wrong tries; how many are sent and guessed is limited (throttle.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/throttle.h"
#include "core/lib/db.h"

namespace vy {

constexpr int64_t kCodeLifetimeSeconds = 300;
constexpr int64_t kMaxWrongTries = 5;

enum class CodeVerdict { Valid, NotFound, Expired };

struct CodeCheck {
    CodeVerdict verdict = CodeVerdict::NotFound;
    bool ok() const { return verdict == CodeVerdict::Valid; }
    // "scode not found" or "scode is timeout"; empty for a valid code.
    const char* message() const;
};

// A code of `digits` decimal digits from the CSPRNG: a draw below 10^digits, raised by
// 10^(digits-1) when it would have fewer digits.
std::string draw_code(int digits);

// The subject of code mails when the request gives none.
inline constexpr const char* kCodeMailSubject = "[岚拓平台邀请]";

// The body of a mail that carries a code: the code and what to do with it.
std::string mail_code_body(std::string_view code);

// Replaces every code of the phone (or address) by this one, issued at `now` (seconds since
// the epoch), with a fresh count of wrong tries. One statement, so only one code lives.
DbResult issue_sms_code(Database& db, std::string_view phone, std::string_view code, int64_t codetype, int64_t now);
DbResult issue_mail_code(Database& db, std::string_view mail, std::string_view code, int64_t now);

// Whether `code` is the live code of the phone (or address) at `now`, its age counted in
// whole seconds with the date included. With `use_up`, a valid code is deleted in the same
// statement that tests it, so two checks never both pass. A wrong code counts one wrong try
// against the live code; the fifth uses every code of the phone up. A right code that has
// aged, or a try when no code lives, counts nothing. Wrong tries also count per phone across
// its codes: once `wrong_codes` is reached, every code answers NotFound for the window.
// With `codetype`, only a code issued with that type is the phone's code: the right code of
// another type answers NotFound and counts nothing.
CodeCheck check_sms_code(Database& db, std::string_view phone, std::string_view code, int64_t now, bool use_up,
                         const Limit& wrong_codes, std::optional<int64_t> codetype = std::nullopt);
CodeCheck check_mail_code(Database& db, std::string_view mail, std::string_view code, int64_t now, bool use_up,
                          const Limit& wrong_codes);

// Whether a code may be sent now to the phone (or address) on the request of `client` (empty:
// not counted) within the send limits; a send that may go is counted. A refused send must
// store and send nothing.
bool reserve_sms_send(Database& db, const AccountLimits& limits, std::string_view phone, std::string_view client,
                      int64_t now);
bool reserve_mail_send(Database& db, const AccountLimits& limits, std::string_view mail, std::string_view client,
                       int64_t now);

// The reply to a refused send: {result "too many codes", status false, field: to}.
Value too_many_codes(const char* field, std::string_view to);

}  // namespace vy
