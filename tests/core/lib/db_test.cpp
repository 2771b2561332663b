/*
 * Checks the database pool and its statement calls against real databases, then how its options
 * are read from settings. The DbStatements tests run once for each label that
 * test_database_labels() gives, and branch on mysql() where the dialects differ. They share a
 * people table made in SetUp, and their counts assume it starts empty. A statement called without
 * a HeldConnection takes one from the pool for itself, while one given &held stays on that
 * connection, which the transaction tests depend on. The pool is watched from outside, through its
 * idle and open counts, the printed text and the server's connection ids.
 */
#include "core/lib/db.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "support/test_databases.h"

namespace vy {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The unique key on vyid is what the duplicate-key and createIfNotExist tests run into. Inserts
// here name only some of the columns, so the others have to accept being left out.
const TableSpec kPeople{"people",
                        {{"id", ColumnType::Id},
                         {"vyid", ColumnType::Integer},
                         {"name", ColumnType::Text, 64},
                         {"note", ColumnType::LongText},
                         {"score", ColumnType::Real}},
                        {{{"vyid"}, true}}};

class DbStatements : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), {kPeople});
    }

    // An ASSERT in a helper returns from the helper only: after a failed insert the calling test
    // is marked failed but runs on.
    void add_person(int64_t vyid, const std::string& name) {
        DbResult r = db().exec("INSERT INTO people (vyid, name) VALUES (?, ?)", {vyid, name});
        ASSERT_TRUE(r.ok) << r.error;
    }

    // With held set, the count runs on that connection and so sees its uncommitted rows; without
    // it, only committed ones. numint is needed because a number can arrive as text.
    int64_t count_people(HeldConnection* held = nullptr) {
        return numint(db().first("SELECT COUNT(*) AS n FROM people", {}, held).row["n"]);
    }

    // A database of its own on the same data, with other pool settings.
    std::unique_ptr<Database> other_pool(size_t max_connections, std::chrono::milliseconds take_timeout) {
        // Works on a copy, so the pool behind db() keeps its own settings.
        DatabaseOptions options = test_db_.options;
        options.max_connections = max_connections;
        options.take_timeout = take_timeout;
        return std::make_unique<Database>(options);
    }
};

TEST_P(DbStatements, SelectFindingNothing) {
    // Finding no row is a success: ok is true and the error empty, and only the absent row tells
    // the caller.
    DbFirst first = db().first("SELECT vyid, name FROM people WHERE vyid = ?", {1});
    EXPECT_TRUE(first.ok);
    EXPECT_TRUE(first.row.is_absent());
    EXPECT_TRUE(first.error.empty());
    EXPECT_TRUE(db().rowsa("SELECT vyid FROM people").empty());

    DbResult result = db().exec("SELECT vyid, name FROM people");
    ASSERT_TRUE(result.ok);
    // has_rows says that the statement has a result set, not that rows were found. The column
    // names are there even with zero rows.
    EXPECT_TRUE(result.has_rows);
    EXPECT_EQ(result.columns, (std::vector<std::string>{"vyid", "name"}));
    EXPECT_TRUE(result.rows.empty());
}

TEST_P(DbStatements, CountsRowsMatched) {
    DbResult first_insert = db().exec("INSERT INTO people (vyid, name) VALUES (?, ?)", {1, "a"});
    DbResult second_insert = db().exec("INSERT INTO people (vyid, name) VALUES (?, ?)", {2, "b"});
    ASSERT_TRUE(first_insert.ok && second_insert.ok);
    EXPECT_EQ(first_insert.count, 1);
    EXPECT_FALSE(first_insert.has_rows);
    EXPECT_GT(first_insert.last_insert_id, 0);
    // Only the step between the two ids is checked, so the test doesn't depend on where the
    // numbering starts.
    EXPECT_EQ(second_insert.last_insert_id, first_insert.last_insert_id + 1);

    struct Case {
        const char* name;
        const char* sql;
        std::vector<Value> params;
        // Rows the WHERE clause matched, whether or not their values changed. After the inserts
        // the table holds (1, a) and (2, b): setting name to "a" on both counts 2, though the
        // first row already had it.
        int64_t count;
    };
    // In order: each case sees the rows the cases before it left.
    const std::vector<Case> cases = {
        {"right after an insert, no row selected", "UPDATE people SET name = ? WHERE vyid = ?", {"x", 99}, 0},
        {"the values the row already holds", "UPDATE people SET name = ? WHERE vyid = ?", {"a", 1}, 1},
        {"two rows, one already equal", "UPDATE people SET name = ? WHERE vyid IN (1, 2)", {"a"}, 2},
        {"a table created", "CREATE TABLE extra (x INTEGER)", {}, 0},
        {"delete", "DELETE FROM people WHERE vyid = ?", {2}, 1},
    };
    // CREATE TABLE follows an update that counted 2 and must still report 0, because SQLite's own
    // change counter keeps the number of the last insert, update or delete. last_insert_id must
    // likewise not carry over from the inserts above.
    for (const Case& c : cases) {
        DbResult r = db().exec(c.sql, c.params);
        ASSERT_TRUE(r.ok) << c.name << ": " << r.error;
        EXPECT_FALSE(r.has_rows) << c.name;
        EXPECT_EQ(r.count, c.count) << c.name;
        EXPECT_EQ(r.last_insert_id, 0) << c.name;
    }
}

