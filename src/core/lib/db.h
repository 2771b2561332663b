// The database layer: every statement of the node runs here, on SQLite (the embedded
// default) or MariaDB/MySQL, through a bounded pool of connections.
//
// Statements use `?` placeholders on both drivers and values are always bound, never spliced
// into the text. A failed statement never raises: it returns its error text and a false
// status, and prints the two console lines. Results are fully buffered, so a result stays
// readable while further statements run on the same connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

enum class Dialect { MySql, Sqlite };

// What `exec` gives: rows for a statement that returns them, else the rows it matched.
struct DbResult {
    bool ok = false;
    std::string error;                      // the driver's error text when !ok
    bool has_rows = false;                  // a statement that returns rows (SELECT, RETURNING ...)
    std::vector<std::string> columns;       // column names, in order
    std::vector<std::vector<Value>> rows;   // values in column order; NULL is absent
    int64_t count = 0;                      // rows matched by a statement without result rows
    int64_t last_insert_id = 0;             // of an INSERT into a table with an auto id

    // Row i as a record keyed by column name (NULL columns absent).
    Value record(size_t i) const;
    // Every row as such a record.
    std::vector<Value> records() const;
};

// {result, status} of a statement as replies carry it: the rows it matched and true, or its
// error text and false.
Value statement_reply(const DbResult& result);

struct DbFirst {
    Value row;  // the first row as a record, absent when the statement gave none
    bool ok = false;
    std::string error;
};

// One statement of a transaction, its values bound.
struct Statement {
    std::string sql;
    std::vector<Value> params;
};

struct TransactionResult {
    bool committed = false;
    // The position of the statement that failed; none when beginning or committing failed.
    std::optional<size_t> failed_step;
    std::string error;              // the driver's text of the failure
    std::vector<DbResult> results;  // one per statement, when committed
};

class Database;

// A pooled connection taken by a caller to run several statements on it (GetCon ... FreeCon).
// Going out of scope returns it, as FreeCon does; it must not outlive its Database.
class HeldConnection {
public:
    HeldConnection() = default;
    HeldConnection(HeldConnection&& o) noexcept;
    HeldConnection& operator=(HeldConnection&& o) noexcept;
    HeldConnection(const HeldConnection&) = delete;
    HeldConnection& operator=(const HeldConnection&) = delete;
    ~HeldConnection();

    bool held() const { return connection_ != nullptr; }
    const std::string& name() const { return name_; }  // the record's random id

private:
    friend class Database;
    Database* db_ = nullptr;
    void* connection_ = nullptr;  // the driver connection, owned by the pool
    std::string name_;
};

struct DatabaseOptions {
    Dialect dialect = Dialect::MySql;
    // MySQL
    std::string server = "localhost";
    int port = 3306;
    std::string database, user, password;
    // SQLite
    std::string path = "vydb.sqlite3";
    // The pool: at most this many connections; a take waits up to `take_timeout`.
    size_t max_connections = 16;
    std::chrono::milliseconds take_timeout{10000};
    // A MySQL connection taken after this long idle is pinged first; a sooner one is only
    // checked for having been closed by the server, which costs no round trip.
    std::chrono::milliseconds idle_check{30000};
};

// The options the `database` settings give (relative SQLite paths under the working folder).
DatabaseOptions database_options(const Settings& settings, size_t max_connections);

class Database {
public:
    // Opens nothing: the first statement opens the first connection.
    explicit Database(DatabaseOptions options);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Dialect dialect() const;
    bool is_mysql() const { return dialect() == Dialect::MySql; }

    // Runs one statement. `held`: a connection the caller holds, else one is taken and
    // returned around the statement; on such a one, a statement that found the MySQL
    // connection gone before sending runs once more on a new connection. Throws only when no
    // connection can be had (the database cannot be opened, or the pool stays exhausted past
    // its time-out).
    DbResult exec(std::string_view sql, const std::vector<Value>& params = {}, HeldConnection* held = nullptr);
    // Runs one statement only when it reads rows and writes nothing: SQLite asks the prepared
    // statement; MariaDB refuses one without result columns and runs the rest inside a READ
    // ONLY transaction, rolled back after. Anything else gives an error text and a false status.
    DbResult exec_read_only(std::string_view sql, const std::vector<Value>& params = {});
    // Runs the statements in order as one transaction: all of them take effect or none does.
    // On SQLite one writer connection runs the transactions of all callers back to back,
    // several in one commit, each inside a savepoint of its own so that one failing rolls back
    // only itself. On MariaDB a transaction InnoDB picks as a deadlock's victim is rolled back
    // whole, so it runs again, up to a few attempts in all. Throws only when no connection
    // can be had.
    TransactionResult transaction(const std::vector<Statement>& statements);
    DbFirst first(std::string_view sql, const std::vector<Value>& params = {}, HeldConnection* held = nullptr);
    // Every row as a record keyed by column name; throws std::runtime_error with the driver's
    // error text when the statement fails (so the handler ends with the error reply).
    std::vector<Value> rowsa(std::string_view sql, const std::vector<Value>& params = {},
                             HeldConnection* held = nullptr);
    // Every row as its values in column order (a record keyed 1..n, NULL columns absent);
    // throws like rowsa.
    std::vector<Value> rows(std::string_view sql, const std::vector<Value>& params = {},
                            HeldConnection* held = nullptr);

    // The text escaped for use inside a quoted SQL literal, by the driver's own rules.
    std::string escape(std::string_view text);
    // Insert-or-update from SQL fragments the caller builds from its own text (never from a
    // request), the column and value lists without their parentheses: MySQL INSERT ... ON
    // DUPLICATE KEY UPDATE `updates`, SQLite insert or replace (`updates` unused).
    DbResult createIfNotExist(std::string_view table, std::string_view columns, std::string_view values,
                              std::string_view updates, const std::vector<Value>& params = {});
    // " (col='a' or col='b') " from a separated text, empty pieces skipped; " () " when no
    // piece is left. The pieces may come from outside and land inside quoted literals, so
    // each is escaped.
    std::string stringToLike(std::string_view text, std::string_view column, std::string_view separator = ",");

    // A connection for the caller to hold across statements: the first idle one (on MySQL
    // replaced when dead: closed by the server, lost by a statement, or silent to the ping sent
    // after `idle_check`), else a new one below the bound. Throws like exec.
    HeldConnection GetCon();
    // Returns a held connection: rolls back any open transaction, turns autocommit back on.
    // True when it was held, false for one already returned (or never taken).
    bool FreeCon(HeldConnection& held);
    // Closes every idle connection; held ones stay open and return to the pool as usual.
    void close();

    // Statistics for tests and benchmarks.
    size_t open_connections() const;
    size_t idle_connections() const;

    struct Pool;  // opaque: keeps the driver headers out of this one

private:
    std::unique_ptr<Pool> pool_;
};

// The statement's first row, absent when it gives none. Throws std::runtime_error with the
// driver's text when the statement fails, so the reader ends with the error reply.
Value first_row_or_throw(Database& db, std::string_view sql, const std::vector<Value>& params = {},
                         HeldConnection* held = nullptr);

}  // namespace vy
