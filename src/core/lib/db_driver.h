// Inside the database layer: one open connection of either driver, and the cache of
// prepared statements each connection keeps. Only db*.cpp include this.
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/lib/db.h"

struct sqlite3;

namespace vy::db_driver {

class Connection {
public:
    virtual ~Connection() = default;
    // Runs one statement with its values bound in order; never throws for a failed statement.
    virtual DbResult run(std::string_view sql, const std::vector<Value>& params) = 0;
    // The same for a statement that must only read; refuses any other without running it.
    virtual DbResult run_read_only(std::string_view sql, const std::vector<Value>& params) = 0;
    // False when the connection is known to be dead: the server closed it or a statement lost
    // it (a SQLite file never dies). `probe` asks the server too, one round trip (MySQL pings).
    virtual bool alive(bool probe) = 0;
    // The last failed statement found the connection gone before the server got it, so it can
    // run again on a new connection.
    virtual bool lost_before_sending() const = 0;
    // Rolls back an open transaction and turns autocommit on, ignoring errors.
    virtual void end_transaction() = 0;
    // The text escaped for use inside a single-quoted literal.
    virtual std::string escape(std::string_view text) = 0;
};

// What the connections of one SQLite file share. SQLite lets one connection write at a time
// and makes the others poll for the file lock with sleeps, so writers take the gate here
// first (for a whole write transaction) and queue in the process instead. Transactions
// handed over whole run on one writer connection of the file's own, whose page cache stays
// warm, several in one commit. Checkpoints, which sync the file, run on a thread of their
// own rather than inside some writer's commit.
class SqliteFile {
public:
    SqliteFile(DatabaseOptions options, std::chrono::milliseconds writer_timeout);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // False when another writer kept the gate for the whole time-out.
    bool enter_writer();
    void leave_writer();
    // A commit on `db` left `frames` frames in the write-ahead log.
    void log_grew(sqlite3* db, int frames);
    // Runs the statements as one transaction on the writer connection and waits for its commit.
    TransactionResult transaction(const std::vector<Statement>& statements);

private:
    struct Job {
        const std::vector<Statement>* statements = nullptr;
        size_t values = 0;  // bound values of all its statements
        TransactionResult result;
        std::binary_semaphore finished{0};  // released by the writer once the result is set
    };
    void write_queued();
    void write_batch(Connection& writer, const std::vector<Job*>& jobs);
    static void fail_unfinished(const std::vector<Job*>& jobs, const std::string& error);
    void checkpoint_when_asked();
    // Starts the log again from a committing connection, when the checkpointer fell behind.
    void restart_log(sqlite3* db);

    DatabaseOptions options_;
    std::chrono::milliseconds writer_timeout_;
    std::mutex mutex_;
    std::condition_variable writer_left_;
    std::condition_variable checkpoint_asked_;
    std::condition_variable job_queued_;
    bool writing_ = false;
    bool checkpoint_due_ = false;
    bool copying_ = false;  // the checkpointer is copying the log into the file
    std::condition_variable copied_;
    bool stopping_ = false;
    std::deque<Job*> queue_;
    // Both started when first needed.
    std::thread checkpointer_;
    std::thread writer_;
};

// The writer connection of a file keeps a larger page cache than the pool's.
enum class SqliteRole { Pool, Writer };

// Both throw std::runtime_error when the connection cannot be opened.
// The connection uses `file` until it closes.
std::unique_ptr<Connection> open_sqlite(const DatabaseOptions& options, SqliteFile* file,
                                        SqliteRole role = SqliteRole::Pool);
std::unique_ptr<Connection> open_mysql(const DatabaseOptions& options);

DbResult failure(std::string error);

// Why these values cannot be bound to a statement with that many placeholders (a count that
// differs, or a record among them); empty when they can.
std::string parameter_error(const std::vector<Value>& params, size_t placeholders);

// Prepared statements by SQL text, the least recently used closed first past the capacity.
template <typename Handle>
class StatementCache {
public:
    using Closer = void (*)(Handle*);
    static constexpr size_t kCapacity = 64;

    explicit StatementCache(Closer close) : close_(close) {}
    ~StatementCache() { clear(); }
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    Handle* find(std::string_view sql) {
        auto it = index_.find(sql);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void add(std::string_view sql, Handle* handle) {
        order_.emplace_front(std::string(sql), handle);
        index_.emplace(order_.front().first, order_.begin());
        if (order_.size() > kCapacity) drop(order_.back().first);
    }

    // Closes the statement (one that failed may be in any state).
    void drop(std::string_view sql) {
        auto it = index_.find(sql);
        if (it == index_.end()) return;
        auto entry = it->second;
        index_.erase(it);
        close_(entry->second);
        order_.erase(entry);
    }

    void clear() {
        for (auto& entry : order_) close_(entry.second);
        index_.clear();
        order_.clear();
    }

private:
    using Order = std::list<std::pair<std::string, Handle*>>;
    Closer close_;
    Order order_;  // most recently used first
    // Keys view the texts held in order_, which never move.
    std::unordered_map<std::string_view, typename Order::iterator> index_;
};

}  // namespace vy::db_driver
