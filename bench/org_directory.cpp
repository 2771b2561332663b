// The organisation directory (`sys_org_getorgunion` of the "org" module) through a running
// node's gateway: ORGS approved top-level organisations spread over TYPES types and many
// cities, one in fifty marked hot, of which SELECTED lie in the city the requests filter by.
// Clients post one request per connection as fast as the node answers; a reply counts when it
// lists exactly the SELECTED organisations. Prints reads per second with p50 and p99, and the
// failed reads.
//
//   bench_org_directory --port PORT --db sqlite --path FILE       (the node's SQLite file)
//   bench_org_directory --port PORT --db mysql --server H --dbport P --database D --user U --password W
//   options: --orgs N (10000) --types T (20) --selected S (200) --clients C (32) --requests R (20000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_users.h"
#include "bulk_insert.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kReader = 7400001;
constexpr int64_t kFirstOrg = 740001;
constexpr int64_t kFirstType = 74001;  // clear of any seeded type numbers
constexpr int kHotEvery = 50;
constexpr const char* kProvince = "广东省";
constexpr const char* kCity = "深圳市";

struct Options {
    bench::LoadFlags load;
    int orgs = 10000;
    int types = 20;
    int selected = 200;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Flags flags(argc, argv);
    o.load = bench::read_load_flags(flags, 32, 20000);
    o.orgs = std::max(1, flags.number("--orgs", o.orgs));
    o.types = std::max(1, flags.number("--types", o.types));
    o.selected = std::clamp(flags.number("--selected", o.selected), 1, o.orgs);
    return o;
}

const bench::Accounts kAccounts{kReader, 1, "137", "reader"};

// Every `orgs / selected`-th organisation lies in the filtered city; the others spread over
// cities of other provinces.
void fill(const Options& o, vy::Database& db) {
    bench::BulkInsert types(db, "INSERT INTO orgtype (orgtypeid, orgtypename, orderid)", 3);
    for (int t = 0; t < o.types; ++t) types.add({kFirstType + t, "type " + std::to_string(t), o.types - t});
    types.flush();
    bench::BulkInsert orgs(db,
                           "INSERT INTO orgreg (orgid, orgname, orgtype, createvyid, homepage, companylogo, "
                           "companydesc, province, city, area, street, orderid, examinestatus, orghot, parentorgid)",
                           15);
    const int stride = o.orgs / o.selected;
    for (int i = 0; i < o.orgs; ++i) {
        bool selected = i % stride == 0 && i / stride < o.selected;
        std::string n = std::to_string(i);
        orgs.add({kFirstOrg + i, "organisation " + n, kFirstType + i % o.types, kReader, "/home/" + n,
                  "/logo/" + n + ".png", "about organisation " + n,
                  selected ? kProvince : "province " + std::to_string(i % 30),
                  selected ? kCity : "city " + std::to_string(i % 97), "area " + std::to_string(i % 7), "", i, 5,
                  i % kHotEvery == 0 ? 1 : 0, 0});
    }
    orgs.flush();
}

size_t listed(const vy::Value& reply) {
    size_t n = 0;
    const vy::Value& groups = reply["data"]["orgunion"];
    for (size_t g = 1; g <= groups.seq_len(); ++g) n += groups[int64_t(g)]["orglist"].seq_len();
    return n;
}

int run(const Options& o) {
    vy::Database db(bench::database_options(o.load.database));
    kAccounts.add(db);
    auto filling = Clock::now();
    fill(o, db);
    std::printf("organisations %d, types %d, selected by the city %d, clients %d, requests %d\n", o.orgs, o.types,
                o.selected, o.load.clients, o.load.requests);
    std::printf("fill_seconds %.1f\n", std::chrono::duration<double>(Clock::now() - filling).count());
    std::string token = bench::login(o.load.port, kAccounts, kReader);
    vy::Value request = vy::Value::of({{"modulename", "org"},
                                       {"functionname", "sys_org_getorgunion"},
                                       {"orgid", 0},
                                       {"province", kProvince},
                                       {"city", kCity}});
    size_t first = listed(vy::json_read(bench::post_route(o.load.port, request, token)).value);
    if (first != size_t(o.selected))
        throw std::runtime_error("the directory lists " + std::to_string(first) + " organisations");

    return bench::run_gateway_load(
        {.port = o.load.port,
         .clients = o.load.clients,
         .requests = o.load.requests,
         .rate_name = "directory_reads_per_second",
         .prefix = "directory",
         .request = [&](int) { return request; },
         .bearer = [&](int, int) { return token; },
         .good = [&](const vy::Value& reply) { return listed(reply) == size_t(o.selected); }});
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_org_directory: %s\n", e.what());
        return 2;
    }
}
