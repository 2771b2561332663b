/*
 * Runs SQL statements over a bounded pool of connections, on MySQL or SQLite as the options say. A
 * statement without a held connection takes one through GetCon, which reuses an idle record or
 * opens a new one and swaps out a dead one, then runs on the driver and hands the connection back
 * through FreeCon. Passing the same held connection to several calls keeps them on one session,
 * which a transaction needs. Driver failures come back as a DbResult with an error text and are
 * printed on the way, and some of the row readers turn that into an exception. Whole transactions
 * on SQLite bypass the pool and go to the writer of the shared file object.
 */
#include "core/lib/db.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core/lib/db_driver.h"
#include "core/lib/helpers.h"
#include "core/lib/sql_text.h"
#include "core/lib/log.h"

namespace vy {

namespace db_driver {

// The result keeps its default false status, and an empty error text is replaced, so whoever reads
// the error has something to show.
DbResult failure(std::string error) {
    DbResult result;
    result.error = error.empty() ? "unknown database error" : std::move(error);
    return result;
}

// The count is checked first, then each value. Positions in the message start at 1: a record at
// index 1 is reported as "parameter 2".
std::string parameter_error(const std::vector<Value>& params, size_t placeholders) {
    if (params.size() != placeholders)
        return "the statement has " + std::to_string(placeholders) + " parameters but " +
               std::to_string(params.size()) + " values were given";
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].is_record())
            return "parameter " + std::to_string(i + 1) + " is a record, which cannot be bound";
    return {};
}

}  // namespace db_driver

namespace {

// As long as a writer waits for SQLite's own lock.
constexpr std::chrono::milliseconds kWriteGateTimeout{10000};

// One open connection of the pool.
struct PoolRecord {
    std::string name;  // ConName
    std::unique_ptr<db_driver::Connection> con;
    // A fresh record counts as just used, so its first take is not measured against some older
    // time.
    std::chrono::steady_clock::time_point idle_since = std::chrono::steady_clock::now();
};

// The statement is printed with its placeholders as written; the bound values are not added to it.
void print_failure(const std::string& error, std::string_view sql) {
    std::string lines = "status:\tfalse\tresult:\t" + error + "\ncann't execute sql:";
    lines.append(sql);
    lines += "\r\ntry reconnect database\n";
    log_console(lines);
}

// Runs a statement through the driver; a failure, a driver error among them, gets the
// console lines.
template <typename Run>
DbResult run_reported(std::string_view sql, Run&& run) {
    // Exceptions thrown inside `run` end here as a failed result, including a failed reconnect in
    // the middle of exec. GetCon is called before this function, so its exceptions still reach the
    // caller.
    DbResult result;
    try {
        result = run();
    } catch (const std::exception& e) {
        result = db_driver::failure(e.what());
    }
    if (!result.ok) print_failure(result.error, sql);
    return result;
}

}  // namespace

// A record sits either in `free_list` or in `in_use`, and the bound counts both plus the
// connections still being opened. Slow work, such as connecting, pinging or rolling back, is done
// with the mutex released, so one slow server call does not block the other users of the pool.
struct Database::Pool {
    DatabaseOptions options;
    // Declared before the connections, which use it until they close.
    std::unique_ptr<db_driver::SqliteFile> sqlite_file;
    // Guards `free_list`, `in_use` and `opening`. The options are set in the Database constructor
    // and only read afterwards, so connect() reads them without it.
    mutable std::mutex mutex;
    std::condition_variable returned;
    std::deque<std::unique_ptr<PoolRecord>> free_list;  // taken from the front, returned to the back
    std::unordered_map<std::string, std::unique_ptr<PoolRecord>> in_use;
    size_t opening = 0;  // connections being opened outside the lock

    // Call it with the mutex released, since opening a connection can take long.
    std::unique_ptr<db_driver::Connection> connect() const {
        return options.dialect == Dialect::MySql ? db_driver::open_mysql(options)
                                                 : db_driver::open_sqlite(options, sqlite_file.get());
    }

