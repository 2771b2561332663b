// The SQLite driver: one database file per connection, prepared statements kept per
// connection, every result read whole before the statement is reset.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <stdexcept>
#include <thread>

#include "core/lib/db_driver.h"
#include "core/lib/log.h"

namespace vy::db_driver {
namespace {

constexpr int kBusyTimeoutMs = 10000;
// A log of this many frames (pages) is checkpointed into the database file.
constexpr int kCheckpointFrames = 4000;
// A log the checkpointer has not started again by this many frames (a slow disk, commits
// faster than it copies) is started again by the writer that finds it so, before it goes on.
constexpr int kLogFramesBound = 2 * kCheckpointFrames;
// A commit takes every transaction queued when it starts, up to about this many bound values
// (a direct message binds about 40, each member's delivery row of a room message 7), so one
// commit serves what arrived during the last one and a burst still commits in steps.
constexpr size_t kValuesPerCommit = 65536;
// The writer's page cache (KiB): the pages of the indexes messages land in stay in memory.
constexpr const char* kWriterCacheSize = "PRAGMA cache_size=-32768";
// How long the checkpointer waits between looks at readers still in the log.
constexpr auto kReaderPoll = std::chrono::microseconds(100);
// A log that grew past this in a burst is cut back to it when it starts again.
constexpr const char* kLogSizeLimit = "PRAGMA journal_size_limit=67108864";

// INSERT and REPLACE set the last row id; other statements leave an older one in place.
bool sets_row_id(std::string_view sql) {
    size_t start = sql.find_first_not_of(" \t\r\n(");
    if (start == std::string_view::npos) return false;
    std::string word;
    for (size_t i = start; i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])); ++i)
        word += char(std::tolower(static_cast<unsigned char>(sql[i])));
    return word == "insert" || word == "replace";
}

Value column_value(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            return Value(static_cast<long long>(sqlite3_column_int64(stmt, column)));
        case SQLITE_FLOAT:
            return Value(sqlite3_column_double(stmt, column));
        case SQLITE_TEXT: {
            auto text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return Value(std::string(text ? text : "", size_t(sqlite3_column_bytes(stmt, column))));
        }
        case SQLITE_BLOB: {
            auto bytes = static_cast<const char*>(sqlite3_column_blob(stmt, column));
            return Value(std::string(bytes ? bytes : "", size_t(sqlite3_column_bytes(stmt, column))));
        }
        default:
            return Value();
    }
}

void finalize(sqlite3_stmt* stmt) { sqlite3_finalize(stmt); }

// BEGIN IMMEDIATE and BEGIN EXCLUSIVE take the write lock before any statement writes.
bool begins_write_transaction(std::string_view sql) {
    std::string words;
    for (char c : sql.substr(0, 32)) words += char(std::tolower(static_cast<unsigned char>(c)));
    size_t start = words.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || words.compare(start, 5, "begin") != 0) return false;
    return words.find("immediate") != std::string::npos || words.find("exclusive") != std::string::npos;
}

class SqliteConnection : public Connection {
public:
    SqliteConnection(sqlite3* db, SqliteFile* file) : db_(db), file_(file) {
        sqlite3_wal_hook(db_, &SqliteConnection::after_commit, file_);
    }
    ~SqliteConnection() override {
        end_transaction();
        statements_.clear();
        sqlite3_close(db_);
    }

    DbResult run(std::string_view sql, const std::vector<Value>& params) override {
        std::string error;
        sqlite3_stmt* stmt = cached_statement(sql, error);
        if (!stmt) return failure(error);
        if (!holds_gate_ && (!sqlite3_stmt_readonly(stmt) || begins_write_transaction(sql))) {
            if (!file_->enter_writer()) return failure("database is locked");
            holds_gate_ = true;
        }
        DbResult result = run_prepared(stmt, sql, params);
        leave_gate_outside_transaction();
        return result;
    }

    DbResult run_read_only(std::string_view sql, const std::vector<Value>& params) override {
        std::string error;
        sqlite3_stmt* stmt = cached_statement(sql, error);
        if (!stmt) return failure(error);
        // Without result columns a read-only statement is BEGIN, ATTACH and the like.
        if (!sqlite3_stmt_readonly(stmt) || sqlite3_column_count(stmt) == 0)
            return failure("only a statement that reads rows may run here");
        return run_prepared(stmt, sql, params);
    }

