// The parameter registry and the id counters through the database layer against the bare
// driver running the same statements on statements prepared once, in the same run: SQLite on
// a temporary file, and MariaDB on a fresh database when VYNODE_TEST_MYSQL_HOST/PORT/USER/
// PASSWORD name a server. Measures the `getparameter` read, then counter raises on one thread
// and on eight, and checks that every run of raises handed out distinct consecutive numbers.
// Prints one figure a line: "<database> <phase> layer_per_s|raw_per_s|ratio N".
//
//   bench_registry_rates [SECONDS_EACH]
#include <mysql.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/counter.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/random.h"
#include "core/lib/schema.h"
#include "core/modules/core_schema.h"

namespace {

using Clock = std::chrono::steady_clock;
// Caps a thread's work when `seconds` is long, and so the numbers a raise run keeps in memory:
// 5,000,000 values of 8 bytes are 40 MB a thread.
constexpr long kMaxOpsPerThread = 5'000'000;
// Reading the clock before every operation would count in the rate, so a thread looks only once in
// 64 operations and may run up to 63 past the stop time. The rate stays right because it divides
// by the time really taken.
constexpr int kClockCheckEvery = 64;
const int kThreadCounts[] = {1, 8};

// The read `getparameter` runs and the counters it reads and raises (both seeded at start).
const char* const kReadParameter = "SELECT paramvalue FROM sys_parameter WHERE paramname = ? LIMIT 1";
// A different row from the counter, so the read phase does not depend on what the raises write.
// Both names are literals, which lets the drivers keep pointers to them instead of copies.
const char* const kReadName = "maxroomid";
const char* const kCounterName = "maxorgid";

// The statements `raise_counter` runs on each driver.
const char* const kRaiseReturning =
    "UPDATE sys_parameter SET paramvalue = CAST(CAST(paramvalue AS INTEGER) + 1 AS TEXT) "
    "WHERE paramname = ? RETURNING paramvalue";
// LAST_INSERT_ID(expr) stores the new number and also remembers it for this connection. With "41"
// in the row, it writes 42 and the next SELECT LAST_INSERT_ID() on the same connection gives 42,
// even if another connection has raised to 43 meanwhile.
const char* const kRaiseLastInsertId =
    "UPDATE sys_parameter SET paramvalue = LAST_INSERT_ID(CAST(paramvalue AS SIGNED) + 1) WHERE paramname = ?";
const char* const kReadLastInsertId = "SELECT LAST_INSERT_ID()";

// Operations per second of `threads` threads each running `op(thread)` for about `seconds`.
// The first failure of any thread is raised here once all have stopped.
double ops_per_second(int threads, double seconds, const std::function<void(int)>& op) {
    // One slot per thread in both vectors, sized before any thread starts and never resized, so
    // the threads write without a lock. They are read only after the joins.
    std::vector<long> done(static_cast<size_t>(threads), 0);
    std::vector<std::exception_ptr> failures(static_cast<size_t>(threads));
    auto start = Clock::now();
    auto stop_at = start + std::chrono::duration<double>(seconds);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            try {
                long& count = done[size_t(t)];
                // Count 0 is a multiple of 64, so the clock is read before the first operation,
                // then again at 64, 128 and so on. From 1 to 63 the middle test is true and the
                // clock is left alone.
                while (count < kMaxOpsPerThread && (count % kClockCheckEvery != 0 || Clock::now() < stop_at)) {
                    op(t);
                    ++count;
                }
            } catch (...) {
                // An exception leaving a thread's function would end the whole program, so it is
                // kept for the caller's thread. The other threads are not told and run on to their
                // own stop.
                failures[size_t(t)] = std::current_exception();
            }
        });
    // The time is taken after the last join, so it covers starting the threads and the slowest
    // one's overrun, matching the operations counted.
    for (auto& w : workers) w.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // With several failures the one of the lowest thread index is raised and the others are
    // dropped. No rate is returned for a run in which a thread failed.
    for (auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    long total = 0;
    for (long count : done) total += count;
    // For example, two threads with 6400 and 6464 operations in 2.0 s give 6432 per second.
    return double(total) / elapsed;
}

