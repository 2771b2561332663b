/*
 * Feeds a table of SQL texts to read_statement_refusal once per dialect and compares whether the
 * returned refusal is empty with what the row expects. A single SELECT, bare, in parentheses or
 * after WITH, is accepted, while writes, settings, transaction words, second statements and
 * unbalanced parentheses are refused for both dialects. The rows where the two flags differ hold
 * constructs that the dialects read differently or that only one of them refuses.
 */
#include "core/lib/sql_text.h"

#include <gtest/gtest.h>

namespace vy {
namespace {

TEST(ReadStatement, OnlyOnePlainSelectMayRun) {
    struct Case {
        const char* sql;
        bool sqlite_runs;
        bool mysql_runs;
    } cases[] = {
        {"SELECT 1", true, true},
        {"  select a FROM t WHERE b = 'x;y' -- ; DELETE\n", true, true},
        {"(SELECT 1) UNION (SELECT 2);", true, true},
        {"WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT n FROM c", true, true},
        {"WITH a AS (SELECT 1), b AS (SELECT 2) SELECT * FROM a, b", true, true},
        {"SELECT replace(a, 'x', 'y'), [odd;name] FROM t", true, false},
        {"SELECT 'it''s' AS a, \"q\" AS b, `c` FROM t", true, true},
        {"", false, false},
        {"PRAGMA query_only = 1", false, false},
        {"pragma locking_mode = EXCLUSIVE", false, false},
        {"ATTACH 'x.db' AS x", false, false},
        {"BEGIN", false, false},
        {"COMMIT", false, false},
        {"VALUES (1)", false, false},
        {"WITH t AS (SELECT 1) DELETE FROM x", false, false},
        {"WITH t AS (SELECT 1) INSERT INTO x SELECT * FROM t", false, false},
        {"SELECT 1; SELECT 2", false, false},
        {"SELECT (1", false, false},
        {"SELECT 1)", false, false},
        {"SELECT a FROM t INTO OUTFILE '/tmp/x'", true, false},
        {"SELECT a INTO @v FROM t", true, false},
        {"SELECT @v := a FROM t", true, false},
        {"SELECT GET_LOCK('l', 1)", true, false},
        {"SELECT release_lock ('l')", true, false},
        {"SELECT NEXTVAL(s)", true, false},
        {"SELECT NEXT VALUE FOR s", true, false},
        {"SELECT a FROM t FOR UPDATE", true, false},
        {"SELECT a FROM t FOR SHARE", true, false},
        {"SELECT a FROM t LOCK IN SHARE MODE", true, false},
        {"SELECT 1 /*!50000 INTO OUTFILE '/tmp/x' */", true, false},
        {"SELECT 1 /*M! INTO @v */", true, false},
        {"SELECT 1 # comment", true, false},  // SQLite refuses the "#" when preparing
        {"SELECT 1 --1", true, false},
        {"SELECT 'a\\' , GET_LOCK('l', 1) -- '", true, false},
        {"SELECT a FROM t WHERE b = 'GET_LOCK(' AND c = 'into'", true, true},
    };
    for (const auto& c : cases) {
        // An empty refusal means the statement may run; the second argument picks the MySQL rules.
        EXPECT_EQ(read_statement_refusal(c.sql, false).empty(), c.sqlite_runs) << "sqlite: " << c.sql;
        EXPECT_EQ(read_statement_refusal(c.sql, true).empty(), c.mysql_runs) << "mysql: " << c.sql;
    }
}

}  // namespace
}  // namespace vy
