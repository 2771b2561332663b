// One level of the people picker under restricted department visibility, on SQLite and, when
// a MariaDB server is named, on MariaDB: an organisation of 5,000 members and 300 departments
// whose own level holds 30 departments and 200 members, asked for by a member attached to the
// organisation itself. Prints "<database> picker_level_ms median M p90 P (R runs)".
//
//   bench_picker_level [RUNS]
//
// MariaDB: VYNODE_TEST_MYSQL_* name the server (scripts/mariadb.sh sets them).
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/schema.h"
#include "bulk_insert.h"
#include "core/lib/db.h"
#include "core/lib/schema.h"
#include "core/lib/settings.h"
#include "host/host.h"
#include "messaging/schema.h"
#include "org/picker.h"
#include "org/schema.h"
#include "scratch_mariadb.h"

namespace {

using namespace vy;

constexpr int64_t kOrg = 800900;
// Members take consecutive ids from here, 8000000 to 8004999. The first one is also the
// organisation's creator and the member who asks for the level, so it has to stay among the first
// kMembersAtTop.
constexpr int64_t kFirstMember = 8000000;
constexpr int kTopDepartments = 30;
constexpr int kChildrenEach = 9;  // 30 + 270 = 300 departments
constexpr int kMembers = 5000;
constexpr int kMembersAtTop = 200;

// Pads to three digits so that numbers can be joined into a path: top department 7 is "007" and
// its second child is "007002".
std::string number3(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%03d", n);
    return text;
}

// Uses fixed ids throughout, so it expects a database that does not hold this organisation yet.
void fill(Database& db) {
    ensure_tables(db, accounts_tables());
    ensure_tables(db, messaging_tables());
    ensure_tables(db, org_tables());
    db.exec("INSERT INTO orgreg (orgid, orgname, createvyid) VALUES (?, 'Bench', ?)", {kOrg, kFirstMember});
    db.exec("INSERT INTO plugin_orgpurview (orgid, status) VALUES (?, 1)", {kOrg});
    // Keeps each top department directly followed by its nine children: index 0 is "001", 1 is
    // "001001" and 10 is "002".
    std::vector<std::string> departments;
    bench::BulkInsert depts(db, "INSERT INTO orgdept (orgid, deptno, parentno, deptname, orderid)", 5);
    for (int top = 1; top <= kTopDepartments; ++top) {
        std::string deptno = number3(top);
        depts.add({kOrg, deptno, "", "Dept " + deptno, top});
        departments.push_back(deptno);
        for (int child = 1; child <= kChildrenEach; ++child) {
            depts.add({kOrg, deptno + number3(child), deptno, "Dept " + deptno + number3(child), child});
            departments.push_back(deptno + number3(child));
        }
    }
    depts.flush();
    bench::BulkInsert users(db, "INSERT INTO userreg (vyid, svyname, sphone, createdate)", 4);
    bench::BulkInsert members(db, "INSERT INTO orguser (orgid, vyid, vyname, usertype, orderid)", 5);
    bench::BulkInsert links(db, "INSERT INTO orgdeptuser (orgid, vyid, deptno)", 3);
    for (int i = 0; i < kMembers; ++i) {
        int64_t vyid = kFirstMember + i;
        users.add({vyid, "user " + std::to_string(vyid), "138" + std::to_string(vyid), "2026-01-01 00:00:00"});
        members.add({kOrg, vyid, "member " + std::to_string(vyid), 2, i});
        // An empty deptno attaches a member to the organisation itself. The other 4,800 go round
        // the 300 departments, 16 to each; member 200, for example, lands at index 200, which is
        // "021".
        links.add({kOrg, vyid, i < kMembersAtTop ? std::string() : departments[size_t(i) % departments.size()]});
    }
    users.flush();
    members.flush();
    links.flush();
}

// Needs runs of at least 1, since the percentiles index into the collected times. Filling and
// setup stay outside the clock.
void measure(const char* label, Database& db, int runs) {
    fill(db);
    SettingsLoad load = load_settings(std::nullopt, std::filesystem::temp_directory_path().string());
    if (!load.ok()) throw std::runtime_error(load.error);
    HostOptions options;
    Host host(options);  // never started: the picker reads only its cache
    Node node{*load.settings, host, db};
    std::vector<double> ms;
    // All runs share one host, node and database, so state kept there carries over from one run to
    // the next.
    for (int run = 0; run < runs; ++run) {
        Value data = Value::of({{"itype", 3}, {"orgid", kOrg}, {"vyid", kFirstMember}, {"lv", 1}});
        Call call{node, Road::Internal, "fun", "userlist_get", data, nullptr, nullptr, nullptr};
        auto start = std::chrono::steady_clock::now();
        Value reply = userlist_get(call);
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // The level must hold 30 departments and 200 members, 230 entries. Any other size ends the
        // benchmark, so no time is printed for a wrong answer.
        if (reply["slist"].size() != size_t(kTopDepartments + kMembersAtTop))
            throw std::runtime_error(std::string(label) + ": the level holds " +
                                     std::to_string(reply["slist"].size()) + " nodes");
    }
    // Sorting lets a position stand for a percentile: with 50 runs the median is index 25 and p90
    // index 45; with one run both are index 0.
    std::sort(ms.begin(), ms.end());
    std::printf("%s picker_level_ms median %.2f p90 %.2f (%d runs)\n", label, ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], runs);
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 here and gets the usage message.
    int runs = argc > 1 ? std::atoi(argv[1]) : 50;
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s [RUNS]\n", argv[0]);
        return 2;
    }
    try {
        std::string folder = (std::filesystem::temp_directory_path() / "vybench-picker-XXXXXX").string();
        // mkdtemp replaces the X's in place, so folder holds the real name afterwards.
        if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a temporary folder");
        {
            DatabaseOptions options;
            options.dialect = Dialect::Sqlite;
            options.path = folder + "/bench.sqlite3";
            Database db(options);
            measure("sqlite", db, runs);
        }
        // The block above has already closed the database, so its file is no longer in use when
        // the folder goes.
        std::filesystem::remove_all(folder);
        bench::with_scratch_mariadb("vybench_picker_", [&](Database& db) { measure("mariadb", db, runs); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_picker_level: %s\n", e.what());
        return 1;
    }
    return 0;
}