TEST_P(DbStatements, FailedStatementReportsAndReturnsItsConnection) {
    add_person(1, "a");
    struct Case {
        const char* name;
        const char* sql;
        std::vector<Value> params;
    };
    // The bound texts all start with "secret-" so that one search of the printed text can find a
    // leaked value. The cases fail at different stages: parsing, running, or binding the values.
    const std::vector<Case> cases = {
        {"syntax error", "SELEC name FROM people WHERE vyid = ?", {"secret-1"}},
        {"unknown table", "SELECT name FROM nowhere WHERE vyid = ?", {"secret-2"}},
        {"duplicate unique key", "INSERT INTO people (vyid, name) VALUES (?, ?)", {1, "secret-3"}},
        {"record bound", "SELECT name FROM people WHERE vyid = ?", {Value::of({{"secret", "secret-4"}})}},
        {"too few values", "SELECT name FROM people WHERE vyid = ? AND name = ?", {1}},
        {"too many values", "SELECT name FROM people WHERE vyid = ?", {1, "secret-5"}},
        {"two statements", "SELECT 1; SELECT 2", {}},
    };
    for (const Case& c : cases) {
        CaptureStdout();
        DbResult r = db().exec(c.sql, c.params);
        std::string printed = GetCapturedStdout();
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_FALSE(r.error.empty()) << c.name;
        // The whole printed text is compared, including the \r\n after the SQL. The SQL appears
        // with its question marks, not with the values bound to them.
        EXPECT_EQ(printed, "status:\tfalse\tresult:\t" + r.error + "\ncann't execute sql:" + c.sql +
                               "\r\ntry reconnect database\n")
            << c.name;
        EXPECT_EQ(printed.find("secret-"), std::string::npos) << c.name;
        // Equal counts mean that no connection is still taken. One lost per failure would in time
        // exhaust the pool.
        EXPECT_EQ(db().idle_connections(), db().open_connections()) << c.name;
    }

    // The statement that failed for its values runs again with good ones.
    DbFirst again = db().first("SELECT name FROM people WHERE vyid = ?", {1});
    EXPECT_TRUE(again.ok) << again.error;
    EXPECT_EQ(again.row["name"], Value("a"));

    CaptureStdout();
    // first() hands a failure back in its result, while rowsa() and rows() return bare rows and
    // have to throw. One capture spans all three calls to keep their printed errors out of the
    // test output.
    DbFirst failed = db().first("SELEC 1");
    EXPECT_THROW(db().rowsa("SELEC 1"), std::runtime_error);
    EXPECT_THROW(db().rows("SELEC 1"), std::runtime_error);
    GetCapturedStdout();
    EXPECT_FALSE(failed.ok);
    EXPECT_TRUE(failed.row.is_absent());
    EXPECT_FALSE(failed.error.empty());
}