    // Needs the mutex. With a bound of 16, 14 connections in use and 2 being opened make 16, so no
    // further one may start and the caller waits.
    bool may_open() const { return free_list.size() + in_use.size() + opening < options.max_connections; }

    // A record out of the free list, or a new one; waits for a returned one at the bound.
    std::unique_ptr<PoolRecord> take_record(std::unique_lock<std::mutex>& lock) {
        // The deadline is fixed once, so a wake-up that finds nothing free does not start the wait
        // over.
        auto deadline = std::chrono::steady_clock::now() + options.take_timeout;
        if (!returned.wait_until(lock, deadline, [&] { return !free_list.empty() || may_open(); }))
            throw std::runtime_error("no database connection free within " +
                                     std::to_string(options.take_timeout.count()) + " ms");
        if (!free_list.empty()) {
            auto record = std::move(free_list.front());
            free_list.pop_front();
            return record;
        }
        // The slot is reserved before the lock is released. Without this, several threads could
        // each see room for one more and together pass the bound.
        ++opening;
        lock.unlock();
        std::unique_ptr<db_driver::Connection> con;
        try {
            con = connect();
        } catch (...) {
            // The failed opening gives its slot back and wakes one waiter, which may now open a
            // connection itself. The lock is held again when the exception leaves, as the caller's
            // unique_lock expects.
            lock.lock();
            --opening;
            returned.notify_one();
            throw;
        }
        // The lock stays held on return. The new record is in neither container yet, and the
        // caller must list it before unlocking or the pool would count one connection too few.
        lock.lock();
        --opening;
        auto record = std::make_unique<PoolRecord>();
        record->name = uuid();
        record->con = std::move(con);
        return record;
    }

    // Replaces a taken connection that is known dead, or that stayed idle past the check time
    // and does not answer a ping; on failure the record leaves the pool.
    void revive(PoolRecord& record) {
        // With an idle check of 30000 ms, a connection idle for 31 s is pinged, while one idle for
        // 5 s only gets the check without a round trip.
        bool probe = std::chrono::steady_clock::now() - record.idle_since >= options.idle_check;
        if (!record.con->alive(probe)) replace(record);
    }

    // The record must already be in `in_use` and the mutex released. The old connection is dropped
    // only once the new one is open, and the record keeps its name. When connecting fails, the
    // record is destroyed and its slot freed, so the caller must not touch the reference after the
    // exception.
    void replace(PoolRecord& record) {
        log_console("重连\n");
        try {
            record.con = connect();
        } catch (...) {
            std::lock_guard lock(mutex);
            in_use.erase(record.name);
            returned.notify_one();
            throw;
        }
    }
};

// The source is emptied so that its destructor does not return the connection that has just moved
// here.
HeldConnection::HeldConnection(HeldConnection&& o) noexcept
    : db_(o.db_), connection_(o.connection_), name_(std::move(o.name_)) {
    o.db_ = nullptr;
    o.connection_ = nullptr;
}

HeldConnection& HeldConnection::operator=(HeldConnection&& o) noexcept {
    if (this != &o) {
        // A connection already held here goes back to its pool first; overwriting the pointers
        // would leave its record in `in_use` for good.
        if (held()) db_->FreeCon(*this);
        db_ = o.db_;
        connection_ = o.connection_;
        name_ = std::move(o.name_);
        o.db_ = nullptr;
        o.connection_ = nullptr;
    }
    return *this;
}

// Does nothing after an explicit FreeCon or a move, since both clear the pointer that held()
// tests.
HeldConnection::~HeldConnection() {
    if (held()) db_->FreeCon(*this);
}

