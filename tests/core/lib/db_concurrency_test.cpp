#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "support/test_databases.h"

namespace vy {
namespace {

class DbConcurrency : public DatabaseTest {};

TEST_P(DbConcurrency, InsertsFromManyThreadsAllLand) {
    constexpr int kThreads = 16, kInsertsEach = 50;
    ensure_tables(db(), {{"events", {{"id", ColumnType::Id}, {"worker", ColumnType::Integer}, {"n", ColumnType::Integer}}}});
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w)
        workers.emplace_back([&, w] {
            for (int n = 0; n < kInsertsEach; ++n)
                if (!db().exec("INSERT INTO events (worker, n) VALUES (?, ?)", {w, n}).ok) ++failures;
        });
    for (auto& worker : workers) worker.join();

    EXPECT_EQ(failures.load(), 0);
    DbFirst total = db().first("SELECT COUNT(*) AS total, COUNT(DISTINCT worker) AS workers FROM events");
    EXPECT_EQ(numint(total.row["total"]), kThreads * kInsertsEach);
    EXPECT_EQ(numint(total.row["workers"]), kThreads);
    EXPECT_LE(db().open_connections(), test_db_.options.max_connections);
    EXPECT_EQ(db().idle_connections(), db().open_connections());
}

// Every fifth transaction repeats a key in its second insert: it must leave nothing behind,
// while the transactions that share a commit with it keep both rows.
TEST_P(DbConcurrency, ConcurrentTransactionsCommitOrFailAlone) {
    constexpr int kThreads = 16, kTransactionsEach = 20;
    ensure_tables(db(), {{"pairs", {column::text("k", 64), column::number("worker")}, {{{"k"}, true}}}});
    ASSERT_TRUE(db().exec("INSERT INTO pairs (k, worker) VALUES ('taken', 0)").ok);
    std::atomic<int> committed{0}, refused{0}, wrong{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w)
        workers.emplace_back([&, w] {
            for (int t = 0; t < kTransactionsEach; ++t) {
                std::string first = std::to_string(w) + "-" + std::to_string(t);
                std::string second = t % 5 == 4 ? "taken" : first + "-b";
                TransactionResult outcome = db().transaction({{"INSERT INTO pairs (k, worker) VALUES (?, ?)", {first, w}},
                                                              {"INSERT INTO pairs (k, worker) VALUES (?, ?)", {second, w}}});
                bool should_fail = second == "taken";
                if (outcome.committed == should_fail) ++wrong;
                if (should_fail && outcome.failed_step != std::optional<size_t>(1)) ++wrong;
                if (!should_fail && outcome.results.size() != 2) ++wrong;
                ++(outcome.committed ? committed : refused);
            }
        });
    for (auto& worker : workers) worker.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(refused.load(), kThreads * kTransactionsEach / 5);
    DbFirst total = db().first("SELECT COUNT(*) AS total FROM pairs");
    EXPECT_EQ(numint(total.row["total"]), 1 + 2 * committed.load());
    DbFirst orphans = db().first("SELECT COUNT(*) AS total FROM pairs WHERE k LIKE '%-4' OR k LIKE '%-9' "
                                 "OR k LIKE '%-14' OR k LIKE '%-19'");
    EXPECT_EQ(numint(orphans.row["total"]), 0) << "a refused transaction kept its first row";
}

// A commit takes queued transactions up to a bound of bound values; one larger than the bound
// still runs, whole, while smaller ones keep committing beside it.
TEST_P(DbConcurrency, TransactionLargerThanACommitRunsBesideOthers) {
    constexpr size_t kRowsPerInsert = 20000, kInserts = 4;
    constexpr int kThreads = 4, kSmallEach = 50;
    ensure_tables(db(), {{"bulk", {column::number("n"), column::number("worker")}}});
    std::string sql = "INSERT INTO bulk (n, worker) VALUES (?, -1)";
    for (size_t i = 1; i < kRowsPerInsert; ++i) sql += ", (?, -1)";
    std::vector<Statement> large;
    for (size_t insert = 0; insert < kInserts; ++insert) {
        Statement statement{sql, {}};
        for (size_t i = 0; i < kRowsPerInsert; ++i) statement.params.emplace_back(int64_t(insert * kRowsPerInsert + i));
        large.push_back(std::move(statement));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kThreads; ++w)
        workers.emplace_back([&, w] {
            for (int n = 0; n < kSmallEach; ++n)
                if (!db().transaction({{"INSERT INTO bulk (n, worker) VALUES (?, ?)", {n, w}}}).committed) ++failures;
        });
    TransactionResult outcome = db().transaction(large);
    for (auto& worker : workers) worker.join();

    EXPECT_TRUE(outcome.committed) << outcome.error;
    EXPECT_EQ(outcome.results.size(), kInserts);
    EXPECT_EQ(failures.load(), 0);
    DbFirst large_rows = db().first("SELECT COUNT(*) AS n FROM bulk WHERE worker = -1");
    EXPECT_EQ(numint(large_rows.row["n"]), int64_t(kRowsPerInsert * kInserts));
    DbFirst small_rows = db().first("SELECT COUNT(*) AS n FROM bulk WHERE worker >= 0");
    EXPECT_EQ(numint(small_rows.row["n"]), kThreads * kSmallEach);
}

// A failure that takes the whole transaction back (here RAISE(ROLLBACK), in life a full disk)
// takes the other transactions of its commit with it: those must answer failure and leave
// nothing, rather than go on in autocommit. The gate is held while they queue, so that they
// share one commit.
TEST_P(DbConcurrency, SqliteCommitLostWholeFailsEveryTransactionInIt) {
    if (mysql()) GTEST_SKIP() << "SQLite only";
    ensure_tables(db(), {{"marks", {column::text("k", 64)}}});
    ASSERT_TRUE(db().exec("CREATE TRIGGER doom BEFORE INSERT ON marks WHEN NEW.k = 'doomed' "
                          "BEGIN SELECT RAISE(ROLLBACK, 'doomed'); END")
                    .ok);
    const std::vector<std::string> keys{"first", "before", "doomed", "after", "last"};
    std::vector<TransactionResult> outcomes(keys.size());
    std::vector<std::thread> writers;
    {
        HeldConnection held = db().GetCon();
        ASSERT_TRUE(db().exec("BEGIN IMMEDIATE", {}, &held).ok);
        for (size_t i = 0; i < keys.size(); ++i) {
            writers.emplace_back([&, i] {
                outcomes[i] = db().transaction({{"INSERT INTO marks (k) VALUES (?)", {keys[i]}}});
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // queued in this order
        }
        ASSERT_TRUE(db().exec("ROLLBACK", {}, &held).ok);
    }
    for (auto& writer : writers) writer.join();

    EXPECT_FALSE(outcomes[2].committed);
    for (size_t i = 0; i < keys.size(); ++i) {
        int64_t stored = numint(db().first("SELECT COUNT(*) AS n FROM marks WHERE k = ?", {keys[i]}).row["n"]);
        EXPECT_EQ(stored, outcomes[i].committed ? 1 : 0) << keys[i] << ": " << outcomes[i].error;
    }
}

// Savepoints' statement journals and sorts stay in memory: no temporary file per transaction.
TEST_P(DbConcurrency, SqliteKeepsTemporaryDataInMemory) {
    if (mysql()) GTEST_SKIP() << "SQLite only";
    constexpr int64_t kMemory = 2;
    EXPECT_EQ(numint(db().first("PRAGMA temp_store").row["temp_store"]), kMemory);
}

// A connection returned with its write transaction still open lets the next writer in at once.
TEST_P(DbConcurrency, ReturnedWriterLetsOthersWrite) {
    ensure_tables(db(), {{"marks", {{"n", ColumnType::Integer}}}});
    {
        HeldConnection held = db().GetCon();
        ASSERT_TRUE(db().exec(mysql() ? "START TRANSACTION" : "BEGIN IMMEDIATE", {}, &held).ok);
        ASSERT_TRUE(db().exec("INSERT INTO marks (n) VALUES (1)", {}, &held).ok);
    }
    EXPECT_TRUE(db().exec("INSERT INTO marks (n) VALUES (2)").ok);
    EXPECT_TRUE(db().transaction({{"INSERT INTO marks (n) VALUES (3)", {}}}).committed);
    std::vector<Value> rows = db().rowsa("SELECT n FROM marks ORDER BY n");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(numint(rows[0]["n"]), 2);
}

// Checkpoints run beside the writers: the file takes the rows and the log starts again
// rather than growing with every commit.
TEST_P(DbConcurrency, SqliteLogIsCheckpointedAndReused) {
    if (mysql()) GTEST_SKIP() << "SQLite only";
    constexpr int kCommits = 20000;
    ensure_tables(db(), {{"blobs", {column::number("n"), column::text("body", 2000)}}});
    std::string body(1500, 'x');
    for (int n = 0; n < kCommits; ++n) ASSERT_TRUE(db().exec("INSERT INTO blobs (n, body) VALUES (?, ?)", {n, body}).ok);
    namespace fs = std::filesystem;
    const std::string& path = test_db_.options.path;
    auto written = [&] { return fs::file_size(path) > uintmax_t(kCommits) * 1500; };
    for (int wait = 0; wait < 200 && !written(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(written()) << "database file " << fs::file_size(path) << " bytes";
    // Each commit adds at least one 4 KiB page to the log; a log that starts again holds far fewer.
    EXPECT_LT(fs::file_size(path + "-wal"), uintmax_t(kCommits) * 4096 / 2) << "the log kept growing";
}

INSTANTIATE_TEST_SUITE_P(Db, DbConcurrency, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
