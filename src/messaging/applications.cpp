/*
 * Builds the statements that friend, group and organisation applications have in common, joining
 * table and column names into the text and binding the values. A row enters as pending through
 * insert_application, and mark_answered later updates it by applicant and target. The unread marks
 * follow that path: the insert sets `answerunread`, the answer sets `applyunread`. Lists come from
 * newest_applications, in the order group_by_day relies on.
 */
#include "messaging/applications.h"

#include <ctime>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "messaging/listing.h"

namespace vy {

DbResult insert_application(Database& db, const ApplicationTable& kind, int64_t applicant, int64_t target,
                            const std::string& desname, const Value& fields,
                            const std::vector<std::pair<std::string, Value>>& further) {
    std::string columns = std::string("vyid, ") + kind.target;
    std::string marks = "?, ?";
    std::vector<Value> params{applicant, target};
    // Column, mark and value are added together; the three must stay in step.
    for (const auto& [column, value] : further) {
        columns += ", " + column;
        marks += ", ?";
        params.push_back(value);
    }
    // Same order as the fixed columns in the statement below; the two unread marks are literals
    // there.
    params.insert(params.end(), {application_status::kPending, now_text(), request_text(fields["msg"]), desname,
                                 request_text(fields["applyfrom"])});
    return db.exec(std::string("INSERT INTO ") + kind.table + " (" + columns +
                       ", status, createdate, applymsg, desname, applyfrom, answerunread, applyunread) VALUES (" +
                       marks + ", ?, ?, ?, ?, ?, 1, 0)",
                   params);
}

DbResult mark_answered(Database& db, const ApplicationTable& kind, int64_t applicant, int64_t target, int64_t status,
                       const std::string& text, bool pending_only) {
    std::string sql = std::string("UPDATE ") + kind.table +
                      " SET status = ?, answermsg = ?, editdate = ?, applyunread = 1 WHERE vyid = ? AND " +
                      kind.target + " = ?";
    std::vector<Value> params{status, text, now_text(), applicant, target};
    if (pending_only) {
        sql += " AND status = ?";
        params.push_back(application_status::kPending);
    }
    return db.exec(sql, params);
}

NewestRows newest_applications(Database& db, const Settings& settings, const ApplicationTable& kind,
                               const std::string& where, std::vector<Value> params) {
    // Shared by both statements, so the total counts exactly what the list selects from.
    std::string selected = std::string(" FROM ") + kind.table + " WHERE " + where;
    NewestRows found;
    found.total = numint(db.rowsa("SELECT COUNT(*) AS n" + selected, params).front()["n"]);
    // Added only after the count, which has no placeholder for it.
    params.push_back(max_list_rows(settings));
    // `id` settles the order of rows with the same `createdate`.
    found.rows = db.rowsa("SELECT *" + selected + " ORDER BY createdate DESC, id DESC LIMIT ?", params);
    return found;
}

void add_application_columns(Value& entry, const Value& row) {
    for (const char* column : {"createdate", "applymsg", "answermsg", "desname", "applyfrom"})
        entry.set(column, row[column]);
    entry.set("status", numint(row["status"]));
}

std::vector<DayGroup> group_by_day(const std::vector<Value>& rows, const char* date_column) {
    std::vector<DayGroup> days;
    for (const Value& row : rows) {
        std::string cdate = row[date_column].as_text().substr(0, 10);
        // Compares with the last group only, so unsorted rows would open the same day twice.
        if (days.empty() || days.back().cdate != cdate) days.push_back({cdate, {}});
        days.back().rows.push_back(row);
    }
    return days;
}

}  // namespace vy