DatabaseOptions database_options(const Settings& settings, size_t max_connections) {
    DatabaseOptions options;
    // Any type other than "mysql", a missing one included, selects SQLite.
    options.dialect = settings.text("database", "type", "") == "mysql" ? Dialect::MySql : Dialect::Sqlite;
    const Value& conn = settings.get("database", "conn");
    auto text = [&](const char* key, const char* fallback) {
        const Value& v = conn[key];
        if (v.is_text()) return v.as_text();
        // Settings may give a text as a bare number: a password entered as 12345 is used as
        // "12345".
        if (v.is_number()) return std::to_string(numint(v));
        return std::string(fallback);
    };
    options.server = text("server", "localhost");
    options.port = int(numint(conn["port"], 3306));
    options.database = text("database", "");
    options.user = text("user", "");
    options.password = text("password", "");
    options.path = resolve_path(settings, text("path", "vydb.sqlite3"));
    // A bound of 0 would let no connection open, and each take would wait out its time-out and
    // throw.
    options.max_connections = std::max<size_t>(max_connections, 1);
    return options;
}

Value statement_reply(const DbResult& result) {
    return Value::of({{"result", result.ok ? Value(result.count) : Value(result.error)}, {"status", result.ok}});
}

// An index past the end gives an empty record, not an error. Columns are paired with values up to
// the shorter of the two lists.
Value DbResult::record(size_t i) const {
    Value row = Value::record();
    if (i >= rows.size()) return row;
    for (size_t c = 0; c < columns.size() && c < rows[i].size(); ++c) row.set(columns[c], rows[i][c]);
    return row;
}

std::vector<Value> DbResult::records() const {
    std::vector<Value> all;
    all.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) all.push_back(record(i));
    return all;
}

Database::Database(DatabaseOptions options) : pool_(std::make_unique<Pool>()) {
    // The bound is raised to at least 1 here too, for options that were not built by
    // database_options.
    options.max_connections = std::max<size_t>(options.max_connections, 1);
    pool_->options = std::move(options);
    if (pool_->options.dialect == Dialect::Sqlite)
        pool_->sqlite_file = std::make_unique<db_driver::SqliteFile>(pool_->options, kWriteGateTimeout);
}

// Defined here because Pool is an incomplete type in the header, and unique_ptr needs the full
// type to delete it.
Database::~Database() = default;

namespace {

// Counts the first run as well, so a transaction is repeated at most three times.
constexpr int kTransactionAttempts = 4;

// Only InnoDB reports a lost lock race: the SQLite writer waits for its lock up to the
// time-out, and a failure there is final.
bool lost_a_lock_race(const std::string& error) { return error.find("Deadlock found") != std::string::npos; }

TransactionResult transaction_failure(std::optional<size_t> step, std::string error) {
    TransactionResult result;
    result.failed_step = step;
    result.error = std::move(error);
    return result;
}

// Each statement goes to the held connection, where exec does not reconnect: a new connection
// would know nothing of the steps already done. On a failure the results gathered so far are
// dropped, and the reported error is that of the failing step, whatever the ROLLBACK gives.
TransactionResult attempt(Database& db, HeldConnection& held, const std::vector<Statement>& statements) {
    DbResult begin = db.exec("START TRANSACTION", {}, &held);
    if (!begin.ok) return transaction_failure(std::nullopt, begin.error);
    TransactionResult outcome;
    for (size_t step = 0; step < statements.size(); ++step) {
        DbResult result = db.exec(statements[step].sql, statements[step].params, &held);
        if (!result.ok) {
            db.exec("ROLLBACK", {}, &held);
            return transaction_failure(step, result.error);
        }
        outcome.results.push_back(std::move(result));
    }
    DbResult commit = db.exec("COMMIT", {}, &held);
    if (!commit.ok) {
        db.exec("ROLLBACK", {}, &held);
        return transaction_failure(std::nullopt, commit.error);
    }
    outcome.committed = true;
    return outcome;
}

}  // namespace