// One driver connection with the registry's statements prepared once.
class RawConnection {
public:
    virtual ~RawConnection() = default;
    // Throws when the parameter row does not come back.
    virtual void read_parameter() = 0;
    // The raised value; 0 when the raise failed, as `raise_counter` gives.
    virtual int64_t raise_counter() = 0;
};
using RawOpener = std::function<std::unique_ptr<RawConnection>()>;

// The column holds text, so the value is turned into a number here. For the consecutive check it
// has to be read while no raise is running.
int64_t counter_value(vy::Database& db) {
    return vy::numint(db.first(kReadParameter, {kCounterName}).row["paramvalue"]);
}

struct RaiseRun {
    double per_second = 0;
    bool consecutive = false;
};

// True when the raises gave each number from `before + 1` to `after` exactly once.
bool consecutive_numbers(std::vector<std::vector<int64_t>> per_thread, int64_t before, int64_t after) {
    // The order in which threads got their numbers does not matter, so all are put together and
    // sorted before the check.
    std::vector<int64_t> all;
    for (auto& raised : per_thread) all.insert(all.end(), raised.begin(), raised.end());
    std::sort(all.begin(), all.end());
    // From 10 to 13 there must be three numbers. A failed raise adds a 0 to the list without
    // moving the counter, so the sizes differ and the run fails here.
    if (int64_t(all.size()) != after - before) return false;
    // The size alone would pass 11, 11, 13 for the range 11 to 13; at index 1 the expected number
    // is 12, so the repeat and the gap show up.
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] != before + 1 + int64_t(i)) return false;
    return true;
}

// Each thread appends only to its own vector. Nothing else may raise the counter between the two
// reads of it, or the span would be larger than the numbers collected. `ops_per_second` returns
// after its joins, so the second read sees every raise of the run.
RaiseRun measure_raises(vy::Database& db, int threads, double seconds, const std::function<int64_t(int)>& raise) {
    std::vector<std::vector<int64_t>> raised(static_cast<size_t>(threads));
    int64_t before = counter_value(db);
    RaiseRun run;
    run.per_second = ops_per_second(threads, seconds, [&](int t) { raised[size_t(t)].push_back(raise(t)); });
    run.consecutive = consecutive_numbers(std::move(raised), before, counter_value(db));
    return run;
}

// The ratio is the layer's rate over the driver's: 5000 against 10000 prints 0.50.
void print_rates(const std::string& database, const std::string& phase, double layer, double raw) {
    std::printf("%s %s layer_per_s %.0f\n", database.c_str(), phase.c_str(), layer);
    std::printf("%s %s raw_per_s %.0f\n", database.c_str(), phase.c_str(), raw);
    std::printf("%s %s ratio %.2f\n", database.c_str(), phase.c_str(), layer / raw);
}

bool print_distinct(const std::string& database, const std::string& phase, const char* side, bool ok) {
    std::printf("%s %s %s distinct %s\n", database.c_str(), phase.c_str(), side, ok ? "ok" : "FAILED");
    return ok;
}

// Runs every phase on `db` (empty, core tables not made yet); false when a run of raises
// gave a repeated or missing number.
bool bench_database(const std::string& database, vy::Database& db, const RawOpener& open_raw, double seconds) {
    // Both steps come before any raw connection is opened, because the raw statements are prepared
    // against this table and expect its seeded rows.
    vy::ensure_tables(db, vy::core_tables());
    vy::seed_core_tables(db);

    // A missing row stops the run, so the rate cannot come from reads that found nothing.
    double layer_reads = ops_per_second(1, seconds, [&](int) {
        if (db.first(kReadParameter, {kReadName}).row.is_absent())
            throw std::runtime_error("parameter row missing through the layer");
    });
    double raw_reads;
    {
        // The inner block closes this connection before the raise phases start.
        std::unique_ptr<RawConnection> raw = open_raw();
        raw_reads = ops_per_second(1, seconds, [&](int) { raw->read_parameter(); });
    }
    print_rates(database, "getparameter", layer_reads, raw_reads);
    // Shows each phase as it ends, also when the output goes to a pipe or a file and would be held
    // back.
    std::fflush(stdout);

    bool all_consecutive = true;
    for (int threads : kThreadCounts) {
        std::string phase = "raise_counter_" + std::to_string(threads) + (threads == 1 ? "_thread" : "_threads");
        // All layer threads share the one `db`, while each raw thread gets a connection of its
        // own. The raw run continues from the number the layer run left, as `measure_raises` reads
        // its starting value anew.
        RaiseRun layer = measure_raises(db, threads, seconds, [&](int) { return vy::raise_counter(db, kCounterName); });
        std::vector<std::unique_ptr<RawConnection>> raws;
        // Opened before the timed run, so connecting and preparing do not count in the raw rate.
        for (int t = 0; t < threads; ++t) raws.push_back(open_raw());
        RaiseRun raw = measure_raises(db, threads, seconds, [&](int t) { return raws[size_t(t)]->raise_counter(); });
        print_rates(database, phase, layer.per_second, raw.per_second);
        // `&=` evaluates its right side even when the flag is already false, so every verdict is
        // printed after a failure too.
        all_consecutive &= print_distinct(database, phase, "layer", layer.consecutive);
        all_consecutive &= print_distinct(database, phase, "raw", raw.consecutive);
        std::fflush(stdout);
    }
    return all_consecutive;
}

