#include "core/lib/counter.h"

#include "core/lib/helpers.h"

namespace vy {

namespace {

// The counter raised in one statement that also returns the raised value.
int64_t raise_counter_returning(Database& db, std::string_view name) {
    DbResult raised = db.exec(
        "UPDATE sys_parameter SET paramvalue = CAST(CAST(paramvalue AS INTEGER) + 1 AS TEXT) "
        "WHERE paramname = ? RETURNING paramvalue",
        {Value(name)});
    if (!raised.ok || raised.rows.empty()) return 0;
    return numint(raised.rows.front().front());
}

// LAST_INSERT_ID(expr) remembers the raised value for this connection only, so the read-back
// on the same held connection sees exactly the value this raise stored.
int64_t raise_counter_last_insert_id(Database& db, std::string_view name) {
    HeldConnection held = db.GetCon();
    DbResult raised = db.exec(
        "UPDATE sys_parameter SET paramvalue = LAST_INSERT_ID(CAST(paramvalue AS SIGNED) + 1) "
        "WHERE paramname = ?",
        {Value(name)}, &held);
    if (!raised.ok || raised.count == 0) return 0;
    DbResult read = db.exec("SELECT LAST_INSERT_ID()", {}, &held);
    if (!read.ok || read.rows.empty()) return 0;
    return numint(read.rows.front().front());
}

}  // namespace

int64_t raise_counter(Database& db, std::string_view name) {
    return db.is_mysql() ? raise_counter_last_insert_id(db, name) : raise_counter_returning(db, name);
}

}  // namespace vy