    bool alive(bool) override { return true; }
    bool lost_before_sending() const override { return false; }

    void end_transaction() override {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        leave_gate_outside_transaction();
    }

    std::string escape(std::string_view text) override {
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            out += c;
            if (c == '\'') out += '\'';
        }
        return out;
    }

    // Runs a statement of our own (settings of the connection); throws when it fails.
    void apply(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return;
        std::string why = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw std::runtime_error(std::string(sql) + ": " + why);
    }

private:
    void leave_gate_outside_transaction() {
        if (!holds_gate_ || !sqlite3_get_autocommit(db_)) return;
        holds_gate_ = false;
        file_->leave_writer();
    }

    // Replaces SQLite's own checkpoint after commits.
    static int after_commit(void* file, sqlite3* db, const char*, int frames) {
        static_cast<SqliteFile*>(file)->log_grew(db, frames);
        return SQLITE_OK;
    }

    DbResult run_prepared(sqlite3_stmt* stmt, std::string_view sql, const std::vector<Value>& params) {
        DbResult result;
        std::string error = bind(stmt, params);
        if (error.empty()) error = step_all(stmt, sql, result);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (!error.empty()) {
            statements_.drop(sql);
            return failure(error);
        }
        result.ok = true;
        return result;
    }

    sqlite3_stmt* cached_statement(std::string_view sql, std::string& error) {
        sqlite3_stmt* stmt = statements_.find(sql);
        if (stmt) return stmt;
        stmt = prepare(sql, error);
        if (stmt) statements_.add(sql, stmt);
        return stmt;
    }

    sqlite3_stmt* prepare(std::string_view sql, std::string& error) {
        if (sql.size() > size_t(INT_MAX)) {
            error = "statement too long";
            return nullptr;
        }
        sqlite3_stmt* stmt = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, &tail) !=
            SQLITE_OK) {
            error = sqlite3_errmsg(db_);
            return nullptr;
        }
        if (!stmt) {
            error = "empty statement";
            return nullptr;
        }
        if (holds_statement(tail, sql.data() + sql.size())) {
            sqlite3_finalize(stmt);
            error = "only one statement may run at a time";
            return nullptr;
        }
        return stmt;
    }

    // Whether the text after the first statement is more than blanks and comments.
    bool holds_statement(const char* begin, const char* end) {
        sqlite3_stmt* next = nullptr;
        int rc = sqlite3_prepare_v2(db_, begin, int(end - begin), &next, nullptr);
        sqlite3_finalize(next);
        return rc != SQLITE_OK || next != nullptr;
    }

    std::string bind(sqlite3_stmt* stmt, const std::vector<Value>& params) {
        std::string error = parameter_error(params, size_t(sqlite3_bind_parameter_count(stmt)));
        if (!error.empty()) return error;
        for (size_t i = 0; i < params.size(); ++i) {
            const Value& v = params[i];
            int at = int(i) + 1;
            int rc = SQLITE_OK;
            switch (v.kind()) {
                case Value::Kind::Boolean:
                    rc = sqlite3_bind_int64(stmt, at, v.as_bool() ? 1 : 0);
                    break;
                case Value::Kind::Integer:
                    rc = sqlite3_bind_int64(stmt, at, v.as_integer());
                    break;
                case Value::Kind::Float:
                    rc = sqlite3_bind_double(stmt, at, v.as_float());
                    break;
                case Value::Kind::Text:
                    // The values outlive the statement's run: the bindings are cleared after it.
                    rc = sqlite3_bind_text64(stmt, at, v.as_text().data(), v.as_text().size(), SQLITE_STATIC,
                                             SQLITE_UTF8);
                    break;
                default:
                    rc = sqlite3_bind_null(stmt, at);
                    break;
            }
            if (rc != SQLITE_OK) return sqlite3_errmsg(db_);
        }
        return {};
    }

    std::string step_all(sqlite3_stmt* stmt, std::string_view sql, DbResult& result) {
        int columns = sqlite3_column_count(stmt);
        result.has_rows = columns > 0;
        for (int c = 0; c < columns; ++c) {
            const char* name = sqlite3_column_name(stmt, c);
            result.columns.emplace_back(name ? name : "");
        }
        // sqlite3_changes keeps the count of the last INSERT, UPDATE or DELETE; a statement
        // that changed nothing must not report that older count.
        int64_t changes_before = sqlite3_total_changes64(db_);
        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return sqlite3_errmsg(db_);
            std::vector<Value> row;
            row.reserve(size_t(columns));
            for (int c = 0; c < columns; ++c) row.push_back(column_value(stmt, c));
            result.rows.push_back(std::move(row));
        }
        if (!result.has_rows) {
            result.count = sqlite3_total_changes64(db_) == changes_before ? 0 : sqlite3_changes64(db_);
            if (result.count > 0 && sets_row_id(sql)) result.last_insert_id = sqlite3_last_insert_rowid(db_);
        }
        return {};
    }

    sqlite3* db_;
    SqliteFile* file_;
    bool holds_gate_ = false;
    StatementCache<sqlite3_stmt> statements_{finalize};
};

}  // namespace

