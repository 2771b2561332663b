// Activity lists (`activities_getlist` of the "activity" module, the current view) through a
// running node's gateway: ACTIVITIES public-to-nobody activities of many creators, of which
// VISIBLE name the viewers' chat group in their audience. Clients post one request per
// connection as fast as the node answers, each for a random page of 10 of the VISIBLE; a reply
// counts when it lists a full page and the right record count. Prints pages per second with
// p50 and p99, and the failed reads.
//
//   bench_activity_lists --port PORT --db sqlite --path FILE       (the node's SQLite file)
//   bench_activity_lists --port PORT --db mysql --server H --dbport P --database D --user U --password W
//   options: --activities N (100000) --visible V (2000) --clients C (16) --requests R (4000)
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

constexpr int64_t kFirstViewer = 7600001;
constexpr int kViewers = 4;
constexpr int64_t kFirstCreator = 7610001;
constexpr int kCreators = 1000;
constexpr int64_t kRoom = 7600001;
constexpr int kPageSize = 10;

struct Options {
    bench::LoadFlags load;
    int activities = 100000;
    int visible = 2000;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Flags flags(argc, argv);
    o.load = bench::read_load_flags(flags, 16, 4000);
    o.activities = std::max(1, flags.number("--activities", o.activities));
    o.visible = std::clamp(flags.number("--visible", o.visible), kPageSize, o.activities);
    return o;
}

const bench::Accounts kReaders{kFirstViewer, kViewers, "136", "viewer"};

// Every activity has its creator's private entry and an extension row (published, pending);
// every `activities / visible`-th also names the viewers' group.
void fill(const Options& o, vy::Database& db) {
    for (int v = 0; v < kViewers; ++v)
        db.exec("INSERT INTO roomuser (roomid, vyid, usertype) VALUES (?, ?, 2)", {kRoom, kFirstViewer + v});
    bench::BulkInsert activities(db,
                                 "INSERT INTO activities (sid, vyid, acttype, actcaption, actinfo, actstart, actend, "
                                 "createdate, status, roomid)",
                                 10);
    bench::BulkInsert entries(db, "INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items, createdate)", 6);
    bench::BulkInsert extensions(db,
                                 "INSERT INTO plugin_extension (sid, appid, dappuuid, releasetype, releaseitem, "
                                 "examinestatus, createdate)",
                                 7);
    const int stride = o.activities / o.visible;
    for (int i = 0; i < o.activities; ++i) {
        std::string sid = vy::uuid();
        int64_t creator = kFirstCreator + i % kCreators;
        std::string created = vy::local_time_text(std::time_t(1700000000 + i));
        activities.add({sid, creator, 1 + i % 6, "activity " + std::to_string(i), "about it", "2098-01-01 09:00:00",
                        "2099-01-01 09:00:00", created, 0, 0});
        entries.add({vy::uuid(), "activity", sid, 0, std::to_string(creator), created});
        if (i % stride == 0 && i / stride < o.visible)
            entries.add({vy::uuid(), "activity", sid, 22, std::to_string(kRoom), created});
        extensions.add({vy::uuid(), "activity", sid, 1, std::to_string(creator), 1, created});
    }
    activities.flush();
    entries.flush();
    extensions.flush();
}

bool full_page(const vy::Value& reply, int visible) {
    const vy::Value& data = reply["data"];
    return data["actlist"].seq_len() == size_t(kPageSize) && vy::numint(data["recordcount"]) == visible;
}

int run(const Options& o) {
    vy::Database db(bench::database_options(o.load.database));
    kReaders.add(db);
    auto filling = Clock::now();
    fill(o, db);
    std::printf("activities %d, visible to the viewers %d, clients %d, requests %d\n", o.activities, o.visible,
                o.load.clients, o.load.requests);
    std::printf("fill_seconds %.1f\n", std::chrono::duration<double>(Clock::now() - filling).count());
    std::vector<std::string> tokens;
    for (int v = 0; v < kViewers; ++v) tokens.push_back(bench::login(o.load.port, kReaders, kFirstViewer + v));
    auto request_for = [](int page) {
        return vy::Value::of({{"modulename", "activity"},
                              {"functionname", "activities_getlist"},
                              {"type", 0},
                              {"page", page},
                              {"pagesize", kPageSize}});
    };
    std::string first = bench::post_route(o.load.port, request_for(0), tokens[0]);
    if (!full_page(vy::json_read(first).value, o.visible))
        throw std::runtime_error("the first page is not full: " + first.substr(0, 300));

    const int pages = o.visible / kPageSize;
    return bench::run_gateway_load(
        {.port = o.load.port,
         .clients = o.load.clients,
         .requests = o.load.requests,
         .rate_name = "activity_pages_per_second",
         .prefix = "activity_page",
         // pages spread over the viewer's list, the same for each run
         .request = [&](int n) { return request_for(int((uint32_t(n) * 2654435761u) % uint32_t(pages))); },
         .bearer = [&](int, int c) { return tokens[size_t(c % kViewers)]; },
         .good = [&](const vy::Value& reply) { return full_page(reply, o.visible); }});
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_activity_lists: %s\n", e.what());
        return 2;
    }
}
