// Department adds from parallel callers, on SQLite and, when a MariaDB server is named, on
// MariaDB: every caller adding under one parent of one organisation (all waiting for that
// tree), and each caller in an organisation of its own. Prints one figure a line:
// "<database> department_adds_per_s N (C callers, <one organisation|own organisations>)".
//
//   bench_department_adds [CALLERS] [ADDS_PER_CALLER]
//
// CALLERS times ADDS_PER_CALLER is at most 999, the numbers one parent holds. MariaDB:
// VYNODE_TEST_MYSQL_* name the server (scripts/mariadb.sh sets them).
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "core/lib/settings.h"
#include "host/host.h"
#include "org/departments.h"
#include "org/schema.h"
#include "scratch_mariadb.h"

namespace {

using namespace vy;

constexpr int64_t kFirstOrg = 800500;

void measure(const char* label, Database& db, int callers, int adds, bool shared_tree) {
    ensure_tables(db, org_tables());
    SettingsLoad load = load_settings(std::nullopt, std::filesystem::temp_directory_path().string());
    if (!load.ok()) throw std::runtime_error(load.error);
    HostOptions options;
    Host host(options);  // never started: the department operations use only the database
    Node node{*load.settings, host, db};

    std::vector<std::thread> threads;
    std::vector<int> failures(size_t(callers), 0);
    auto start = std::chrono::steady_clock::now();
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&, c] {
            int64_t orgid = shared_tree ? kFirstOrg : kFirstOrg + 1 + c;
            for (int i = 0; i < adds; ++i) {
                Value data = Value::of({{"orgid", orgid}, {"itype", 0}, {"deptname", "Dept " + std::to_string(i)}});
                Call call{node, Road::Internal, "org", "sys_org_setdept", data, nullptr, nullptr, nullptr};
                if (!sys_org_setdept(call)["status"].as_bool()) ++failures[size_t(c)];
            }
        });
    for (std::thread& t : threads) t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int failed : failures)
        if (failed) throw std::runtime_error(std::string(label) + ": " + std::to_string(failed) + " adds failed");
    std::printf("%s department_adds_per_s %.1f (%d callers, %s)\n", label, callers * adds / seconds, callers,
                shared_tree ? "one organisation" : "own organisations");
}

void bench_sqlite(int callers, int adds) {
    for (bool shared_tree : {true, false}) {
        std::string folder = (std::filesystem::temp_directory_path() / "vybench-depts-XXXXXX").string();
        if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a temporary folder");
        {
            DatabaseOptions options;
            options.dialect = Dialect::Sqlite;
            options.path = folder + "/bench.sqlite3";
            Database db(options);
            measure("sqlite", db, callers, adds, shared_tree);
        }
        std::filesystem::remove_all(folder);
    }
}

void bench_mariadb(int callers, int adds) {
    for (bool shared_tree : {true, false})
        bench::with_scratch_mariadb("vybench_depts_",
                                    [&](Database& db) { measure("mariadb", db, callers, adds, shared_tree); });
}

}  // namespace

int main(int argc, char** argv) {
    int callers = argc > 1 ? std::atoi(argv[1]) : 8;
    int adds = argc > 2 ? std::atoi(argv[2]) : 100;
    if (callers <= 0 || adds <= 0 || callers * adds > 999) {
        std::fprintf(stderr, "usage: %s [CALLERS] [ADDS_PER_CALLER], at most 999 adds in all\n", argv[0]);
        return 2;
    }
    try {
        bench_sqlite(callers, adds);
        bench_mariadb(callers, adds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_department_adds: %s\n", e.what());
        return 1;
    }
    return 0;
}