TransactionResult Database::transaction(const std::vector<Statement>& statements) {
    if (!is_mysql()) {
        TransactionResult outcome = pool_->sqlite_file->transaction(statements);
        // This path does not go through exec, so the failure is printed here. A failed step shows
        // its own SQL; a failure to begin or commit has no step and shows a general text.
        if (!outcome.committed)
            print_failure(outcome.error, outcome.failed_step ? std::string_view(statements[*outcome.failed_step].sql)
                                                             : std::string_view("BEGIN IMMEDIATE ... COMMIT"));
        return outcome;
    }
    HeldConnection held = GetCon();
    TransactionResult outcome;
    // The loop ends on a commit or on an error other than a deadlock. Two deadlocks followed by a
    // commit return the third outcome; four deadlocks return the fourth failure.
    for (int tries = 1; tries <= kTransactionAttempts; ++tries) {
        outcome = attempt(*this, held, statements);
        if (outcome.committed || !lost_a_lock_race(outcome.error)) break;
    }
    return outcome;
}

Dialect Database::dialect() const { return pool_->options.dialect; }

HeldConnection Database::GetCon() {
    std::unique_lock lock(pool_->mutex);
    auto record = pool_->take_record(lock);
    // The reference is taken before the pointer moves into the map. The record itself stays at its
    // place on the heap, so the reference remains valid.
    PoolRecord& taken = *record;
    pool_->in_use.emplace(taken.name, std::move(record));
    lock.unlock();
    // Runs unlocked, after the record is listed as in use, so that a failed reconnect can find it
    // and remove it. No handle exists yet at that point, so nothing is returned twice.
    pool_->revive(taken);
    HeldConnection held;
    held.db_ = this;
    held.connection_ = &taken;
    held.name_ = taken.name;
    return held;
}

bool Database::FreeCon(HeldConnection& held) {
    if (!held.held() || held.db_ != this) return false;
    auto* record = static_cast<PoolRecord*>(held.connection_);
    // The handle is emptied before the work starts, so a second FreeCon or the destructor finds
    // nothing to return.
    std::string name = std::move(held.name_);
    held.db_ = nullptr;
    held.connection_ = nullptr;
    {
        // The record may have been destroyed by a failed reconnect, so its pointer is only
        // compared with the listed one here and not followed until the name is found.
        std::lock_guard lock(pool_->mutex);
        auto it = pool_->in_use.find(name);
        if (it == pool_->in_use.end() || it->second.get() != record) return false;
    }
    // Still listed as in use, so no other caller can reach it meanwhile.
    record->con->end_transaction();
    std::lock_guard lock(pool_->mutex);
    // Looked up again because other threads may have changed the map while the lock was released,
    // which can invalidate the earlier iterator.
    auto it = pool_->in_use.find(name);
    it->second->idle_since = std::chrono::steady_clock::now();
    pool_->free_list.push_back(std::move(it->second));
    pool_->in_use.erase(it);
    pool_->returned.notify_one();
    return true;
}

DbResult Database::exec(std::string_view sql, const std::vector<Value>& params, HeldConnection* held) {
    // An empty handle, or one from another Database, is not an error: the statement then runs on a
    // connection of its own. Such a connection is rolled back on return, so a transaction started
    // without a handle does not last beyond its statement.
    if (held && held->held() && held->db_ == this) {
        auto& con = *static_cast<PoolRecord*>(held->connection_)->con;
        return run_reported(sql, [&] { return con.run(sql, params); });
    }
    // Taken for this one statement, so outside any transaction: a statement the server never
    // got runs once more, on a new connection.
    HeldConnection taken = GetCon();
    // Refers to the record rather than its connection, because replace() puts a new connection
    // into the record before the second run.
    auto& record = *static_cast<PoolRecord*>(taken.connection_);
    return run_reported(sql, [&] {
        DbResult result = record.con->run(sql, params);
        if (result.ok || !record.con->lost_before_sending()) return result;
        pool_->replace(record);
        return record.con->run(sql, params);
    });
}

DbResult Database::exec_read_only(std::string_view sql, const std::vector<Value>& params) {
    // Decided before anything is prepared: preparing some statements already changes the
    // connection (a PRAGMA, for one).
    std::string refusal = read_statement_refusal(sql, is_mysql());
    // The refusal passes through run_reported, so it is printed like a driver failure, and no
    // connection is taken for it.
    if (!refusal.empty()) return run_reported(sql, [&] { return db_driver::failure(refusal); });
    HeldConnection held = GetCon();
    auto& con = *static_cast<PoolRecord*>(held.connection_)->con;
    return run_reported(sql, [&] { return con.run_read_only(sql, params); });
}