TEST_P(DbStatements, ReadOnlyRunsOnlyReads) {
    add_person(1, "kept");
    DbResult read = db().exec_read_only("SELECT name FROM people WHERE vyid = ?", {1});
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.record(0)["name"], Value("kept"));

    // DELETE with RETURNING yields rows like a SELECT, so having a result set is not enough to
    // count as a read. BEGIN changes no data but would open a transaction on a pooled connection.
    const std::vector<std::string> writes = {
        "DELETE FROM people",
        "UPDATE people SET name = 'changed'",
        "DELETE FROM people RETURNING vyid",
        "CREATE TABLE made (x INTEGER)",
        "BEGIN",
    };
    for (const std::string& sql : writes) {
        CaptureStdout();
        DbResult r = db().exec_read_only(sql);
        GetCapturedStdout();
        EXPECT_FALSE(r.ok) << sql;
    }
    // A refusal alone doesn't show that nothing ran, so the effects are checked too: the row keeps
    // its name, and selecting from made fails because the table was not created.
    EXPECT_EQ(db().first("SELECT name FROM people").row["name"], Value("kept"));
    CaptureStdout();
    EXPECT_FALSE(db().exec("SELECT x FROM made").ok);
    GetCapturedStdout();
    EXPECT_EQ(db().idle_connections(), db().open_connections());
}

TEST_P(DbStatements, PoolOfOneServesStatementsInsideARowLoop) {
    // If rowsa() kept its connection during the loop, the inner first() would wait these ten
    // seconds and then throw.
    auto single = other_pool(1, std::chrono::milliseconds(10000));
    for (int vyid : {1, 2, 3}) add_person(vyid, "p" + std::to_string(vyid));
    std::vector<std::string> names;
    // rowsa() returns a finished vector, which the loop keeps alive, so the only connection is
    // back in the pool before the first pass through the body.
    for (const Value& row : single->rowsa("SELECT vyid FROM people ORDER BY vyid")) {
        DbFirst person = single->first("SELECT name FROM people WHERE vyid = ?", {row["vyid"]});
        ASSERT_TRUE(person.ok) << person.error;
        names.push_back(person.row["name"].as_text());
        DbResult update = single->exec("UPDATE people SET score = ? WHERE vyid = ?", {1.5, row["vyid"]});
        EXPECT_EQ(update.count, 1);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"p1", "p2", "p3"}));
    EXPECT_EQ(single->open_connections(), 1u);
}

TEST_P(DbStatements, ValuesArriveAsTheDriverGivesThem) {
    ASSERT_TRUE(db().exec("INSERT INTO people (vyid, name, note, score) VALUES (?, ?, ?, ?)",
                          {4000001, "n", Value(), 2.5})
                    .ok);
    DbFirst first = db().first("SELECT vyid, name, note, score FROM people");
    ASSERT_TRUE(first.ok) << first.error;
    // A NULL column counts as not there: has() is false for it, though the SELECT names the
    // column.
    EXPECT_FALSE(first.row.has("note"));
    EXPECT_EQ(first.row["name"], Value("n"));
    // The MySQL side delivers numbers as text and SQLite delivers them typed, so tests meant for
    // both go through numint or numresult.
    if (mysql()) {
        EXPECT_EQ(first.row["vyid"], Value("4000001"));
        EXPECT_EQ(first.row["score"], Value("2.5"));
    } else {
        EXPECT_EQ(first.row["vyid"], Value(4000001));
        EXPECT_EQ(first.row["score"], Value(2.5));
    }
    std::vector<Value> rows = db().rows("SELECT name, vyid, note FROM people");
    ASSERT_EQ(rows.size(), 1u);
    // rows() keys the columns by position, counting from 1 in the order of the SELECT: 1 is name,
    // 2 is vyid, and 3 is note, missing here because it is NULL.
    EXPECT_EQ(rows[0][1], Value("n"));
    EXPECT_EQ(numint(rows[0][2]), 4000001);
    EXPECT_FALSE(rows[0].has(3));
}

