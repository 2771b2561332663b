// The MariaDB/MySQL driver (libmariadb): prepared statements kept per connection, results
// stored whole on the client and every column read as text.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <poll.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "core/lib/db_driver.h"

namespace vy::db_driver {
namespace {

// Opens a connection to the server and turns each statement sent over it into a DbResult, which
// carries a failure as text instead of throwing. open_mysql hands out a MysqlConnection; its run
// and run_read_only find or prepare the statement, bind the values, execute, and let RowReader
// copy the rows out. Statements the server refuses to prepare can take a second path through
// run_text. Failures given to note_failure set two flags, which alive and lost_before_sending
// later report. The overriding methods that use the client library call client_ready first,
// because a connection may be used, and destroyed, on a thread other than the one that opened it.
constexpr unsigned kConnectTimeoutSeconds = 10;
// Most values fit; a longer one is read again whole.
constexpr unsigned long kColumnBuffer = 256;

// The client library needs its own start once per process and once per thread using it.
struct ClientThread {
    ClientThread() { mysql_thread_init(); }
    ~ClientThread() { mysql_thread_end(); }
    ClientThread(const ClientThread&) = delete;
    ClientThread& operator=(const ClientThread&) = delete;
};

// Cheap to call again: call_once makes concurrent first callers wait until the library has
// started, and the thread_local object is built the first time each thread passes here. Its
// destructor ends the library's use of the thread when the thread exits.
void client_ready() {
    static std::once_flag library;
    std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });
    thread_local ClientThread thread;
}

// Gives the statement cache a function that returns nothing, since mysql_stmt_close returns a
// status.
void close_statement(MYSQL_STMT* stmt) { mysql_stmt_close(stmt); }

// Errors after which the connection is gone.
bool connection_lost(unsigned code) {
    return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED ||
           code == CR_CONNECTION_ERROR || code == ER_CONNECTION_KILLED;
}

// Fills one bind with addresses, not copies: numbers go into the caller's `integer` or `real` slot
// and text is read straight from `v`. The slots and `v` must therefore stay in place until the
// statement has executed. For the values true and 2.5, the first bind points at an integer slot
// holding 1 and the second at a double slot holding 2.5.
void bind_param(MYSQL_BIND& bind, const Value& v, long long& integer, double& real) {
    switch (v.kind()) {
        case Value::Kind::Boolean:
        case Value::Kind::Integer:
            integer = v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_integer();
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &integer;
            break;
        case Value::Kind::Float:
            real = v.as_float();
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &real;
            break;
        case Value::Kind::Text:
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = const_cast<char*>(v.as_text().data());
            // With no separate length pointer set, the library takes this as the length of the
            // text, so zero bytes inside it are sent too.
            bind.buffer_length = v.as_text().size();
            break;
        default:
            bind.buffer_type = MYSQL_TYPE_NULL;
            break;
    }
}

// The whole value of a column that did not fit its buffer.
bool fetch_whole(MYSQL_STMT* stmt, unsigned column, unsigned long length, std::string& text) {
    text.assign(length + 1, '\0');
    unsigned long got = 0;
    MYSQL_BIND bind{};
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = text.data();
    bind.buffer_length = text.size();
    bind.length = &got;
    if (mysql_stmt_fetch_column(stmt, &bind, column, 0) != 0) return false;
    text.resize(std::min(got, length));
    return true;
}

// The rows of a statement's result, bound column by column as text.
class RowReader {
public:
    // The binds hold the addresses of elements in the other vectors, so all of them get their
    // final size here and must not be resized while the statement is being read.
    explicit RowReader(unsigned columns)
        : binds_(columns), buffers_(columns, std::string(kColumnBuffer, '\0')), lengths_(columns),
          nulls_(columns), truncated_(columns) {
        for (unsigned i = 0; i < columns; ++i) {
            binds_[i].buffer_type = MYSQL_TYPE_STRING;
            binds_[i].buffer = buffers_[i].data();
            binds_[i].buffer_length = kColumnBuffer;
            binds_[i].length = &lengths_[i];
            binds_[i].is_null = &nulls_[i];
            binds_[i].error = &truncated_[i];
        }
    }