Value first_row_or_throw(Database& db, std::string_view sql, const std::vector<Value>& params, HeldConnection* held) {
    DbFirst found = db.first(sql, params, held);
    if (!found.ok) throw std::runtime_error(found.error);
    return found.row;
}

// A statement that succeeds without rows gives ok with an absent row, which tells it apart from a
// failure. The whole result is buffered before the first row is picked, so a large query should
// limit itself.
DbFirst Database::first(std::string_view sql, const std::vector<Value>& params, HeldConnection* held) {
    DbResult result = exec(sql, params, held);
    DbFirst first;
    first.ok = result.ok;
    first.error = result.error;
    if (result.ok && !result.rows.empty()) first.row = result.record(0);
    return first;
}

std::vector<Value> Database::rowsa(std::string_view sql, const std::vector<Value>& params, HeldConnection* held) {
    DbResult result = exec(sql, params, held);
    if (!result.ok) throw std::runtime_error(result.error);
    return result.records();
}

std::vector<Value> Database::rows(std::string_view sql, const std::vector<Value>& params, HeldConnection* held) {
    DbResult result = exec(sql, params, held);
    if (!result.ok) throw std::runtime_error(result.error);
    std::vector<Value> all;
    all.reserve(result.rows.size());
    for (const auto& row : result.rows) {
        Value values = Value::record();
        // Keys come from the position, not the name, so two columns with the same name both stay.
        // Column index 0 gets key 1.
        for (size_t c = 0; c < row.size(); ++c) values.set(int64_t(c + 1), row[c]);
        all.push_back(std::move(values));
    }
    return all;
}

std::string Database::escape(std::string_view text) {
    HeldConnection held = GetCon();
    return static_cast<PoolRecord*>(held.connection_)->con->escape(text);
}

// The two forms differ when the row exists: MySQL changes just what `updates` names, while SQLite
// deletes the old row and inserts a new one, so columns left out of the list fall back to their
// defaults. A placeholder inside `updates` would appear on MySQL only, and the same params would
// then not fit both.
DbResult Database::createIfNotExist(std::string_view table, std::string_view columns, std::string_view values,
                                    std::string_view updates, const std::vector<Value>& params) {
    std::string sql;
    if (is_mysql()) {
        sql = "INSERT INTO " + std::string(table) + " (" + std::string(columns) + ") VALUES (" +
              std::string(values) + ") ON DUPLICATE KEY UPDATE " + std::string(updates);
    } else {
        sql = "insert or replace into " + std::string(table) + " (" + std::string(columns) + ") values (" +
              std::string(values) + ")";
    }
    return exec(sql, params);
}

std::string Database::stringToLike(std::string_view text, std::string_view column, std::string_view separator) {
    std::string conditions;
    for (const std::string& piece : split(text, separator)) {
        if (piece.empty()) continue;
        if (!conditions.empty()) conditions += " or ";
        conditions.append(column);
        // Each piece takes and returns a pooled connection for its escaping, so this can wait or
        // throw as GetCon does.
        conditions += "='" + escape(piece) + "'";
    }
    return " (" + conditions + ") ";
}

void Database::close() {
    // Declared before the lock, so it is destroyed after it: the connections close once the mutex
    // is free again.
    std::deque<std::unique_ptr<PoolRecord>> closing;
    std::lock_guard lock(pool_->mutex);
    closing.swap(pool_->free_list);
}

// Connections still being opened are not counted, although they do count towards the bound.
size_t Database::open_connections() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->free_list.size() + pool_->in_use.size();
}

size_t Database::idle_connections() const {
    std::lock_guard lock(pool_->mutex);
    return pool_->free_list.size();
}

}  // namespace vy
