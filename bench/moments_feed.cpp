// The moments feed (`dynamic_getlist` of the "dynamic" module) through a running node's
// gateway: MOMENTS moments of one app by many authors, each with its private audience entry,
// release and review row, VISIBLE of them also naming the viewer. Clients post one request
// per connection for pages of 10 among the first 20 the viewer sees; a reply counts when it
// holds 10 filled items and the full count. Prints pages per second with p50 and p99, and the
// failed pages.
//
//   bench_moments_feed --port PORT --db sqlite --path FILE       (the node's SQLite file)
//   bench_moments_feed --port PORT --db mysql --server H --dbport P --database D --user U --password W
//   options: --moments N (100000) --visible V (2000) --clients C (16) --requests R (5000)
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

constexpr int64_t kViewer = 7500001;
constexpr int64_t kFirstAuthor = 7510000;
constexpr int kAuthors = 1000;
constexpr int kPageSize = 10;
constexpr int kPages = 20;
constexpr const char* kApp = "bench-feed";

struct Options {
    bench::LoadFlags load;
    int moments = 100000;
    int visible = 2000;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Flags flags(argc, argv);
    o.load = bench::read_load_flags(flags, 16, 5000);
    o.moments = std::max(1, flags.number("--moments", o.moments));
    o.visible = std::clamp(flags.number("--visible", o.visible), kPageSize * kPages, o.moments);
    return o;
}

const bench::Accounts kAccounts{kViewer, 1, "139", "viewer"};

// Every `moments / visible`-th moment names the viewer as a person entry.
void fill(const Options& o, vy::Database& db) {
    bench::BulkInsert moments(db,
                              "INSERT INTO dynamic (sid, appid, type, item, content, files, createdate, createvyid, "
                              "dynamictype)",
                              9);
    bench::BulkInsert audience(db, "INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items, createdate)", 6);
    bench::BulkInsert extensions(db,
                                 "INSERT INTO plugin_extension (sid, appid, dappuuid, releasetype, releaseitem, "
                                 "examinestatus, praisecount, reviewcount, readcount, createdate)",
                                 10);
    const int stride = o.moments / o.visible;
    int named = 0;
    for (int i = 0; i < o.moments; ++i) {
        std::string sid = "moment-" + std::to_string(i);
        int64_t author = kFirstAuthor + i % kAuthors;
        char created[32];
        std::snprintf(created, sizeof created, "2026-%02d-%02d %02d:%02d:%02d", 1 + i / 100000 % 12, 1 + i / 3600 % 28,
                      i / 60 % 24, i % 60, i / 7 % 60);
        moments.add({sid, kApp, 0, "", "moment " + std::to_string(i), "[]", created, author, 1 + i % 3});
        audience.add({"c-" + sid, kApp, sid, 0, std::to_string(author), created});
        if (i % stride == 0 && named < o.visible) {
            audience.add({"v-" + sid, kApp, sid, 21, std::to_string(kViewer), created});
            ++named;
        }
        extensions.add({"e-" + sid, kApp, sid, 1, std::to_string(author), 1, i % 5, i % 3, i % 11, created});
    }
    moments.flush();
    audience.flush();
    extensions.flush();
}

bool full_page(const vy::Value& reply, int visible) {
    const vy::Value& data = reply["data"];
    return data["glist"].seq_len() == size_t(kPageSize) && data["record"]["ct"] == vy::Value(visible) &&
           data["glist"][kPageSize]["sname"].is_text();
}

vy::Value page_request(int page) {
    return vy::Value::of({{"modulename", "dynamic"},
                          {"functionname", "dynamic_getlist"},
                          {"page", page},
                          {"pagesize", kPageSize},
                          {"permissions", vy::Value::of({{"modid", "bench"}, {"appid", kApp}, {"operid", 5}})},
                          {"constraints", vy::Value::record()}});
}

int run(const Options& o) {
    vy::Database db(bench::database_options(o.load.database));
    kAccounts.add(db);
    auto filling = Clock::now();
    fill(o, db);
    std::printf("moments %d, visible to the viewer %d, clients %d, requests %d\n", o.moments, o.visible, o.load.clients,
                o.load.requests);
    std::printf("fill_seconds %.1f\n", std::chrono::duration<double>(Clock::now() - filling).count());
    std::string token = bench::login(o.load.port, kAccounts, kViewer);
    std::string first = bench::post_route(o.load.port, page_request(0), token);
    if (!full_page(vy::json_read(first).value, o.visible))
        throw std::runtime_error("the first page is not full: " + first.substr(0, 300));

    return bench::run_gateway_load({.port = o.load.port,
                                    .clients = o.load.clients,
                                    .requests = o.load.requests,
                                    .rate_name = "feed_pages_per_second",
                                    .prefix = "feed",
                                    .request = [](int n) { return page_request(n % kPages); },
                                    .bearer = [&](int, int) { return token; },
                                    .good = [&](const vy::Value& reply) { return full_page(reply, o.visible); }});
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_moments_feed: %s\n", e.what());
        return 2;
    }
}
