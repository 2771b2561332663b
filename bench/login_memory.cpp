// The memory a running node holds after logins: its resident size fresh, right after many
// password logins (`loginfortype` by phone, each a password check) and again after a pause.
// Prints the three sizes and the logins per second.
//
//   bench_login_memory --port PORT --pid NODE_PID --db sqlite --path FILE
//   bench_login_memory --port PORT --pid NODE_PID --db mysql --server H --dbport P --database D --user U --password W
//   options: --logins N (1000) --clients C (16) --settle S (seconds before the last size, 3)
//
// The accounts are written straight into the node's database before the logins.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_users.h"
#include "core/lib/db.h"

namespace {

constexpr int64_t kFirstUser = 7400001;

struct Options {
    uint16_t port = 0;
    int pid = 0;
    bench::DatabaseFlags database;
    int logins = 1000;
    int clients = 16;
    int settle_seconds = 3;
};

Options parse(int argc, char** argv) {
    bench::Flags flags(argc, argv);
    Options o;
    o.port = uint16_t(flags.number("--port", 0));
    o.pid = flags.number("--pid", 0);
    o.database = bench::read_database_flags(flags);
    o.logins = std::max(1, flags.number("--logins", o.logins));
    o.clients = std::max(1, flags.number("--clients", o.clients));
    o.settle_seconds = std::max(0, flags.number("--settle", o.settle_seconds));
    if (o.port == 0 || o.pid == 0) throw std::runtime_error("--port and --pid are required");
    return o;
}

// The process's resident set in MiB.
double resident_mib(int pid) {
    long kb = bench::resident_kb(pid);
    if (kb == 0) throw std::runtime_error("no resident size for process " + std::to_string(pid));
    return double(kb) / 1024.0;
}

int run(const Options& o) {
    const bench::Accounts accounts{kFirstUser, o.logins, "139", "memory"};
    {
        vy::Database db(bench::database_options(o.database));
        accounts.add(db);
    }
    std::printf("resident_fresh_mib %.1f\n", resident_mib(o.pid));

    std::atomic<int> failed{0};
    double seconds = bench::side_by_side(o.clients, o.logins, [&](int i, int) {
        try {
            bench::login(o.port, accounts, kFirstUser + i);
        } catch (const std::exception&) {
            ++failed;
        }
    });

    std::printf("logins %d, clients %d\n", o.logins, o.clients);
    std::printf("logins_per_second %.0f\n", double(o.logins) / seconds);
    std::printf("failed_logins %d\n", failed.load());
    std::printf("resident_after_logins_mib %.1f\n", resident_mib(o.pid));
    std::this_thread::sleep_for(std::chrono::seconds(o.settle_seconds));
    std::printf("resident_after_%ds_mib %.1f\n", o.settle_seconds, resident_mib(o.pid));
    return failed.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_login_memory: %s\n", e.what());
        return 2;
    }
}
