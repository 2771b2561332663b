// A trigger that makes the database refuse an insert into `table` whose `column` holds `value`:
// how tests make a statement fail in the middle of an operation, on either database.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/lib/db.h"

namespace vy::test {

// `value` is the test's own text, written into the trigger as a literal (a trigger takes no
// parameters).
inline void refuse_inserts(Database& db, const std::string& table, const std::string& column, const std::string& value) {
    const std::string name = "refuse_" + table;
    std::string literal = "'";
    for (char c : value) literal += c == '\'' ? std::string("''") : std::string(1, c);
    literal += "'";
    const std::string sql =
        db.is_mysql() ? "CREATE TRIGGER " + name + " BEFORE INSERT ON " + table + " FOR EACH ROW BEGIN IF NEW." +
                            column + " = " + literal + " THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF; END"
                      : "CREATE TRIGGER " + name + " BEFORE INSERT ON " + table + " WHEN NEW." + column +
                            " = " + literal + " BEGIN SELECT RAISE(ABORT, 'refused'); END";
    DbResult made = db.exec(sql);
    ASSERT_TRUE(made.ok) << made.error;
}

}  // namespace vy::test