TEST_P(DbStatements, BoundValuesRoundTrip) {
    // The text with the nul byte is built with its length, 10, since a plain literal would end
    // after "nul". The last one is 100004 bytes: 100000 letters and a four-byte emoji.
    const std::vector<std::string> texts = {
        "it's \"quoted\" \\ back",
        "汉字 ünïcödé",
        "emoji 😀🎉 four bytes",
        "",
        "'; DROP TABLE people; --",
        std::string("nul\0inside", 10),
        std::string(100000, 'x') + "😀",
    };
    for (size_t i = 0; i < texts.size(); ++i) {
        // The index doubles as vyid, which keeps the unique key satisfied and lets each text be
        // read back by its own row.
        ASSERT_TRUE(db().exec("INSERT INTO people (vyid, note) VALUES (?, ?)", {int64_t(i), texts[i]}).ok);
        DbFirst back = db().first("SELECT note FROM people WHERE vyid = ?", {int64_t(i)});
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.row["note"], Value(texts[i])) << "text " << i;
    }

    struct NumberCase {
        Value vyid, score;
        int64_t vyid_back;
        double score_back;
    };
    // Booleans are stored as 1 and 0. INT64_MIN + 1 would lose its last digits if it passed
    // through a double on the way.
    const std::vector<NumberCase> numbers = {
        {true, 0.25, 1, 0.25}, {false, -2.5, 0, -2.5}, {INT64_MIN + 1, 1e300, INT64_MIN + 1, 1e300}};
    for (const NumberCase& n : numbers) {
        // Emptied on each pass because the SELECT below has no WHERE and must find just the row
        // inserted here.
        ASSERT_TRUE(db().exec("DELETE FROM people").ok);
        ASSERT_TRUE(db().exec("INSERT INTO people (vyid, score) VALUES (?, ?)", {n.vyid, n.score}).ok);
        DbFirst back = db().first("SELECT vyid, score FROM people");
        EXPECT_EQ(numint(back.row["vyid"]), n.vyid_back);
        EXPECT_DOUBLE_EQ(numresult(back.row["score"]).as_float(), n.score_back);
    }
}

TEST_P(DbStatements, FreeConReturnsARecordOnce) {
    HeldConnection held = db().GetCon();
    ASSERT_TRUE(held.held());
    EXPECT_FALSE(held.name().empty());
    EXPECT_EQ(db().idle_connections(), 0u);
    EXPECT_TRUE(db().FreeCon(held));
    // Giving back clears the handle, so a second call finds nothing to return and says false.
    // Listing the connection twice would let two takers share it.
    EXPECT_FALSE(db().FreeCon(held));
    EXPECT_FALSE(held.held());
    EXPECT_EQ(db().idle_connections(), 1u);
    EXPECT_EQ(db().open_connections(), 1u);

    HeldConnection never_taken;
    EXPECT_FALSE(db().FreeCon(never_taken));
    {
        // No FreeCon here: leaving the scope must return the connection by itself.
        HeldConnection scoped = db().GetCon();
        EXPECT_EQ(db().idle_connections(), 0u);
    }
    EXPECT_EQ(db().idle_connections(), 1u);
}

TEST_P(DbStatements, ReturnedConnectionKeepsNoTransaction) {
    HeldConnection held = db().GetCon();
    // With autocommit off, MySQL opens a transaction at the next statement without a BEGIN.
    // Returning the connection then has to undo the session setting as well as the open work.
    ASSERT_TRUE(db().exec(mysql() ? "SET autocommit = 0" : "BEGIN", {}, &held).ok);
    ASSERT_TRUE(db().exec("INSERT INTO people (vyid, name) VALUES (?, ?)", {1, "uncommitted"}, &held).ok);
    EXPECT_EQ(count_people(&held), 1);
    // Nothing was committed, so giving the connection back must discard the insert.
    EXPECT_TRUE(db().FreeCon(held));

    // The first take gets the returned connection back; its statements commit at once.
    HeldConnection reused = db().GetCon();
    // Taken while reused is still held, so it is a second connection and sees only what was
    // committed: 0 rows at first, then 1 after the insert on reused.
    HeldConnection other = db().GetCon();
    EXPECT_EQ(count_people(&other), 0);
    ASSERT_TRUE(db().exec("INSERT INTO people (vyid, name) VALUES (?, ?)", {2, "autocommitted"}, &reused).ok);
    EXPECT_EQ(count_people(&other), 1);
}

TEST_P(DbStatements, ExhaustedPoolTimesOut) {
    auto small = other_pool(1, std::chrono::milliseconds(50));
    HeldConnection held = small->GetCon();
    std::string error;
    std::thread other([&] {
        // The exception has to be caught within the thread, since one that escapes a std::thread
        // ends the program. join() below orders the write to error before the read.
        try {
            small->exec("SELECT 1");
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
    });
    other.join();
    EXPECT_EQ(error, "no database connection free within 50 ms");
    EXPECT_TRUE(small->FreeCon(held));
    // A take that timed out must leave the pool usable once the held connection is back.
    EXPECT_TRUE(small->exec("SELECT 1").ok);
}

TEST_P(DbStatements, UnreachableDatabaseRaises) {
    DatabaseOptions options = test_db_.options;
    if (mysql()) {
        options.password = "wrong-secret-password";
    } else {
        // SQLite can create a missing file but not a missing directory, so opening this path
        // fails.
        options.path = (std::filesystem::path(options.path).parent_path() / "missing" / "x.sqlite3").string();
    }
    // Built outside the try block: the constructor must not raise, as the connection is opened by
    // the first statement.
    Database unreachable(options);
    try {
        unreachable.exec("SELECT 1");
        ADD_FAILURE() << "no error raised";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).find("wrong-secret-password"), std::string::npos) << e.what();
    }
    // A failed attempt must not be counted, or it would use up a place in the pool.
    EXPECT_EQ(unreachable.open_connections(), 0u);
}

