// The SQLite driver: one database file per connection, prepared statements kept per
// connection, every result read whole before the statement is reset.
#include <sqlite3.h>

#include <cctype>
#include <climits>
#include <stdexcept>

#include "core/lib/db_driver.h"

namespace vy::db_driver {
namespace {

constexpr int kBusyTimeoutMs = 10000;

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

class SqliteConnection : public Connection {
public:
    explicit SqliteConnection(sqlite3* db) : db_(db) {}
    ~SqliteConnection() override {
        statements_.clear();
        sqlite3_close(db_);
    }

    DbResult run(std::string_view sql, const std::vector<Value>& params) override {
        std::string error;
        sqlite3_stmt* stmt = cached_statement(sql, error);
        if (!stmt) return failure(error);
        return run_prepared(stmt, sql, params);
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

    bool alive() override { return true; }

    void end_transaction() override {
        if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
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
    StatementCache<sqlite3_stmt> statements_{finalize};
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const DatabaseOptions& options) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(options.path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        throw std::runtime_error("cannot open the SQLite database " + options.path + ": " + why);
    }
    auto connection = std::make_unique<SqliteConnection>(db);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    try {
        connection->apply("PRAGMA journal_mode=WAL");
        connection->apply("PRAGMA synchronous=NORMAL");
        connection->apply("PRAGMA foreign_keys=OFF");
    } catch (const std::exception& e) {
        throw std::runtime_error("cannot open the SQLite database " + options.path + ": " + e.what());
    }
    return connection;
}

}  // namespace vy::db_driver
