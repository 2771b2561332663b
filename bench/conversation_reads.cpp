// Conversation reads through a running node's gateway: users who each keep C conversations
// among M stored direct messages (and a few groups each) read their conversation list
// (`msg_getdisuser`, the newest page) and history pages (`msg_getoffline`, the newest page
// with one partner), each reader posting one request per connection as fast as the node
// answers. Prints lists and pages per second with their p50 and p99, failed reads, on MariaDB
// the statements and pings the server got per read (the benchmark's own two status reads
// included), and the query plans of the list's read and of a history page.
//
//   bench_conversation_reads --port PORT --db sqlite --path FILE       (the node's SQLite file)
//   bench_conversation_reads --port PORT --db mysql --server H --dbport P --database D --user U --password W
//   options: --users N (1000) --conversations C (200) --messages M (200000) --readers R (32)
//            --lists L (20000) --pages P (20000) --pagesize S (20) --logins K (200)
//
// The rows are written straight into the node's database before the logins: both copies of
// every message and both conversation rows of every pair; partners keep each other as friends
// except every tenth pair, which are strangers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_users.h"
#include "bulk_insert.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "messaging/conversation_copies.h"
#include "messaging/conversations.h"
#include "messaging/strangers.h"

namespace {

using bench::percentile;

using Clock = std::chrono::steady_clock;

constexpr int64_t kFirstUser = 7300001;
constexpr int64_t kFirstGroup = 730001;
constexpr int kGroupsPerUser = 5;
constexpr int kMessagesPerGroup = 20;

struct Options {
    uint16_t port = 0;
    bench::DatabaseFlags database;
    int users = 1000;
    int conversations = 200;
    int messages = 200000;
    int readers = 32;
    int lists = 20000;
    int pages = 20000;
    int pagesize = 20;
    int logins = 200;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Flags flags(argc, argv);
    o.port = uint16_t(flags.number("--port", 0));
    o.database = bench::read_database_flags(flags);
    o.users = flags.number("--users", o.users);
    o.conversations = std::max(2, flags.number("--conversations", o.conversations) / 2 * 2);
    o.messages = std::max(1, flags.number("--messages", o.messages));
    o.readers = std::max(1, flags.number("--readers", o.readers));
    o.lists = std::max(1, flags.number("--lists", o.lists));
    o.pages = std::max(1, flags.number("--pages", o.pages));
    o.pagesize = std::max(1, flags.number("--pagesize", o.pagesize));
    o.logins = std::clamp(flags.number("--logins", o.logins), 1, o.users);
    if (o.port == 0) throw std::runtime_error("--port is required");
    if (o.users <= o.conversations) throw std::runtime_error("--users must exceed --conversations");
    return o;
}

bench::Accounts accounts(const Options& o) { return {kFirstUser, o.users, "136", "reader"}; }

using bench::BulkInsert;

int64_t user_at(const Options& o, int64_t i) { return kFirstUser + (i % o.users); }

// Pair p joins user p / half and the user `1 + p % half` places after him.
struct Pair {
    int64_t a, b;
    bool friends;
};
Pair pair_of(const Options& o, int64_t p) {
    int64_t half = o.conversations / 2;
    int64_t step = 1 + p % half;
    return {user_at(o, p / half), user_at(o, p / half + step), step % 10 != 0};
}

void fill(const Options& o, vy::Database& db) {
    const int64_t pairs = int64_t(o.users) * (o.conversations / 2);
    const std::time_t base = std::time(nullptr) - o.messages - 10;
    {
        BulkInsert messages(db,
                            "INSERT INTO message (msgid, sendvyid, tovyid, message, type, status, from_user, op, "
                            "parent, sendtype, ischain, created)",
                            12);
        for (int64_t k = 0; k < o.messages; ++k) {
            Pair p = pair_of(o, k % pairs);
            bool forward = (k / pairs) % 2 == 0;
            int64_t from = forward ? p.a : p.b, to = forward ? p.b : p.a;
            std::string id = "bench-" + std::to_string(k), when = vy::local_time_text(base + k);
            for (int64_t copy : {0, 1})
                messages.add({id, from, to, "message " + std::to_string(k), 0, 0, "nil", "msg", "", copy, 0, when});
        }
        messages.flush();
    }
    {
        BulkInsert rows(db,
                        "INSERT INTO message_list (msglistid, sendvyid, tovyid, message, lastmsgid, type, unreaded, "
                        "from_user, favorite_type, updated)",
                        10);
        BulkInsert friends(db, "INSERT INTO userfriend (vyid, friendvyid, istatus)", 3);
        std::string when = vy::local_time_text(base + o.messages);
        for (int64_t p = 0; p < pairs; ++p) {
            Pair pair = pair_of(o, p);
            for (auto [owner, other] : {std::pair{pair.a, pair.b}, std::pair{pair.b, pair.a}}) {
                rows.add({std::to_string(owner) + ">" + std::to_string(other), owner, other, "", "", 0, p % 5, "nil", "",
                          when});
                if (pair.friends) friends.add({owner, other, 0});
            }
        }
        rows.flush();
        friends.flush();
    }
    {
        const int64_t groups = std::max<int64_t>(1, o.users / 10);
        BulkInsert rooms(db, "INSERT INTO room (roomid, roomname, roomtype, createvyid)", 4);
        BulkInsert members(db, "INSERT INTO roomuser (roomid, vyid, disturbing, unreaded)", 4);
        BulkInsert posts(db,
                         "INSERT INTO roommessage (msgid, sendvyid, roomid, message, type, status, from_user, op, "
                         "parent, sendtype, ischain, created)",
                         12);
        for (int64_t g = 0; g < groups; ++g) {
            rooms.add({kFirstGroup + g, "group " + std::to_string(g), 1, user_at(o, g * 10)});
            for (int m = 0; m < kMessagesPerGroup; ++m)
                posts.add({"bench-room-" + std::to_string(g) + "-" + std::to_string(m), user_at(o, g * 10 + m),
                           kFirstGroup + g, "post", 0, 0, "nil", "roommsg", "", 0, 0,
                           vy::local_time_text(base + (g * 997 + m * 7919) % o.messages)});
        }
        for (int64_t u = 0; u < o.users; ++u)
            for (int j = 0; j < kGroupsPerUser; ++j)
                members.add({kFirstGroup + (u / 10 + j * 7) % groups, user_at(o, u), j == 0 ? 1 : 0, j});
        rooms.flush();
        members.flush();
        posts.flush();
    }
}

// What the MariaDB server has been sent: statements and pings.
struct ServerCommands {
    int64_t statements = 0, pings = 0;
};
ServerCommands server_commands(vy::Database& db) {
    ServerCommands sent;
    if (!db.is_mysql()) return sent;
    for (const vy::Value& row :
         db.rowsa("SHOW GLOBAL STATUS WHERE Variable_name IN ('Questions', 'Com_admin_commands')")) {
        int64_t n = vy::numint(row["Value"]);
        (row["Variable_name"] == vy::Value("Questions") ? sent.statements : sent.pings) = n;
    }
    return sent;
}

// `count` requests from `readers` threads; `request(i)` names the reader and the request.
struct Run {
    double per_second = 0;
    double p50_ms = 0, p99_ms = 0;
    int failed = 0;
    struct {
        double statements = 0, pings = 0;  // sent to a MariaDB server per read
    } per_read;
};
template <typename Request, typename Accept>
Run load(const Options& o, vy::Database& db, int count, const std::vector<std::string>& tokens, Request request,
         Accept accept) {
    std::atomic<int> next{0}, failed{0};
    std::vector<std::vector<double>> latencies(size_t(o.readers));
    ServerCommands before = server_commands(db);
    auto begin = Clock::now();
    std::vector<std::thread> readers;
    for (int t = 0; t < o.readers; ++t)
        readers.emplace_back([&, t] {
            for (int i; (i = next++) < count;) {
                auto [reader, body] = request(i);
                auto sent = Clock::now();
                std::string reply = bench::post_route(o.port, body, tokens[size_t(reader)]);
                latencies[size_t(t)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                if (!accept(vy::json_read(reply).value)) ++failed;
            }
        });
    for (auto& t : readers) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    ServerCommands after = server_commands(db);
    std::vector<double> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    Run run{double(count) / seconds, percentile(all, 0.50), percentile(all, 0.99), failed.load(), {}};
    run.per_read.statements = double(after.statements - before.statements) / count;
    run.per_read.pings = double(after.pings - before.pings) / count;
    return run;
}

// The plan of a statement as the node runs it, one line per step.
void print_plan(vy::Database& db, const char* label, const std::string& sql, const std::vector<vy::Value>& params) {
    std::string explain = db.is_mysql() ? "EXPLAIN " : "EXPLAIN QUERY PLAN ";
    std::printf("plan %s:\n", label);
    for (const vy::Value& row : db.rowsa(explain + sql, params)) {
        std::string line;
        for (const auto& [key, value] : row.as_record())
            if (value.is_present()) line += (line.empty() ? "" : " ") + key.as_text() + "=" + vy::json_write(value);
        std::printf("  %s\n", line.c_str());
    }
}

// The node's own reads, as the messaging readers build them.
void print_plans(const Options& o, vy::Database& db) {
    int64_t user = kFirstUser, partner = kFirstUser + 1;
    auto print = [&db](const char* label, const vy::Statement& statement) {
        print_plan(db, label, statement.sql, statement.params);
    };
    print("conversation list candidates", vy::conversation_candidates_statement(user, o.pagesize, 0));
    print("history page", vy::conversation_page_statement(vy::ConversationCopies{user, partner}, o.pagesize, 0));
    print("stranger unread total", vy::stranger_unread_statement(user));
}

void print_run(const char* what, const Run& r) {
    std::printf("%s_per_second %.0f\n", what, r.per_second);
    std::printf("%s_p50_ms %.2f\n", what, r.p50_ms);
    std::printf("%s_p99_ms %.2f\n", what, r.p99_ms);
    std::printf("%s_failed %d\n", what, r.failed);
    if (r.per_read.statements != 0)
        std::printf("%s_statements_per_read %.2f\n%s_pings_per_read %.2f\n", what, r.per_read.statements, what,
                    r.per_read.pings);
}

int run(const Options& o) {
    vy::Database db(bench::database_options(o.database));
    accounts(o).add(db);
    auto filled = Clock::now();
    fill(o, db);
    std::printf("users %d, conversations per user %d, messages %d, readers %d, page size %d\n", o.users,
                o.conversations, o.messages, o.readers, o.pagesize);
    std::printf("fill_seconds %.1f\n", std::chrono::duration<double>(Clock::now() - filled).count());

    std::vector<std::string> tokens(size_t(o.logins));
    {
        std::vector<std::thread> logins;
        std::atomic<int> next{0};
        for (int t = 0; t < 16; ++t)
            logins.emplace_back([&] {
                for (int i; (i = next++) < o.logins;) tokens[size_t(i)] = bench::login(o.port, accounts(o), kFirstUser + i);
            });
        for (auto& t : logins) t.join();
    }

    // The readers spread over the logged-in users; a history page is read with one of the
    // reader's partners.
    Run lists = load(
        o, db, o.lists, tokens,
        [&](int i) {
            return std::pair{i % o.logins, vy::Value::of({{"functionname", "msg_getdisuser"}, {"page", 0},
                                                          {"pagesize", o.pagesize}})};
        },
        [&](const vy::Value& reply) { return reply["status"] == vy::Value(true) && reply["result"].seq_len() > 0; });
    Run pages = load(
        o, db, o.pages, tokens,
        [&](int i) {
            int reader = i % o.logins;
            int64_t partner = user_at(o, reader + 1 + (i / o.logins) % (o.conversations / 2));
            return std::pair{reader, vy::Value::of({{"functionname", "msg_getoffline"}, {"tovyid", partner},
                                                    {"page", 0}, {"pagesize", o.pagesize}})};
        },
        [&](const vy::Value& reply) { return reply["code"] == vy::Value(0) && reply["slist"].seq_len() > 0; });
    print_run("conversation_lists", lists);
    print_run("history_pages", pages);
    print_plans(o, db);
    return lists.failed == 0 && pages.failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_conversation_reads: %s\n", e.what());
        return 2;
    }
}