TEST_P(DbStatements, DeadConnectionIsReplacedAtTake) {
    if (!mysql()) GTEST_SKIP() << "an SQLite file has no connection to lose";
    HeldConnection victim = db().GetCon();
    Value id = db().first("SELECT CONNECTION_ID() AS id", {}, &victim).row["id"];
    HeldConnection killer = db().GetCon();
    // Goes back before killer does, which puts it first in the free list for the take below. The
    // KILL is sent while it lies idle there, so the pool isn't told of the loss.
    db().FreeCon(victim);
    ASSERT_TRUE(db().exec("KILL " + std::to_string(numint(id)), {}, &killer).ok);
    db().FreeCon(killer);

    CaptureStdout();
    HeldConnection revived = db().GetCon();  // the killed one, first in the free list
    std::string printed = GetCapturedStdout();
    // Exact text, so the reconnect is announced once and nothing else is printed.
    EXPECT_EQ(printed, "重连\n");
    DbFirst now = db().first("SELECT CONNECTION_ID() AS id", {}, &revived);
    ASSERT_TRUE(now.ok) << now.error;
    EXPECT_NE(now.row["id"], id);
}

// A take sends nothing before the statement, unless the connection was idle for the check time.
TEST_P(DbStatements, OnlyAConnectionIdlePastTheCheckTimeIsPingedAtTake) {
    if (!mysql()) GTEST_SKIP() << "an SQLite file has no connection to ping";
    struct Case {
        std::chrono::milliseconds idle_check;
        int64_t pings;
    };
    // The second reading follows the first at once. With a check time of 30000 ms the connection
    // isn't idle long enough and the counter stays; with 0 ms each take pings, so it grows by 1.
    for (Case c : {Case{std::chrono::milliseconds(30000), 0}, Case{std::chrono::milliseconds(0), 1}}) {
        DatabaseOptions options = test_db_.options;
        // The counter belongs to a session, so both readings have to use the same connection.
        options.max_connections = 1;
        options.idle_check = c.idle_check;
        Database one(options);
        auto admin_commands = [&one] {
            return numint(one.first("SHOW SESSION STATUS LIKE 'Com_admin_commands'").row["Value"]);
        };
        int64_t before = admin_commands();
        EXPECT_EQ(admin_commands() - before, c.pings) << c.idle_check.count() << " ms";
    }
}

TEST_P(DbStatements, AConnectionTheServerClosedIsReplacedWithoutAPing) {
    if (!mysql()) GTEST_SKIP() << "an SQLite file has no connection to lose";
    auto one = other_pool(1, std::chrono::milliseconds(10000));
    // Relies on the pool of one: the session given the one-second limit is the session that then
    // idles for 2.5 seconds. The limit has to outlast the connection's return to the pool.
    ASSERT_TRUE(one->exec("SET SESSION wait_timeout = 1").ok);
    Value id = one->first("SELECT CONNECTION_ID() AS id").row["id"];
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // the server's idle time-out ends it

    CaptureStdout();
    DbFirst now = one->first("SELECT CONNECTION_ID() AS id");
    EXPECT_EQ(GetCapturedStdout(), "重连\n");
    ASSERT_TRUE(now.ok) << now.error;
    EXPECT_NE(now.row["id"], id);
    EXPECT_EQ(one->open_connections(), 1u);
}

