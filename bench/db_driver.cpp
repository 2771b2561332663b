// Single-row reads by primary key through the database layer (`first`) against the bare
// driver with one prepared statement reused, in the same run: SQLite on a temporary file, and
// MariaDB when VYNODE_TEST_MYSQL_HOST/PORT/USER/PASSWORD name a server. Prints one figure a
// line: rows per second of each and the layer's share of the driver's speed.
//
//   bench_db_driver [SECONDS_EACH]
#include <mysql.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/lib/db.h"
#include "core/lib/random.h"
#include "core/lib/schema.h"

namespace {

using Clock = std::chrono::steady_clock;
// `fill` inserts this many rows without naming an id, and the reads ask for ids 1 to `kRows`, so
// the table must be new and number its rows from 1.
constexpr int kRows = 1000;
// Ends a run early when the reads are so fast that they reach this count before the time is up.
constexpr long kMaxReads = 5'000'000;
// The layer and both bare drivers run this same text, so their figures compare equal work. The
// drivers fetch by position: id first, then name.
const char* const kSelect = "SELECT id, name FROM bench WHERE id = ?";

// Reads per second of `read_one(id)` over the ids in turn, for about `seconds`.
double reads_per_second(double seconds, const std::function<void(int)>& read_one) {
    auto start = Clock::now();
    auto stop_at = start + std::chrono::duration<double>(seconds);
    // The clock is looked at only when `reads` is a multiple of 256, which keeps its cost out of
    // the figure, so a run may go up to 255 reads past `stop_at`. Ids wrap around: read 0 asks for
    // id 1, read 999 for id 1000, read 1000 for id 1 again.
    long reads = 0;
    while (reads < kMaxReads && (reads % 256 != 0 || Clock::now() < stop_at)) read_one(int(reads++ % kRows) + 1);
    // Divides by the time really taken, not by `seconds`, so the reads past the deadline don't
    // inflate the rate.
    return double(reads) / std::chrono::duration<double>(Clock::now() - start).count();
}

void fill(vy::Database& db) {
    vy::ensure_tables(db, {{"bench", {{"id", vy::ColumnType::Id}, {"name", vy::ColumnType::Text, 64}}}});
    for (int i = 1; i <= kRows; ++i)
        if (!db.exec("INSERT INTO bench (name) VALUES (?)", {"name " + std::to_string(i)}).ok)
            throw std::runtime_error("cannot fill the bench table");
}

// A missing row throws and ends the benchmark, since a read that finds nothing would otherwise
// count as a fast one.
void layer_read(vy::Database& db, int id) {
    if (db.first(kSelect, {id}).row.is_absent()) throw std::runtime_error("row missing through the layer");
}

// A ratio of 1 means the layer costs nothing: 50000 rows per second against the driver's 200000
// prints 0.250.
void report(const char* label, double layer, double raw) {
    std::printf("%s_layer_rows_per_s %.0f\n", label, layer);
    std::printf("%s_driver_rows_per_s %.0f\n", label, raw);
    std::printf("%s_layer_to_driver_ratio %.3f\n", label, layer / raw);
}

void bench_sqlite(double seconds) {
    namespace fs = std::filesystem;
    std::string folder = (fs::temp_directory_path() / "vynode-bench-XXXXXX").string();
    // `mkdtemp` writes the unique name over the X's in the string's own buffer, so `folder` holds
    // the real path only from here on.
    if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a temporary folder");
    vy::DatabaseOptions options;
    options.dialect = vy::Dialect::Sqlite;
    options.path = folder + "/bench.sqlite3";
    {
        // Declared in an inner block so that the database is closed before its folder is removed.
        vy::Database db(options);
        fill(db);
        double layer = reads_per_second(seconds, [&](int id) { layer_read(db, id); });

        sqlite3* raw = nullptr;
        sqlite3_stmt* stmt = nullptr;
        // Opened without the create flag, so a wrong path fails instead of making an empty file.
        // The connection stays on this one thread, which is what NOMUTEX requires.
        if (sqlite3_open_v2(options.path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
                SQLITE_OK ||
            sqlite3_prepare_v2(raw, kSelect, -1, &stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the bench file directly");
        double driver = reads_per_second(seconds, [&](int id) {
            sqlite3_bind_int64(stmt, 1, id);
            if (sqlite3_step(stmt) != SQLITE_ROW) throw std::runtime_error("row missing through the driver");
            // Both columns are fetched so that the driver's figure includes that work. This has to
            // come before the reset, which ends access to the row.
            volatile int64_t got = sqlite3_column_int64(stmt, 0);
            volatile int name_bytes = sqlite3_column_bytes(stmt, 1);
            (void)got;
            (void)name_bytes;
            // Without the reset the next bind would be refused, as the statement would still be on
            // its row.
            sqlite3_reset(stmt);
        });
        // The statement goes first: `sqlite3_close` refuses to close a connection that still has
        // one.
        sqlite3_finalize(stmt);
        sqlite3_close(raw);
        report("sqlite", layer, driver);
    }
    fs::remove_all(folder);
}

struct MysqlServer {
    std::string host, user, password;
    unsigned port;
};

// A null `database` connects without choosing one, as needed before the bench database exists. The
// caller closes the returned handle.
MYSQL* mysql_connect(const MysqlServer& server, const char* database) {
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql || !mysql_real_connect(mysql, server.host.c_str(), server.user.c_str(), server.password.c_str(),
                                      database, server.port, nullptr, 0))
        throw std::runtime_error(std::string("cannot reach the MariaDB server: ") + (mysql ? mysql_error(mysql) : ""));
    return mysql;
}

// One read on a prepared statement reused: bind, execute, store, fetch, free.
class MysqlReader {
public:
    // Parameter and result buffers are bound once, to members of this object; after that a read
    // only changes `id_`.
    explicit MysqlReader(MYSQL* mysql) : stmt_(mysql_stmt_init(mysql)) {
        if (!stmt_ || mysql_stmt_prepare(stmt_, kSelect, std::strlen(kSelect)) != 0)
            throw std::runtime_error("cannot prepare the bench statement");
        param_.buffer_type = MYSQL_TYPE_LONGLONG;
        param_.buffer = &id_;
        results_[0].buffer_type = MYSQL_TYPE_LONGLONG;
        results_[0].buffer = &got_id_;
        results_[1].buffer_type = MYSQL_TYPE_STRING;
        results_[1].buffer = name_;
        results_[1].buffer_length = sizeof name_;
        results_[1].length = &name_length_;
        if (mysql_stmt_bind_param(stmt_, &param_) != 0 || mysql_stmt_bind_result(stmt_, results_) != 0)
            throw std::runtime_error("cannot bind the bench statement");
    }
    ~MysqlReader() { mysql_stmt_close(stmt_); }
    // A copy would keep bindings that point into the first object, and both would close the same
    // statement.
    MysqlReader(const MysqlReader&) = delete;
    MysqlReader& operator=(const MysqlReader&) = delete;

    void read(int id) {
        id_ = id;
        if (mysql_stmt_execute(stmt_) != 0 || mysql_stmt_store_result(stmt_) != 0 || mysql_stmt_fetch(stmt_) != 0)
            throw std::runtime_error("row missing through the driver");
        // Releases the stored result so that the statement can be executed again for the next id.
        mysql_stmt_free_result(stmt_);
    }

private:
    MYSQL_STMT* stmt_;
    MYSQL_BIND param_{};
    MYSQL_BIND results_[2]{};
    long long id_ = 0, got_id_ = 0;
    // The longest name filled in is "name 1000", 9 bytes. A value that did not fit would make the
    // fetch return non-zero, which `read` reports as a missing row.
    char name_[256];
    unsigned long name_length_ = 0;
};

void bench_mysql(const MysqlServer& server, double seconds) {
    // The random part keeps runs on one server from meeting in the same database.
    std::string name = "vyb_" + vy::random_hex(12);
    MYSQL* admin = mysql_connect(server, nullptr);
    if (mysql_query(admin, ("CREATE DATABASE `" + name + "` CHARACTER SET utf8mb4").c_str()) != 0)
        throw std::runtime_error(std::string("cannot create the bench database: ") + mysql_error(admin));
    {
        vy::DatabaseOptions options;
        options.dialect = vy::Dialect::MySql;
        options.server = server.host;
        options.port = int(server.port);
        options.user = server.user;
        options.password = server.password;
        options.database = name;
        vy::Database db(options);
        fill(db);
        double layer = reads_per_second(seconds, [&](int id) { layer_read(db, id); });

        MYSQL* raw = mysql_connect(server, name.c_str());
        double driver;
        {
            // The reader has its own block because its statement must be closed before the
            // connection it belongs to.
            MysqlReader reader(raw);
            driver = reads_per_second(seconds, [&](int id) { reader.read(id); });
        }
        mysql_close(raw);
        report("mariadb", layer, driver);
    }
    mysql_query(admin, ("DROP DATABASE `" + name + "`").c_str());
    mysql_close(admin);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
    try {
        bench_sqlite(seconds);
        const char* host = std::getenv("VYNODE_TEST_MYSQL_HOST");
        // With the host unset or empty, only the SQLite figures are printed.
        if (host && *host) {
            auto env = [](const char* key) {
                const char* v = std::getenv(key);
                return std::string(v ? v : "");
            };
            // An empty port means 3306; text that is not a number makes `stoul` throw, which ends
            // in the handler below with exit code 1.
            std::string port = env("VYNODE_TEST_MYSQL_PORT");
            bench_mysql({host, env("VYNODE_TEST_MYSQL_USER"), env("VYNODE_TEST_MYSQL_PASSWORD"),
                         port.empty() ? 3306u : unsigned(std::stoul(port))},
                        seconds);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_db_driver: %s\n", e.what());
        return 1;
    }
    return 0;
}