    // Every row into `result`; the error text when the fetch fails.
    std::string read(MYSQL_STMT* stmt, DbResult& result) {
        // One binding serves the whole result: each fetch overwrites the same buffers, which is
        // why every value is copied into the row before the loop goes on. With no columns there is
        // nothing to bind.
        if (!binds_.empty() && mysql_stmt_bind_result(stmt, binds_.data()) != 0) return mysql_stmt_error(stmt);
        for (;;) {
            int rc = mysql_stmt_fetch(stmt);
            if (rc == MYSQL_NO_DATA) return {};
            // Only 1 is an error here. A row with a cut-off value comes back as
            // MYSQL_DATA_TRUNCATED and must go on like a complete one, as its long columns are
            // read again below.
            if (rc == 1) return mysql_stmt_error(stmt);
            std::vector<Value> row;
            row.reserve(binds_.size());
            for (unsigned i = 0; i < binds_.size(); ++i) {
                // The null flag is tested first because the length and buffer of a NULL column
                // mean nothing.
                if (nulls_[i]) {
                    row.emplace_back();
                } else if (truncated_[i] || lengths_[i] > kColumnBuffer) {
                    std::string text;
                    if (!fetch_whole(stmt, i, lengths_[i], text)) return mysql_stmt_error(stmt);
                    row.emplace_back(std::move(text));
                } else {
                    row.emplace_back(std::string(buffers_[i].data(), lengths_[i]));
                }
            }
            result.rows.push_back(std::move(row));
        }
    }

private:
    std::vector<MYSQL_BIND> binds_;
    std::vector<std::string> buffers_;
    std::vector<unsigned long> lengths_;
    std::vector<my_bool> nulls_, truncated_;
};

// Copies the names, so the caller may free the metadata straight after. Null metadata gives an
// empty list.
std::vector<std::string> column_names(MYSQL_RES* meta) {
    std::vector<std::string> names;
    if (!meta) return names;
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    for (unsigned i = 0, n = mysql_num_fields(meta); i < n; ++i)
        names.emplace_back(fields[i].name, fields[i].name_length);
    return names;
}

class MysqlConnection : public Connection {
public:
    explicit MysqlConnection(MYSQL* mysql) : mysql_(mysql) {}
    ~MysqlConnection() override {
        client_ready();
        // Members are destroyed only after this body, which would be after mysql_close, so the
        // statements are cleared by hand while their connection still exists.
        statements_.clear();
        mysql_close(mysql_);
    }

    DbResult run(std::string_view sql, const std::vector<Value>& params) override {
        client_ready();
        unsigned code = 0;
        std::string error;
        // `code` stays 0 when the statement handle itself could not be made, so that case ends as
        // a failure and not in run_text.
        MYSQL_STMT* stmt = cached_statement(sql, code, error);
        // A few statements exist only in the text protocol; they take no values.
        if (!stmt) return code == ER_UNSUPPORTED_PS && params.empty() ? run_text(sql) : failure(error);
        return execute_cached(stmt, sql, params);
    }

    // A prepared statement without result columns never runs here. One with them runs in a
    // READ ONLY transaction, so a write it hides (a function, a locking read) fails; the
    // rollback after it leaves nothing behind.
    DbResult run_read_only(std::string_view sql, const std::vector<Value>& params) override {
        client_ready();
        unsigned code = 0;
        std::string error;
        MYSQL_STMT* stmt = cached_statement(sql, code, error);
        if (!stmt) return failure(error);
        // Preparing has already told the server's column count, so a writing statement is turned
        // away before it is executed. There is no fallback to the text protocol here either.
        if (mysql_stmt_field_count(stmt) == 0) return failure("only a statement that reads rows may run here");
        // START TRANSACTION implicitly commits a transaction already open on the connection, so
        // the caller must not be inside one.
        if (mysql_query(mysql_, "START TRANSACTION READ ONLY") != 0) return query_failure();
        DbResult result = execute_cached(stmt, sql, params);
        // Runs after a failed statement as well, so the read-only transaction does not stay open
        // for the next user of the connection. The result is already copied out by then.
        mysql_rollback(mysql_);
        return result;
    }

    // An idle connection has nothing to read: data or an end waiting on its socket means the
    // server closed it (a KILL, its idle time-out, a restart), which costs no round trip to see.
    bool alive(bool probe) override {
        client_ready();
        if (lost_) return false;
        pollfd socket{static_cast<int>(mysql_get_socket(mysql_)), POLLIN, 0};
        // With a time-out of 0, poll answers at once: 0 means a quiet socket. Both an event and an
        // error of poll itself count as a dead connection.
        if (socket.fd < 0 || poll(&socket, 1, 0) != 0) return false;
        // Only a caller that asks for a probe pays for the round trip of a ping.
        return !probe || mysql_ping(mysql_) == 0;
    }