// The pool's one connection killed between two statements: the second runs, on a new one.
TEST_P(DbStatements, AStatementAfterItsConnectionWasKilledRunsOnANewOne) {
    if (!mysql()) GTEST_SKIP() << "an SQLite file has no connection to lose";
    auto one = other_pool(1, std::chrono::milliseconds(10000));
    Value id = one->first("SELECT CONNECTION_ID() AS id").row["id"];
    // Sent through the fixture's own pool, so the connection in the other pool dies without that
    // pool having done anything.
    ASSERT_TRUE(db().exec("KILL " + std::to_string(numint(id))).ok);

    CaptureStdout();
    DbResult added = one->exec("INSERT INTO people (vyid, name) VALUES (?, ?)", {1, "after"});
    GetCapturedStdout();
    ASSERT_TRUE(added.ok) << added.error;
    // Exactly one row: the insert was carried over to the new connection and was not applied
    // twice.
    EXPECT_EQ(count_people(), 1);
    EXPECT_NE(one->first("SELECT CONNECTION_ID() AS id").row["id"], id);
    EXPECT_EQ(one->open_connections(), 1u);
}

// Inside a transaction a lost connection is an error: nothing runs again, nothing is kept.
TEST_P(DbStatements, AStatementOfATransactionWhoseConnectionWasKilledFails) {
    if (!mysql()) GTEST_SKIP() << "an SQLite file has no connection to lose";
    HeldConnection victim = db().GetCon();
    Value id = db().first("SELECT CONNECTION_ID() AS id", {}, &victim).row["id"];
    ASSERT_TRUE(db().exec("START TRANSACTION", {}, &victim).ok);
    ASSERT_TRUE(db().exec("INSERT INTO people (vyid, name) VALUES (?, ?)", {1, "before"}, &victim).ok);
    // Takes a second connection from the pool, as the victim is still held with its transaction
    // open.
    ASSERT_TRUE(db().exec("KILL " + std::to_string(numint(id))).ok);

    CaptureStdout();
    // Running this on a fresh connection would store "after" without "before", splitting the
    // transaction.
    DbResult second = db().exec("INSERT INTO people (vyid, name) VALUES (?, ?)", {2, "after"}, &victim);
    // COMMIT has to fail as well: on a new connection it would succeed with nothing to commit, and
    // the caller would believe the rows were stored.
    DbResult commit = db().exec("COMMIT", {}, &victim);
    GetCapturedStdout();
    EXPECT_FALSE(second.ok);
    EXPECT_FALSE(commit.ok);
    db().FreeCon(victim);
    // The server rolled "before" back when the connection ended, and "after" did not run.
    EXPECT_EQ(count_people(), 0);
}

TEST_P(DbStatements, EscapedTextsStayLiterals) {
    for (const std::string text : {"it's", "back\\slash 'q' \"d\"", "汉字😀"}) {
        // The text is pasted into the SQL here instead of bound. In a MySQL literal a backslash is
        // an escape character by default, in SQLite a plain one, so the right escaping depends on
        // the dialect.
        DbFirst back = db().first("SELECT '" + db().escape(text) + "' AS v");
        ASSERT_TRUE(back.ok) << back.error;
        EXPECT_EQ(back.row["v"], Value(text));
    }

    // Builds equality tests joined by "or", not LIKE patterns. The list is split at commas unless
    // another separator is given, and empty pieces are dropped, so "a;;b" gives two names.
    EXPECT_EQ(db().stringToLike("a,b", "name"), " (name='a' or name='b') ");
    EXPECT_EQ(db().stringToLike("a;;b", "name", ";"), " (name='a' or name='b') ");
    EXPECT_EQ(db().stringToLike("", "name"), " () ");

    add_person(1, "o'k");
    add_person(2, "b");
    add_person(3, "c");
    // The spaces around the returned condition let it be joined directly to WHERE and ORDER BY.
    // The quote in o'k must be escaped on the way; zz matches nobody, leaving vyid 1 and 2.
    std::vector<Value> found =
        db().rowsa("SELECT vyid FROM people WHERE" + db().stringToLike("o'k,b,zz", "name") + "ORDER BY vyid");
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(numint(found[1]["vyid"]), 2);
}

TEST_P(DbStatements, CreateIfNotExistInsertsThenUpdates) {
    for (const char* name : {"first", "second"}) {
        // The second pass collides with the first on vyid 7, so the update clause runs.
        // VALUES(name), the name the insert tried to store, is MySQL syntax, but the call must
        // accept it on both databases.
        DbResult r = db().createIfNotExist("people", "vyid, name", "?, ?", "name = VALUES(name)", {7, name});
        ASSERT_TRUE(r.ok) << r.error;
    }
    std::vector<Value> rows = db().rowsa("SELECT name FROM people");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], Value("second"));
}