// ---- SQLite ----

class SqliteRaw : public RawConnection {
public:
    // Opened as the layer opens its connections: WAL, synchronous NORMAL, a 10 s busy wait.
    explicit SqliteRaw(const std::string& path) {
        // NOMUTEX leaves out SQLite's own locking of the connection, so one object must not be
        // used by two threads at once. Without the CREATE flag the file must exist already; the
        // layer's database is opened first.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the bench file directly");
        sqlite3_busy_timeout(db_, 10000);
        // The chain stops at the first call that fails. The names are bound once here because
        // sqlite3_reset keeps bindings, which leaves the timed methods only stepping and
        // resetting.
        if (sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) !=
                SQLITE_OK ||
            sqlite3_prepare_v2(db_, kReadParameter, -1, &read_, nullptr) != SQLITE_OK ||
            sqlite3_prepare_v2(db_, kRaiseReturning, -1, &raise_, nullptr) != SQLITE_OK ||
            sqlite3_bind_text(read_, 1, kReadName, -1, SQLITE_STATIC) != SQLITE_OK ||
            sqlite3_bind_text(raise_, 1, kCounterName, -1, SQLITE_STATIC) != SQLITE_OK)
            throw std::runtime_error(std::string("cannot prepare the bench statements: ") + sqlite3_errmsg(db_));
    }
    ~SqliteRaw() override {
        // Statements go first: sqlite3_close refuses to close a connection that still has some.
        sqlite3_finalize(read_);
        sqlite3_finalize(raise_);
        sqlite3_close(db_);
    }
    SqliteRaw(const SqliteRaw&) = delete;
    SqliteRaw& operator=(const SqliteRaw&) = delete;

    void read_parameter() override {
        bool found = sqlite3_step(read_) == SQLITE_ROW;
        // The column can be read only while the statement stands on its row, so this comes before
        // the reset. The volatile store makes the result count as used.
        volatile int value_bytes = found ? sqlite3_column_bytes(read_, 0) : 0;
        (void)value_bytes;
        // Reset before the throw, so the statement ends its read and is ready for the next call
        // either way.
        sqlite3_reset(read_);
        if (!found) throw std::runtime_error("parameter row missing through the driver");
    }

    int64_t raise_counter() override {
        int64_t raised = sqlite3_step(raise_) == SQLITE_ROW ? sqlite3_column_int64(raise_, 0) : 0;
        // The first step gives the row with the raised number; stepping on to the end completes
        // the statement, and with it the transaction it runs in by itself.
        while (sqlite3_step(raise_) == SQLITE_ROW) {
        }
        sqlite3_reset(raise_);
        return raised;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* read_ = nullptr;
    sqlite3_stmt* raise_ = nullptr;
};

bool bench_sqlite(double seconds) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the six X in place, so the string is not const and holds the real folder
    // name afterwards.
    std::string folder = (fs::temp_directory_path() / "vynode-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a temporary folder");
    vy::DatabaseOptions options;
    options.dialect = vy::Dialect::Sqlite;
    options.path = folder + "/bench.sqlite3";
    bool ok;
    {
        // The block closes the layer's connections before the folder goes. SQLite keeps its log
        // and shared memory files beside the database, so removing the folder takes those too.
        vy::Database db(options);
        ok = bench_database("sqlite", db, [&] { return std::make_unique<SqliteRaw>(options.path); }, seconds);
    }
    fs::remove_all(folder);
    return ok;
}

