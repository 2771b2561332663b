// Points transfers through a running node's gateway: many users log in, each with points,
// then senders post `integral_transfer` between random pairs as fast as the node answers, one
// request per connection. Prints vouchers per second, the p50 and p99 reply times, and checks
// that the users' points add up to what they started with and every account balances.
//
//   bench_points_transfers --port PORT --db sqlite --path FILE            (the node's SQLite file)
//   bench_points_transfers --port PORT --db mysql --server H --dbport P --database D --user U --password W
//   options: --users N (200) --senders S (32) --transfers T (10000)
//
// The accounts are written straight into the node's database before the logins.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_users.h"
#include "core/lib/db.h"
#include "core/lib/json.h"
#include "ledger/accounts.h"
#include "ledger/amount.h"

namespace {

using bench::percentile;

using Clock = std::chrono::steady_clock;

constexpr int64_t kFirstUser = 7100001;
constexpr vy::Micro kStartingPoints = 1'000'000 * vy::kMicroPerUnit;

struct Options {
    uint16_t port = 0;
    bench::DatabaseFlags database;
    int users = 200;
    int senders = 32;
    int transfers = 10000;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Flags flags(argc, argv);
    o.port = uint16_t(flags.number("--port", 0));
    o.database = bench::read_database_flags(flags);
    o.users = std::max(2, flags.number("--users", o.users));
    o.senders = std::max(1, flags.number("--senders", o.senders));
    o.transfers = std::max(1, flags.number("--transfers", o.transfers));
    if (o.port == 0) throw std::runtime_error("--port is required");
    return o;
}

bench::Accounts accounts(const Options& o) { return {kFirstUser, o.users, "139", "bench"}; }

void fund_users(vy::Database& db, const Options& o) {
    std::string start = vy::amount_text(kStartingPoints);
    for (int u = 0; u < o.users; ++u) {
        std::string accountid = vy::GetUserAccount(db, vy::kUserOwner, kFirstUser + u);
        db.exec("UPDATE integralaccount SET balance = ?, debits = ?, credits = ? WHERE accountid = ?",
                {start, start, vy::amount_text(0), accountid});
    }
}

// The users' points together, and whether every account's balance is its debits less credits.
std::pair<vy::Micro, bool> books(vy::Database& db, const Options& o) {
    vy::Micro users_total = 0;
    bool balanced = true;
    for (const vy::Value& row : db.rowsa("SELECT a.balance, a.debits, a.credits, u.userid FROM integralaccount a"
                                         " LEFT JOIN integralaccountuser u ON u.accountid = a.accountid")) {
        vy::Micro balance = *vy::stored_amount(row["balance"]);
        balanced = balanced && balance == *vy::stored_amount(row["debits"]) - *vy::stored_amount(row["credits"]);
        int64_t user = vy::numint(row["userid"]);
        if (user >= kFirstUser && user < kFirstUser + o.users) users_total += balance;
    }
    return {users_total, balanced};
}

int run(const Options& o) {
    vy::Database db(bench::database_options(o.database));
    accounts(o).add(db);
    fund_users(db, o);
    std::vector<std::string> tokens(size_t(o.users));
    {
        std::vector<std::thread> logins;
        std::atomic<int> next{0};
        for (int t = 0; t < 16; ++t)
            logins.emplace_back([&] {
                for (int i; (i = next++) < o.users;) tokens[size_t(i)] = bench::login(o.port, accounts(o), kFirstUser + i);
            });
        for (auto& t : logins) t.join();
    }

    std::atomic<int> next{0}, failed{0};
    std::mutex latency_lock;
    std::vector<double> latencies_ms;
    auto begin = Clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < o.senders; ++t)
        senders.emplace_back([&] {
            std::vector<double> mine;
            for (int seq; (seq = next++) < o.transfers;) {
                int payer = seq % o.users;
                int payee = (payer + 1 + (seq * 7919) % (o.users - 1)) % o.users;
                vy::Value request = vy::Value::of(
                    {{"functionname", "integral_transfer"}, {"tovyid", kFirstUser + payee}, {"value", "0.1"}});
                auto sent = Clock::now();
                std::string reply = bench::post_route(o.port, request, tokens[size_t(payer)]);
                mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                if (vy::json_read(reply).value["status"] != vy::Value(true)) ++failed;
            }
            std::lock_guard guard(latency_lock);
            latencies_ms.insert(latencies_ms.end(), mine.begin(), mine.end());
        });
    for (auto& t : senders) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();

    auto [users_total, balanced] = books(db, o);
    bool exact = users_total == kStartingPoints * o.users;
    std::printf("users %d, senders %d, transfers %d\n", o.users, o.senders, o.transfers);
    std::printf("vouchers_per_second %.0f\n", double(o.transfers - failed.load()) / seconds);
    std::printf("failed_transfers %d\n", failed.load());
    std::printf("p50_reply_ms %.2f\n", percentile(latencies_ms, 0.50));
    std::printf("p99_reply_ms %.2f\n", percentile(latencies_ms, 0.99));
    std::printf("totals_exact %s, accounts_balanced %s\n", exact ? "yes" : "no", balanced ? "yes" : "no");
    return failed.load() == 0 && exact && balanced ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_points_transfers: %s\n", e.what());
        return 2;
    }
}
