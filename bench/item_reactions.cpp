// Likes and comment pages through a running node's gateway, on an item that already holds
// 10,000 comments and 50,000 votes: senders toggle likes of many users on the item as fast
// as the node answers, one request per connection, then readers fetch pages of 20 comments
// at random. Prints toggles per second with their p50/p99 reply times, the p50/p99 page
// times, and whether the item's stored like count matches its like rows.
//
//   bench_item_reactions --port PORT --db sqlite --path FILE            (the node's SQLite file)
//   bench_item_reactions --port PORT --db mysql --server H --dbport P --database D --user U --password W
//   options: --users N (500) --senders S (32) --toggles T (10000) --pages P (2000)
//            --comments C (10000) --votes V (50000)
//
// Tokens are signed with the bench node's key; the reactions are written straight into the
// node's database.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_users.h"
#include "bulk_insert.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/token.h"

namespace {

using bench::percentile;

constexpr int64_t kFirstUser = 7600001;
constexpr const char* kItem = "bench-item";
constexpr const char* kApp = "bench-app";
constexpr const char* kNodeKey = "bench-key";  // the key bench_node.sh gives the node
constexpr int kPageSize = 20;

struct Options {
    uint16_t port = 0;
    bench::DatabaseFlags database;
    int users = 500, senders = 32, toggles = 10000, pages = 2000, comments = 10000, votes = 50000;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Flags flags(argc, argv);
    o.port = uint16_t(flags.number("--port", 0));
    o.database = bench::read_database_flags(flags);
    o.users = std::max(1, flags.number("--users", o.users));
    o.senders = std::max(1, flags.number("--senders", o.senders));
    o.toggles = std::max(1, flags.number("--toggles", o.toggles));
    o.pages = std::max(1, flags.number("--pages", o.pages));
    o.comments = std::max(1, flags.number("--comments", o.comments));
    o.votes = std::max(0, flags.number("--votes", o.votes));
    if (o.port == 0) throw std::runtime_error("--port is required");
    return o;
}

std::string bearer(int64_t vyid) {
    vy::Value record = vy::Value::of({{"vyid", vyid}});
    return "Bearer " + vy::token_sign(record, kNodeKey, std::time(nullptr)).payload.as_text();
}

std::string comment_sid(int i) { return "bench-comment-" + std::to_string(i); }

// The item's comments by the users in turn, and votes of distinct users on them, up and down.
void fill(vy::Database& db, const Options& o) {
    bench::BulkInsert users(db, "INSERT INTO userreg (vyid, svyname, avatar)", 3);
    for (int u = 0; u < o.users; ++u) users.add({kFirstUser + u, "bench " + std::to_string(u), "/a.png"});
    users.flush();
    const std::string head =
        "INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, stext, vyid, createdate, status, parentid)";
    bench::BulkInsert rows(db, head, 9);
    for (int i = 0; i < o.comments; ++i)
        rows.add({comment_sid(i), kApp, kItem, 1, "comment " + std::to_string(i), kFirstUser + i % o.users,
                  vy::local_time_text(std::time(nullptr) - o.comments + i), 0, ""});
    for (int v = 0; v < o.votes; ++v)
        rows.add({"bench-vote-" + std::to_string(v), kApp, kItem, 2 + v % 2, "",
                  kFirstUser + (v / o.comments) % o.users, vy::now_text(), 0, comment_sid(v % o.comments)});
    rows.flush();
}

// `count` requests on `threads` threads, each from the user `user` names.
bench::GatewayRun run_requests(const Options& o, int count, int threads, std::function<vy::Value(int)> request,
                               const std::function<int64_t(int)>& user, std::function<bool(const vy::Value&)> ok) {
    std::vector<std::string> tokens(size_t(o.users));
    for (int u = 0; u < o.users; ++u) tokens[size_t(u)] = bearer(kFirstUser + u);
    bench::GatewayRun run = bench::measure_gateway_load(
        {.port = o.port,
         .clients = threads,
         .requests = count,
         .request = std::move(request),
         .bearer = [&](int n, int) { return tokens[size_t(user(n) - kFirstUser)]; },
         .good = std::move(ok)});
    if (run.failed > 0) std::fprintf(stderr, "first failed reply: %s\n", run.first_failure.c_str());
    return run;
}

int run(const Options& o) {
    vy::Database db(bench::database_options(o.database));
    fill(db, o);

    bench::GatewayRun toggles = run_requests(
        o, o.toggles, o.senders,
        [](int) {
            return vy::Value::of(
                {{"functionname", "comments_set"}, {"dappid", kApp}, {"dappuuid", kItem}, {"itype", 0}});
        },
        [&](int seq) { return kFirstUser + seq % o.users; },
        [](const vy::Value& reply) {
            return reply["status"] == vy::Value(true) && reply["reviewresult"] == vy::Value(1);
        });

    const int pages_of_item = (o.comments + kPageSize - 1) / kPageSize;
    bench::GatewayRun pages = run_requests(
        o, o.pages, std::min(o.senders, 8),
        [&](int seq) {
            return vy::Value::of({{"functionname", "comments_getlist"},
                                  {"dappuuid", kItem},
                                  {"page", (seq * 7919) % pages_of_item},
                                  {"pagesize", kPageSize}});
        },
        [&](int seq) { return kFirstUser + seq % o.users; },
        [](const vy::Value& reply) { return reply["slist"].seq_len() == size_t(kPageSize); });

    int64_t likes = vy::numint(
        db.rowsa("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ? AND itype = 0", {kItem}).front()["n"]);
    int64_t stored =
        vy::numint(db.rowsa("SELECT praisecount AS n FROM plugin_extension WHERE dappuuid = ?", {kItem}).front()["n"]);
    std::printf("users %d, senders %d, comments %d, votes %d\n", o.users, o.senders, o.comments, o.votes);
    std::printf("toggles_per_second %.0f\n", double(o.toggles - toggles.failed) / toggles.seconds);
    std::printf("failed_toggles %d\n", toggles.failed);
    std::printf("p50_toggle_ms %.2f\n", percentile(toggles.latencies_ms, 0.50));
    std::printf("p99_toggle_ms %.2f\n", percentile(toggles.latencies_ms, 0.99));
    std::printf("pages_per_second %.0f\n", double(o.pages - pages.failed) / pages.seconds);
    std::printf("failed_pages %d\n", pages.failed);
    std::printf("p50_page_ms %.2f\n", percentile(pages.latencies_ms, 0.50));
    std::printf("p99_page_ms %.2f\n", percentile(pages.latencies_ms, 0.99));
    std::printf("like_rows %lld, praisecount %lld, %s\n", (long long)likes, (long long)stored,
                likes == stored ? "matching" : "NOT matching");
    return toggles.failed == 0 && pages.failed == 0 && likes == stored ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_item_reactions: %s\n", e.what());
        return 2;
    }
}