// ---- MariaDB ----

struct MysqlServer {
    std::string host, user, password;
    unsigned port;
};

std::optional<MysqlServer> mysql_server_from_env() {
    const char* host = std::getenv("VYNODE_TEST_MYSQL_HOST");
    // An unset or empty host means no server was named, and `main` then leaves the MariaDB part
    // out.
    if (!host || !*host) return std::nullopt;
    auto env = [](const char* key) {
        const char* v = std::getenv(key);
        return std::string(v ? v : "");
    };
    std::string port = env("VYNODE_TEST_MYSQL_PORT");
    // An unset variable reads as empty text, so a missing port becomes 3306. Text that is no
    // number makes std::stoul throw, which `main` reports.
    return MysqlServer{host, env("VYNODE_TEST_MYSQL_USER"), env("VYNODE_TEST_MYSQL_PASSWORD"),
                       port.empty() ? 3306u : unsigned(std::stoul(port))};
}

// The caller owns the handle and closes it. A null `database` connects without choosing one, as
// `ScratchDatabase` needs before its database exists.
MYSQL* mysql_connect(const MysqlServer& server, const char* database) {
    MYSQL* mysql = mysql_init(nullptr);
    if (!mysql || !mysql_real_connect(mysql, server.host.c_str(), server.user.c_str(), server.password.c_str(),
                                      database, server.port, nullptr, 0)) {
        // Copied before the close, since mysql_error points into the handle.
        std::string why = mysql ? mysql_error(mysql) : "";
        mysql_close(mysql);
        throw std::runtime_error("cannot reach the MariaDB server: " + why);
    }
    return mysql;
}

MYSQL_STMT* mysql_prepare(MYSQL* mysql, const char* sql) {
    MYSQL_STMT* stmt = mysql_stmt_init(mysql);
    if (!stmt || mysql_stmt_prepare(stmt, sql, std::strlen(sql)) != 0)
        throw std::runtime_error(std::string("cannot prepare a bench statement: ") + mysql_error(mysql));
    return stmt;
}

// A text parameter bound to a name that lives as long as the program.
MYSQL_BIND text_parameter(const char* text, unsigned long& length) {
    // The bind stores the address of `length`, not its value, so the caller has to pass a variable
    // that outlives the statement's use; `MysqlRaw` passes its own fields.
    length = std::strlen(text);
    MYSQL_BIND bind{};
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = const_cast<char*>(text);
    bind.buffer_length = length;
    bind.length = &length;
    return bind;
}

// The bound buffers are fields of the object itself, so it must stay where it was built; copying
// is deleted for this and for the handles it closes.
class MysqlRaw : public RawConnection {
public:
    MysqlRaw(const MysqlServer& server, const std::string& database)
        : mysql_(mysql_connect(server, database.c_str())),
          read_(mysql_prepare(mysql_, kReadParameter)),
          raise_(mysql_prepare(mysql_, kRaiseLastInsertId)),
          read_raised_(mysql_prepare(mysql_, kReadLastInsertId)) {
        read_name_ = text_parameter(kReadName, read_name_length_);
        counter_name_ = text_parameter(kCounterName, counter_name_length_);
        value_.buffer_type = MYSQL_TYPE_STRING;
        value_.buffer = value_text_;
        value_.buffer_length = sizeof value_text_;
        value_.length = &value_length_;
        raised_.buffer_type = MYSQL_TYPE_LONGLONG;
        raised_.buffer = &raised_value_;
        // Bound once for the life of the statements: each execute and fetch reuses the same
        // buffers, so the timed methods neither prepare nor bind.
        if (mysql_stmt_bind_param(read_, &read_name_) != 0 || mysql_stmt_bind_result(read_, &value_) != 0 ||
            mysql_stmt_bind_param(raise_, &counter_name_) != 0 || mysql_stmt_bind_result(read_raised_, &raised_) != 0)
            throw std::runtime_error("cannot bind the bench statements");
    }
    ~MysqlRaw() override {
        mysql_stmt_close(read_);
        mysql_stmt_close(raise_);
        mysql_stmt_close(read_raised_);
        mysql_close(mysql_);
    }
    MysqlRaw(const MysqlRaw&) = delete;
    MysqlRaw& operator=(const MysqlRaw&) = delete;