SqliteFile::SqliteFile(DatabaseOptions options, std::chrono::milliseconds writer_timeout)
    : options_(std::move(options)), writer_timeout_(writer_timeout) {}

SqliteFile::~SqliteFile() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    checkpoint_asked_.notify_one();
    job_queued_.notify_one();
    if (checkpointer_.joinable()) checkpointer_.join();
    if (writer_.joinable()) writer_.join();
}

bool SqliteFile::enter_writer() {
    std::unique_lock lock(mutex_);
    if (!writer_left_.wait_for(lock, writer_timeout_, [this] { return !writing_; })) return false;
    writing_ = true;
    return true;
}

void SqliteFile::leave_writer() {
    {
        std::lock_guard lock(mutex_);
        writing_ = false;
    }
    writer_left_.notify_one();
}

// The committing connection still holds the write gate, so no writer adds to the log meanwhile
// (SQLite allows a checkpoint from the commit hook). A copy the checkpointer is making would
// make the restart busy at once: it is waited for. Readers still in the log are not: the
// checkpointer waits for those, and a writer tries once.
void SqliteFile::restart_log(sqlite3* db) {
    {
        std::unique_lock lock(mutex_);
        copied_.wait(lock, [this] { return !copying_; });
    }
    sqlite3_busy_timeout(db, 0);
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

void SqliteFile::log_grew(sqlite3* db, int frames) {
    if (frames < kCheckpointFrames) return;
    if (frames >= kLogFramesBound) restart_log(db);
    {
        std::lock_guard lock(mutex_);
        checkpoint_due_ = true;
        if (!checkpointer_.joinable()) checkpointer_ = std::thread([this] { checkpoint_when_asked(); });
    }
    checkpoint_asked_.notify_one();
}

// Waits for readers in short steps, up to the busy time-out.
int poll_readers(void*, int tries) {
    if (tries * kReaderPoll >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
    std::this_thread::sleep_for(kReaderPoll);
    return 1;
}

// Before the first connection: no memory statistics, which would take one process-wide mutex
// on every allocation of every connection and so line all readers up behind each other.
namespace {
void configure_library_once() {
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;  // refused only once the library has started, which changes nothing here
}
}  // namespace

// A passive checkpoint copies the log into the file without blocking anyone. Readers keep
// using the log, though, so it would only grow: with the writers held off for a moment, a
// restart waits for the last of those readers and starts the log again from its beginning.
void SqliteFile::checkpoint_when_asked() {
    configure_library_once();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(options_.path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        log_warning() << "checkpoints of " << options_.path << " cannot run: " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_handler(db, &poll_readers, nullptr);
    // A connection checkpoints only once it has seen that the file is in WAL mode.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    std::unique_lock lock(mutex_);
    for (;;) {
        checkpoint_asked_.wait(lock, [this] { return checkpoint_due_ || stopping_; });
        if (stopping_) break;
        checkpoint_due_ = false;
        copying_ = true;
        lock.unlock();
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        {
            std::lock_guard copied(mutex_);
            copying_ = false;
        }
        copied_.notify_all();
        if (enter_writer()) {
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
            leave_writer();
        }
        lock.lock();
    }
    lock.unlock();
    sqlite3_close(db);
}

// The results are reserved here, so that the writer only runs statements.
TransactionResult SqliteFile::transaction(const std::vector<Statement>& statements) {
    Job job;
    job.statements = &statements;
    job.result.results.reserve(statements.size());
    // A statement of literals only still counts, so that a commit's jobs stay bounded.
    for (const Statement& statement : statements) job.values += std::max<size_t>(statement.params.size(), 1);
    {
        std::lock_guard lock(mutex_);
        if (!writer_.joinable()) writer_ = std::thread([this] { write_queued(); });
        queue_.push_back(&job);
    }
    job_queued_.notify_one();
    job.finished.acquire();
    return std::move(job.result);
}

// Takes what is queued, up to the bound, as one batch; the writer connection is opened again
// after a failure to open it, at the next batch. Each caller is woken alone, once its job is
// done, and the job is not touched after that.
void SqliteFile::write_queued() {
    std::unique_ptr<Connection> writer;
    std::vector<Job*> jobs;
    std::unique_lock lock(mutex_);
    for (;;) {
        job_queued_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        if (queue_.empty()) break;
        jobs.clear();
        size_t values = 0;
        while (!queue_.empty() && (jobs.empty() || values + queue_.front()->values <= kValuesPerCommit)) {
            values += queue_.front()->values;
            jobs.push_back(queue_.front());
            queue_.pop_front();
        }
        lock.unlock();
        try {
            if (!writer) writer = open_sqlite(options_, this, SqliteRole::Writer);
            write_batch(*writer, jobs);
        } catch (const std::exception& e) {
            if (writer) writer->end_transaction();
            for (Job* job : jobs) job->result = {false, std::nullopt, e.what(), {}};
        }
        for (Job* job : jobs) job->finished.release();
        lock.lock();
    }
}

// Every job of the batch that has not failed on its own fails with `error`.
void SqliteFile::fail_unfinished(const std::vector<Job*>& jobs, const std::string& error) {
    for (Job* job : jobs)
        if (!job->result.failed_step) job->result = {false, std::nullopt, error, {}};
}

void SqliteFile::write_batch(Connection& writer, const std::vector<Job*>& jobs) {
    DbResult begin = writer.run("BEGIN IMMEDIATE", {});
    if (!begin.ok) {
        for (Job* job : jobs) job->result = {false, std::nullopt, begin.error, {}};
        return;
    }
    for (Job* job : jobs) {
        writer.run("SAVEPOINT job", {});
        const std::vector<Statement>& statements = *job->statements;
        for (size_t step = 0; step < statements.size() && !job->result.failed_step; ++step) {
            DbResult result = writer.run(statements[step].sql, statements[step].params);
            if (result.ok) {
                job->result.results.push_back(std::move(result));
                continue;
            }
            job->result = {false, step, result.error, {}};
            // Some failures (a full disk, RAISE(ROLLBACK)) take the whole transaction back, and
            // its savepoint with it: then nothing of the batch is kept, and no job may run on
            // in autocommit.
            if (!writer.run("ROLLBACK TO job", {}).ok) return fail_unfinished(jobs, result.error);
        }
        writer.run("RELEASE job", {});
    }
    DbResult commit = writer.run("COMMIT", {});
    if (!commit.ok) writer.end_transaction();
    for (Job* job : jobs) {
        if (job->result.failed_step) continue;
        if (commit.ok)
            job->result.committed = true;
        else
            job->result = {false, std::nullopt, commit.error, {}};
    }
}

std::unique_ptr<Connection> open_sqlite(const DatabaseOptions& options, SqliteFile* file, SqliteRole role) {
    configure_library_once();
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(options.path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw std::runtime_error("cannot open the SQLite database " + options.path + ": " + why);
    }
    auto connection = std::make_unique<SqliteConnection>(db, file);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    try {
        connection->apply("PRAGMA journal_mode=WAL");
        connection->apply("PRAGMA synchronous=NORMAL");
        connection->apply("PRAGMA foreign_keys=OFF");
        // Statement journals and sorts stay in memory: no temporary file per transaction.
        connection->apply("PRAGMA temp_store=MEMORY");
        connection->apply(kLogSizeLimit);
        if (role == SqliteRole::Writer) connection->apply(kWriterCacheSize);
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot open the SQLite database " + options.path + ": " + e.what());
    }
    return connection;
}

}  // namespace vy::db_driver
