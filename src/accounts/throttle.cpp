/*
 * Counts events in the table attempts and refuses one that would pass a limit. reserve_attempt
 * writes its row first and counts afterwards, so callers at the same moment see each other's rows,
 * and a refused one removes its own again. A caller that may want to take its event back keeps the
 * Reservation for release_attempt, while forget_attempts clears all of a subject's events of one
 * kind.
 */
#include "accounts/throttle.h"

#include <algorithm>

#include "core/lib/helpers.h"

namespace vy {

namespace {

// Count and window are separate settings with separate fallbacks, such as "wrong_codes" and
// "wrong_codes_seconds".
Limit limit_setting(const Settings& settings, const std::string& name, const Limit& fallback) {
    return {settings.number("throttle", name, fallback.count),
            settings.number("throttle", name + "_seconds", fallback.seconds)};
}

// The earliest time still inside the window that ends at `now`.
int64_t window_start(const Limit& limit, int64_t now) { return now - limit.seconds + 1; }

}  // namespace

// Filled by position, so the order must follow the fields of AccountLimits.
AccountLimits account_limits(const Settings& settings) {
    return {limit_setting(settings, "wrong_codes", kWrongCodesDefault),
            limit_setting(settings, "code_sends_per_minute", kSendsPerMinuteDefault),
            limit_setting(settings, "code_sends_per_hour", kSendsPerHourDefault),
            limit_setting(settings, "code_sends_per_client", kSendsPerClientDefault),
            limit_setting(settings, "wrong_passwords", kWrongPasswordsDefault),
            limit_setting(settings, "wrong_passwords_per_client", kWrongPasswordsPerClientDefault),
            limit_setting(settings, "login_ids_per_client", kLoginIdsPerClientDefault)};
}

Reservation reserve_attempt(Database& db, std::string_view kind, std::string_view subject,
                            std::initializer_list<Limit> limits, int64_t now) {
    if (subject.empty()) return {};
    int64_t longest = 0;
    for (const Limit& limit : limits) longest = std::max(longest, limit.seconds);
    // The cut-off is the start of the longest window, so no row that a limit here still needs is
    // lost: at now 1000 and 60 seconds, rows before 941 go, for every subject of the kind.
    db.exec("DELETE FROM attempts WHERE kind = ? AND at < ?", {Value(kind), now - longest + 1});
    DbResult added = db.exec("INSERT INTO attempts (kind, subject, at) VALUES (?, ?, ?)",
                             {Value(kind), Value(subject), now});
    if (!added.ok) return {false, 0};
    const Reservation mine{true, added.last_insert_id};
    // Only the events written before this one count, so of two at the same moment the later
    // is refused and the earlier is not.
    for (const Limit& limit : limits) {
        DbFirst counted = db.first(
            "SELECT COUNT(*) AS n FROM attempts WHERE kind = ? AND subject = ? AND at >= ? AND id <= ?",
            {Value(kind), Value(subject), window_start(limit, now), mine.id});
        // The count includes this event's own row, hence "above": with a limit of 5 the sixth
        // event counts 6 and is refused.
        if (!counted.ok || numint(counted.row["n"]) > limit.count) {
            release_attempt(db, mine);
            return {false, 0};
        }
    }
    return mine;
}

void release_attempt(Database& db, const Reservation& reservation) {
    if (reservation.id != 0) db.exec("DELETE FROM attempts WHERE id = ?", {reservation.id});
}

void forget_attempts(Database& db, std::string_view kind, std::string_view subject) {
    db.exec("DELETE FROM attempts WHERE kind = ? AND subject = ?", {Value(kind), Value(subject)});
}

std::string client_address(const Call& call) {
    if (call.road != Road::Gateway || call.page == nullptr) return {};
    return call.page->remote_address();
}

}  // namespace vy