    void read_parameter() override {
        // Storing the result brings it wholly to the client, which frees the connection for its
        // next statement. Fetch gives 0 only for a row, so an empty result counts as not found.
        bool found = mysql_stmt_execute(read_) == 0 && mysql_stmt_store_result(read_) == 0 &&
                     mysql_stmt_fetch(read_) == 0;
        mysql_stmt_free_result(read_);
        if (!found) throw std::runtime_error("parameter row missing through the driver");
    }

    int64_t raise_counter() override {
        // Stops when the update failed or changed no row. Reading on would return the number
        // LAST_INSERT_ID() still holds from an earlier raise on this connection.
        if (mysql_stmt_execute(raise_) != 0 || mysql_stmt_affected_rows(raise_) != 1) return 0;
        bool read = mysql_stmt_execute(read_raised_) == 0 && mysql_stmt_store_result(read_raised_) == 0 &&
                    mysql_stmt_fetch(read_raised_) == 0;
        mysql_stmt_free_result(read_raised_);
        return read ? raised_value_ : 0;
    }

private:
    // Fields are initialised in the order declared, so the connection has to stay above the
    // statements prepared on it.
    MYSQL* mysql_;
    MYSQL_STMT* read_;
    MYSQL_STMT* raise_;
    MYSQL_STMT* read_raised_;
    MYSQL_BIND read_name_{}, counter_name_{}, value_{}, raised_{};
    unsigned long read_name_length_ = 0, counter_name_length_ = 0, value_length_ = 0;
    char value_text_[64];
    long long raised_value_ = 0;
};

// A fresh database on the server for the length of the run, dropped after.
class ScratchDatabase {
public:
    explicit ScratchDatabase(const MysqlServer& server)
        : admin_(mysql_connect(server, nullptr)), name_("vyb_" + vy::random_hex(12)) {
        if (mysql_query(admin_, ("CREATE DATABASE `" + name_ + "` CHARACTER SET utf8mb4").c_str()) != 0) {
            std::string why = mysql_error(admin_);
            // A constructor that throws gets no destructor call, so the connection is closed here,
            // after its message was copied.
            mysql_close(admin_);
            throw std::runtime_error("cannot create the bench database: " + why);
        }
    }
    ~ScratchDatabase() {
        mysql_query(admin_, ("DROP DATABASE `" + name_ + "`").c_str());
        mysql_close(admin_);
    }
    ScratchDatabase(const ScratchDatabase&) = delete;
    ScratchDatabase& operator=(const ScratchDatabase&) = delete;

    const std::string& name() const { return name_; }

private:
    MYSQL* admin_;
    std::string name_;
};

bool bench_mysql(const MysqlServer& server, double seconds) {
    // Declared before `db`, so it is destroyed after it: the layer's connections are closed by the
    // time the database is dropped.
    ScratchDatabase scratch(server);
    vy::DatabaseOptions options;
    options.dialect = vy::Dialect::MySql;
    options.server = server.host;
    options.port = int(server.port);
    options.user = server.user;
    options.password = server.password;
    options.database = scratch.name();
    vy::Database db(options);
    return bench_database("mariadb", db, [&] { return std::make_unique<MysqlRaw>(server, scratch.name()); },
                          seconds);
}

}  // namespace

int main(int argc, char** argv) {
    // The time is for each timed run, not for the whole. A database has two read runs and four
    // raise runs, so the default of 3 s takes about 18 s for each.
    double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
    // atof gives 0 for text that is no number, so that ends here as well; written with the
    // negation, the test also turns away NaN.
    if (!(seconds > 0)) {
        std::fprintf(stderr, "usage: %s [SECONDS_EACH]\n", argv[0]);
        return 2;
    }
    try {
        bool consecutive = bench_sqlite(seconds);
        // MariaDB is measured even when the SQLite numbers failed their check, and one failure in
        // either makes the exit code 1.
        if (std::optional<MysqlServer> server = mysql_server_from_env()) consecutive &= bench_mysql(*server, seconds);
        return consecutive ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_registry_rates: %s\n", e.what());
        return 1;
    }
}
