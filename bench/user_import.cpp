// The bulk import of 1,000 new people, each with a password of their own, into an organisation
// with a three-level department path, on SQLite and, when a MariaDB server is named, on
// MariaDB. The import runs on a started host, so the password hashes are made side by side on
// its workers. Prints one figure a line: "<database> import rows_per_s N (workers W)".
//
//   bench_user_import [ROWS] [WORKERS]
//
// MariaDB: VYNODE_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD name the server (scripts/mariadb.sh
// sets them); the program makes a database of its own there and drops it at the end.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "accounts/schema.h"
#include "accounts/user_import.h"
#include "scratch_mariadb.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/random.h"
#include "core/lib/schema.h"
#include "core/lib/settings.h"
#include "core/modules/core_schema.h"
#include "host/host.h"
#include "messaging/schema.h"
#include "org/schema.h"

namespace {

using namespace vy;

// The INSERT into orgreg in measure() spells this number out again; change both together, or the
// request names an organisation that was never added.
constexpr int64_t kOrg = 800227;

// The host needs an event receiver to start, but the benchmark calls the import directly and
// expects no client, so every event is answered with 0.
class NoEvents : public HostEvents {
public:
    Value on_receive_data(int64_t, int64_t, int64_t, int64_t, std::string_view) override { return 0; }
    int64_t on_receive_data_udp(int64_t, int64_t, int64_t, int64_t, std::string_view, const std::string&,
                                int64_t) override {
        return 0;
    }
    int64_t on_client_connected(int64_t) override { return 0; }
    int64_t on_client_close(int64_t) override { return 0; }
    int64_t on_file_msg(int64_t, const std::string&) override { return 0; }
    int64_t on_timer_second(int64_t) override { return 0; }
    int64_t on_receive_data_websocket(int64_t, std::string_view) override { return 0; }
    int64_t on_close_websocket(int64_t) override { return 0; }
};

void run(Database& db, const std::string& sql) {
    DbResult r = db.exec(sql);
    if (!r.ok) throw std::runtime_error(sql + ": " + r.error);
}

// Builds the whole request in memory. The third department level cycles through four names, so
// 1,000 rows put 250 people in each region.
Value import_request(int rows) {
    Value list = Value::record();
    for (int i = 0; i < rows; ++i) {
        // Gives each row its own eleven-digit number, 15000000000 to 15000000999 for 1,000 rows.
        // The value is too large for 32 bits, hence the LL. The password contains it too, so no
        // two rows share one.
        std::string phone = std::to_string(15000000000LL + i);
        list.push(Value::of({{"phone", phone},
                             {"name", "Person " + std::to_string(i)},
                             {"password", "pass-" + phone + "-" + random_hex(6)},
                             {"job", "staff"},
                             {"deptname1", "Head office"},
                             {"deptname2", "Sales"},
                             {"deptname3", "Region " + std::to_string(i % 4)}}));
    }
    return Value::of({{"opertype", 1}, {"orgid", kOrg}, {"userlist", list}});
}

void measure(const char* label, Database& db, int rows, size_t workers) {
    ensure_tables(db, core_tables());
    ensure_tables(db, accounts_tables());
    ensure_tables(db, org_tables());
    ensure_tables(db, messaging_tables());
    // Seeding writes into the core tables, so it has to follow their creation.
    seed_core_tables(db);
    run(db, "INSERT INTO orgreg (orgid, orgname, createvyid) VALUES (800227, 'Bench', 1)");

    SettingsLoad load = load_settings(std::nullopt, std::filesystem::temp_directory_path().string());
    // The settings are dereferenced for the Node below, so a failed load must stop here.
    if (!load.ok()) throw std::runtime_error(load.error);
    HostOptions options;
    options.bind = "127.0.0.1";
    // Zero asks for no particular port, so the run doesn't collide with a node already listening
    // on this machine.
    options.web_port = options.tcp_port = options.udp_port = 0;
    options.workers = workers;
    Host host(options);
    NoEvents events;
    // The host has to be running before the import, which hands its password hashing to the
    // workers.
    host.start(events, {});
    Node node{*load.settings, host, db};

    // Made before the clock starts, so generating the random passwords isn't counted.
    Value request = import_request(rows);
    auto start = std::chrono::steady_clock::now();
    // The import function is called directly, so the figure holds no network or login time.
    Call call{node, Road::Internal, "fun", "reg_userimport", request, nullptr, nullptr, nullptr};
    Value reply = reg_userimport(call);
    // Read before host.stop(), which keeps the shutdown out of the figure.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    host.stop();
    // The rate below divides all requested rows by the time, so it only holds if each one was
    // imported. With 999 successes out of 1,000 this throws and no figure is printed.
    if (numint(reply["success"]) != rows)
        throw std::runtime_error(std::string(label) + ": " + std::to_string(numint(reply["failure"])) + " rows failed");
    std::printf("%s import rows_per_s %.1f (workers %zu, %d rows in %.2f s)\n", label, rows / seconds, workers, rows,
                seconds);
}

void bench_sqlite(int rows, size_t workers) {
    std::string folder = (std::filesystem::temp_directory_path() / "vybench-import-XXXXXX").string();
    if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a temporary folder");
    {
        DatabaseOptions options;
        options.dialect = Dialect::Sqlite;
        options.path = folder + "/bench.sqlite3";
        Database db(options);
        // The host lives inside measure(), so it is gone before the database closes at the end of
        // this block, and the folder is removed last.
        measure("sqlite", db, rows, workers);
    }
    std::filesystem::remove_all(folder);
}

void bench_mariadb(int rows, size_t workers) {
    bench::with_scratch_mariadb("vybench_import_", [&](Database& db) { measure("mariadb", db, rows, workers); });
}

}  // namespace

int main(int argc, char** argv) {
    int rows = argc > 1 ? std::atoi(argv[1]) : 1000;
    // hardware_concurrency() may return 0 when the count is unknown; max then makes it one worker.
    int workers = argc > 2 ? std::atoi(argv[2]) : int(std::max(1u, std::thread::hardware_concurrency()));
    // Checked while workers is still an int: converted to size_t first, -1 would become a huge
    // count and pass.
    if (rows <= 0 || workers <= 0) {
        std::fprintf(stderr, "usage: %s [ROWS] [WORKERS]\n", argv[0]);
        return 2;
    }
    try {
        bench_sqlite(rows, size_t(workers));
        // Runs against a database of its own, so the same phone numbers can be imported a second
        // time without meeting the rows from SQLite.
        bench_mariadb(rows, size_t(workers));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_user_import: %s\n", e.what());
        return 1;
    }
    return 0;
}