    bool lost_before_sending() const override { return lost_before_sending_; }

    void end_transaction() override {
        client_ready();
        // These are the flags the client kept from the server's last reply, so a connection with
        // no open transaction and autocommit on is left without a round trip.
        unsigned status = 0;
        // Unknown status: roll back and switch autocommit on to be sure.
        if (mariadb_get_infov(mysql_, MARIADB_CONNECTION_SERVER_STATUS, &status) != 0) status = SERVER_STATUS_IN_TRANS;
        if (status & SERVER_STATUS_IN_TRANS) mysql_rollback(mysql_);
        if (!(status & SERVER_STATUS_AUTOCOMMIT)) mysql_autocommit(mysql_, 1);
    }

    std::string escape(std::string_view text) override {
        client_ready();
        // Every byte may become two and the library adds a terminator: 3 bytes of text need room
        // for 7. The resize then keeps just the `n` bytes written.
        std::string out(text.size() * 2 + 1, '\0');
        unsigned long n = mysql_real_escape_string(mysql_, out.data(), text.data(), text.size());
        out.resize(n);
        return out;
    }

    // Runs a statement of our own (settings of the connection); throws when it fails.
    void apply(const char* sql) {
        if (mysql_query(mysql_, sql) != 0) throw std::runtime_error(std::string(sql) + ": " + mysql_error(mysql_));
    }

private:
    // The prepared statement for the text, prepared on first use; null with the server's
    // error code and text when it cannot be prepared.
    MYSQL_STMT* cached_statement(std::string_view sql, unsigned& code, std::string& error) {
        // Both run methods pass here first, so the flag describes the latest statement and not an
        // earlier one.
        lost_before_sending_ = false;
        if (MYSQL_STMT* stmt = statements_.find(sql)) return stmt;
        MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
        if (!stmt) {
            error = mysql_error(mysql_);
            return nullptr;
        }
        if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
            // The code and text are read before mysql_stmt_close, which frees the handle they come
            // from.
            code = mysql_stmt_errno(stmt);
            error = mysql_stmt_error(stmt);
            note_failure(code);
            mysql_stmt_close(stmt);
            return nullptr;
        }
        statements_.add(sql, stmt);
        return stmt;
    }

    DbResult execute_cached(MYSQL_STMT* stmt, std::string_view sql, const std::vector<Value>& params) {
        DbResult result = execute(stmt, params);
        // A failed statement is not kept, so the next run of the same text prepares it afresh.
        // `stmt` must not be used after this; the error text is already in `result`.
        if (!result.ok) statements_.drop(sql);
        return result;
    }

    DbResult execute(MYSQL_STMT* stmt, const std::vector<Value>& params) {
        std::string error = parameter_error(params, mysql_stmt_param_count(stmt));
        if (!error.empty()) return failure(error);
        // All three vectors have one slot per parameter from the start, because the binds point
        // into the other two and growth would move the slots.
        std::vector<MYSQL_BIND> binds(params.size());
        std::vector<long long> integers(params.size());
        std::vector<double> reals(params.size());
        for (size_t i = 0; i < params.size(); ++i) bind_param(binds[i], params[i], integers[i], reals[i]);
        if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) return statement_failure(stmt);
        if (mysql_stmt_execute(stmt) != 0) return statement_failure(stmt);
        if (mysql_stmt_field_count(stmt) == 0) {
            DbResult result;
            result.ok = true;
            // open_mysql connects with CLIENT_FOUND_ROWS, so an UPDATE counts the rows it matched:
            // setting 3 rows to the value they already have gives 3, not 0.
            result.count = int64_t(mysql_stmt_affected_rows(stmt));
            result.last_insert_id = int64_t(mysql_stmt_insert_id(stmt));
            return result;
        }
        return fetch_all(stmt);
    }

    DbResult fetch_all(MYSQL_STMT* stmt) {
        // Moves the entire result to the client before any row is read, so the fetches that follow
        // need no further traffic.
        if (mysql_stmt_store_result(stmt) != 0) return statement_failure(stmt);
        DbResult result;
        result.has_rows = true;
        MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
        result.columns = column_names(meta);
        if (meta) mysql_free_result(meta);
        RowReader reader(mysql_stmt_field_count(stmt));
        std::string error = reader.read(stmt, result);
        // Happens even when reading failed, and any further results (a CALL sends several) are
        // then drained too: the connection refuses the next command while results are pending.
        // That is why the error is returned only after this.
        mysql_stmt_free_result(stmt);
        while (mysql_stmt_more_results(stmt) && mysql_stmt_next_result(stmt) == 0) mysql_stmt_free_result(stmt);
        if (!error.empty()) return failure(error);
        result.ok = true;
        return result;
    }

    DbResult run_text(std::string_view sql) {
        if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return query_failure();
        DbResult result = read_text_result();
        // Only the first result is returned, but the rest must still be fetched and freed before
        // the connection can take another command.
        while (mysql_next_result(mysql_) == 0) {
            if (MYSQL_RES* extra = mysql_store_result(mysql_)) mysql_free_result(extra);
        }
        return result;
    }

    DbResult read_text_result() {
        DbResult result;
        MYSQL_RES* res = mysql_store_result(mysql_);
        if (!res) {
            // A null result has two meanings: with a column count above 0 the rows could not be
            // read, with 0 the statement simply has none and reports its counts.
            if (mysql_field_count(mysql_) != 0) return query_failure();
            result.ok = true;
            result.count = int64_t(mysql_affected_rows(mysql_));
            result.last_insert_id = int64_t(mysql_insert_id(mysql_));
            return result;
        }
        result.has_rows = true;
        result.columns = column_names(res);
        unsigned n = mysql_num_fields(res);
        while (MYSQL_ROW row = mysql_fetch_row(res)) {
            // The lengths belong to the current row and are asked for again after each fetch. They
            // keep values with zero bytes whole, and a null pointer in the row marks SQL NULL.
            unsigned long* lengths = mysql_fetch_lengths(res);
            std::vector<Value> values;
            values.reserve(n);
            for (unsigned i = 0; i < n; ++i)
                values.push_back(row[i] ? Value(std::string(row[i], lengths[i])) : Value());
            result.rows.push_back(std::move(values));
        }
        mysql_free_result(res);
        result.ok = true;
        return result;
    }

    // Gone away: the client found the connection closed before it sent the statement.
    void note_failure(unsigned code) {
        // Once set, `lost_` stays set, so a later harmless error cannot make alive report the
        // connection as usable. CR_SERVER_LOST sets this flag but not the next one, as the
        // statement may already have reached the server.
        lost_ = lost_ || connection_lost(code);
        lost_before_sending_ = code == CR_SERVER_GONE_ERROR;
    }

    DbResult statement_failure(MYSQL_STMT* stmt) {
        note_failure(mysql_stmt_errno(stmt));
        return failure(mysql_stmt_error(stmt));
    }

    DbResult query_failure() {
        note_failure(mysql_errno(mysql_));
        return failure(mysql_error(mysql_));
    }

    // Owned by this object and closed in its destructor.
    MYSQL* mysql_;
    StatementCache<MYSQL_STMT> statements_{close_statement};
    bool lost_ = false;
    bool lost_before_sending_ = false;
};

}  // namespace

std::unique_ptr<Connection> open_mysql(const DatabaseOptions& options) {
    client_ready();
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql) throw std::runtime_error("cannot start the MySQL client");
    // Takes ownership before connecting, so each throw below also closes the handle. The
    // exception's text is built from mysql_error before that happens.
    auto connection = std::make_unique<MysqlConnection>(mysql);
    unsigned timeout = kConnectTimeoutSeconds;
    // Options take effect only when set before mysql_real_connect. The character set given here is
    // also the one the client library goes by when it escapes text.
    mysql_options(mysql, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    std::string where = "the MySQL database " + options.database + " on " + options.server + ":" +
                        std::to_string(options.port);
    if (!mysql_real_connect(mysql, options.server.c_str(), options.user.c_str(), options.password.c_str(),
                            options.database.empty() ? nullptr : options.database.c_str(),
                            unsigned(options.port), nullptr, CLIENT_FOUND_ROWS))
        throw std::runtime_error("cannot connect to " + where + ": " + mysql_error(mysql));
    try {
        connection->apply("SET NAMES utf8mb4");
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot connect to " + where + ": " + e.what());
    }
    return connection;
}

}  // namespace vy::db_driver