INSTANTIATE_TEST_SUITE_P(Db, DbStatements, testing::ValuesIn(test_database_labels()), test_database_name);

TEST(DbOptions, ReadFromTheDatabaseSettings) {
    struct Case {
        const char* name;
        Value section;
        DatabaseOptions expected;
    };
    auto sqlite = [](std::string path) {
        DatabaseOptions o;
        o.dialect = Dialect::Sqlite;
        o.path = std::move(path);
        o.max_connections = 8;
        return o;
    };
    DatabaseOptions mysql_options;
    mysql_options.server = "db.local";
    mysql_options.port = 3307;
    mysql_options.database = "kelvane";
    mysql_options.user = "u";
    mysql_options.password = "p";
    mysql_options.max_connections = 8;
    // A relative path is joined to the settings' directory, so data/x.db becomes
    // /srv/node/data/x.db, while an absolute one is kept. A type of "anything" ends up as SQLite,
    // with vydb.sqlite3 in that directory when no path is given. The text port "3307" becomes a
    // number.
    const std::vector<Case> cases = {
        {"relative path", Value::of({{"type", "sqlite3"}, {"conn", Value::of({{"path", "data/x.db"}})}}),
         sqlite("/srv/node/data/x.db")},
        {"absolute path", Value::of({{"type", "sqlite3"}, {"conn", Value::of({{"path", "/var/x.db"}})}}),
         sqlite("/var/x.db")},
        {"no path", Value::of({{"type", "anything"}}), sqlite("/srv/node/vydb.sqlite3")},
        {"mysql with a text port", Value::of({{"type", "mysql"}, {"conn", Value::of({{"database", "kelvane"},
                                                                                      {"user", "u"},
                                                                                      {"password", "p"},
                                                                                      {"server", "db.local"},
                                                                                      {"port", "3307"}})}}),
         mysql_options},
    };
    for (const Case& c : cases) {
        Settings settings{Value::of({{"database", c.section}}), "/srv/node"};
        DatabaseOptions got = database_options(settings, 8);
        EXPECT_EQ(got.dialect, c.expected.dialect) << c.name;
        EXPECT_EQ(got.max_connections, 8u) << c.name;
        // Only the fields of the dialect in use are compared; the rest have no bearing on the
        // connection.
        if (got.dialect == Dialect::Sqlite) {
            EXPECT_EQ(got.path, c.expected.path) << c.name;
        } else {
            EXPECT_EQ(got.server, c.expected.server) << c.name;
            EXPECT_EQ(got.port, c.expected.port) << c.name;
            EXPECT_EQ(got.database, c.expected.database) << c.name;
            EXPECT_EQ(got.user, c.expected.user) << c.name;
            EXPECT_EQ(got.password, c.expected.password) << c.name;
        }
    }
}

TEST(DbTestDatabases, MariadbIsGivenInCi) {
    if (!std::getenv("CI")) GTEST_SKIP() << "outside CI the MariaDB tests run only when a server is named";
    EXPECT_NE(std::getenv("VYNODE_TEST_MYSQL_HOST"), nullptr)
        << "CI must start the test MariaDB server (scripts/mariadb.sh) and name it";
    // Without the MariaDB label its tests would drop out silently and the run would still pass.
    EXPECT_EQ(test_database_labels(), (std::vector<std::string>{"sqlite", "mariadb"}));
}

TEST(DbTestDatabases, SiteFileSectionNamesTheDatabase) {
    for (const TestDatabase& db : test_databases()) {
        std::string toml = toml_database_section(db);
        Parsed parsed = read_settings_toml(toml);
        ASSERT_TRUE(parsed.ok()) << parsed.error << "\n" << toml;
        EXPECT_EQ(parsed.value["database"], db.settings_section) << db.label;
        // The directory differs on purpose: a relative path would be resolved below /elsewhere, so
        // the SQLite path matches only if the section holds an absolute one.
        Settings settings{parsed.value, "/elsewhere"};
        DatabaseOptions options = database_options(settings, 1);
        EXPECT_EQ(options.dialect, db.options.dialect) << db.label;
        if (options.dialect == Dialect::Sqlite) {
            EXPECT_EQ(options.path, db.options.path);
        } else {
            EXPECT_EQ(options.database, db.options.database);
            EXPECT_EQ(options.password, db.options.password);
        }
    }
}

}  // namespace
}  // namespace vy
