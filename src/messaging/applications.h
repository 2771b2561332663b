// What friend, group and organisation applications share: their states, the new pending
// row, the answer written into the applications of one applicant, and the newest-first list
// cut into days.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

namespace application_status {
constexpr int64_t kPending = 0;
constexpr int64_t kAgreed = 1;  // any other answer refuses
}  // namespace application_status

// An application table and the column naming what was applied to.
struct ApplicationTable {
    const char* table;
    const char* target;
};
inline constexpr ApplicationTable kFriendApplications{"userfriendapply", "tovyid"};
inline constexpr ApplicationTable kGroupApplications{"roomapply", "roomid"};
inline constexpr ApplicationTable kOrgApplications{"orgapply", "orgid"};

// Writes a pending application of `applicant` to `target`, created now, with the request's
// `msg` and `applyfrom`, the name `desname` and any further columns (our own names), unread by
// the one asked.
DbResult insert_application(Database& db, const ApplicationTable& kind, int64_t applicant, int64_t target,
                            const std::string& desname, const Value& fields,
                            const std::vector<std::pair<std::string, Value>>& further = {});

// Writes the answer (`status`, `answermsg`, `editdate` now, `applyunread` 1) into every
// application of `applicant` to `target`, or only the pending ones: the count then tells
// whether there was one to answer, and of answers given at once one matches.
DbResult mark_answered(Database& db, const ApplicationTable& kind, int64_t applicant, int64_t target, int64_t status,
                       const std::string& text, bool pending_only);

// The newest applications that `where` selects (our own SQL text, its values bound), at most
// `messaging.max_list_rows`, newest first, and the count of all. Throws when a statement fails.
struct NewestRows {
    std::vector<Value> rows;
    int64_t total = 0;
};
NewestRows newest_applications(Database& db, const Settings& settings, const ApplicationTable& kind,
                               const std::string& where, std::vector<Value> params);

// Adds the application's own columns to a listed entry, after the entry's keys: `createdate`,
// `applymsg`, `answermsg`, `desname`, `applyfrom` and `status` (a number).
void add_application_columns(Value& entry, const Value& row);

// The rows of one day: `cdate` is the first ten characters of their date column.
struct DayGroup {
    std::string cdate;
    std::vector<Value> rows;
};
// Rows ordered newest first, cut into days (newest day first, each day's rows as they came)
// by their `date_column`.
std::vector<DayGroup> group_by_day(const std::vector<Value>& rows, const char* date_column = "createdate");

}  // namespace vy
