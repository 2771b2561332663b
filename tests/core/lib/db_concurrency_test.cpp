#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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

INSTANTIATE_TEST_SUITE_P(Db, DbConcurrency, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
