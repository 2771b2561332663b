// What the message benchmarks share: the node's database named by the same flags, accounts
// written straight into it, and logins and gateway posts on a connection of their own each.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/password.h"
#include "core/lib/urlencoded.h"

namespace bench {

constexpr const char* kPassword = "bench-Password";

// `--db sqlite --path FILE` or `--db mysql --server H --dbport P --database D --user U --password W`.
struct DatabaseFlags {
    std::string db = "sqlite";
    std::string path, server = "127.0.0.1", database, user, password;
    int dbport = 3306;
};

// The command line as "--flag value" pairs.
class Flags {
public:
    Flags(int argc, char** argv) {
        for (int i = 1; i + 1 < argc; i += 2) values_[argv[i]] = argv[i + 1];
    }
    std::string text(const char* flag, const std::string& fallback) const {
        auto it = values_.find(flag);
        return it == values_.end() ? fallback : it->second;
    }
    int number(const char* flag, int fallback) const {
        auto it = values_.find(flag);
        return it == values_.end() ? fallback : std::atoi(it->second.c_str());
    }

private:
    std::map<std::string, std::string> values_;
};

inline DatabaseFlags read_database_flags(const Flags& flags) {
    DatabaseFlags d;
    d.db = flags.text("--db", d.db);
    d.path = flags.text("--path", "");
    d.server = flags.text("--server", d.server);
    d.dbport = flags.number("--dbport", d.dbport);
    d.database = flags.text("--database", "");
    d.user = flags.text("--user", "");
    d.password = flags.text("--password", "");
    return d;
}

inline vy::DatabaseOptions database_options(const DatabaseFlags& flags) {
    vy::DatabaseOptions d;
    if (flags.db == "sqlite") {
        d.dialect = vy::Dialect::Sqlite;
        d.path = flags.path;
        return d;
    }
    d.dialect = vy::Dialect::MySql;
    d.server = flags.server;
    d.port = flags.dbport;
    d.database = flags.database;
    d.user = flags.user;
    d.password = flags.password;
    return d;
}

// Accounts `first` .. `first + count - 1`, named `name` and the number, each with its phone
// login and the bench password.
struct Accounts {
    int64_t first;
    int count;
    std::string phone_prefix;
    std::string name;

    std::string phone_of(int64_t vyid) const { return phone_prefix + std::to_string(vyid); }

    void add(vy::Database& db) const {
        std::string hash = vy::password_hash(kPassword);
        std::string now = vy::local_time_text(std::time(nullptr));
        for (int i = 0; i < count; ++i) {
            int64_t vyid = first + i;
            db.exec(
                "INSERT INTO userreg (vyid, svypassword, sphone, svyname, istatus, firstlogin, createdate) "
                "VALUES (?, ?, ?, ?, 0, 1, ?)",
                {vyid, hash, phone_of(vyid), name + " " + std::to_string(vyid), now});
            db.exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, 1, ?, 0, ?)",
                    {vyid, phone_of(vyid), now});
        }
    }
};

// One POST to /route on its own connection; the reply body, empty when none came.
inline std::string post_route(uint16_t port, const vy::Value& request, const std::string& bearer) {
    std::string body = "data=" + vy::url_encode(vy::json_write(request));
    std::string http =
        "POST /route HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n";
    if (!bearer.empty()) http += "Authorization: " + bearer + "\r\n";
    http += "\r\n" + body;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return "";
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, http.data(), http.size(), MSG_NOSIGNAL) == ssize_t(http.size())) {
        char buf[16384];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
    }
    ::close(fd);
    size_t split = reply.find("\r\n\r\n");
    return split == std::string::npos ? "" : reply.substr(split + 4);
}

// The bearer token of the account's login by phone.
inline std::string login(uint16_t port, const Accounts& accounts, int64_t vyid) {
    std::string reply = post_route(port,
                                   vy::Value::of({{"functionname", "loginfortype"},
                                                  {"logintype", 0},
                                                  {"username", accounts.phone_of(vyid)},
                                                  {"password", kPassword}}),
                                   "");
    vy::Value parsed = vy::json_read(reply).value;
    if (parsed["code"] != vy::Value(0))
        throw std::runtime_error("login of " + std::to_string(vyid) + " failed: " + reply);
    return parsed["token"].as_text();
}

// The value at fraction `p` (0 to 1) of the sorted values, nearest rank; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

// What every gateway load benchmark is told: the node's port, its database, and how many
// clients send how many requests.
struct LoadFlags {
    uint16_t port = 0;
    DatabaseFlags database;
    int clients = 1;
    int requests = 1;
};

// The load flags, `clients` and `requests` their defaults. Throws without --port.
inline LoadFlags read_load_flags(const Flags& flags, int clients, int requests) {
    LoadFlags load;
    load.port = uint16_t(flags.number("--port", 0));
    load.database = read_database_flags(flags);
    load.clients = std::max(1, flags.number("--clients", clients));
    load.requests = std::max(1, flags.number("--requests", requests));
    if (load.port == 0) throw std::runtime_error("--port is required");
    return load;
}

// What a load of gateway requests sends and how its replies are judged.
struct GatewayLoad {
    uint16_t port = 0;
    int clients = 1;
    int requests = 0;
    std::string rate_name = {};                            // the line of requests per second
    std::string prefix = {};                               // of the p50, p99 and failure lines
    std::function<vy::Value(int n)> request;               // request n
    std::function<std::string(int n, int client)> bearer;  // the token request n is sent with
    std::function<bool(const vy::Value& reply)> good;
};

// What a load gave: each reply's time, the time it all took, the replies that were not good.
struct GatewayRun {
    std::vector<double> latencies_ms;
    double seconds = 0;
    int failed = 0;
    std::string first_failure;
};

// Sends the requests from `clients` threads.
inline GatewayRun measure_gateway_load(const GatewayLoad& load) {
    using Clock = std::chrono::steady_clock;
    std::atomic<int> failed{0};
    GatewayRun run;  // first_failure is written by the one client that failed first
    std::vector<std::vector<double>> latencies(size_t(load.clients));
    run.seconds = side_by_side(load.clients, load.requests, [&](int n, int c) {
        vy::Value request = load.request(n);
        std::string bearer = load.bearer(n, c);
        auto sent = Clock::now();
        std::string reply = post_route(load.port, request, bearer);
        latencies[size_t(c)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        if (load.good(vy::json_read(reply).value)) return;
        if (failed++ == 0) run.first_failure = reply.substr(0, 300);
    });
    for (auto& l : latencies) run.latencies_ms.insert(run.latencies_ms.end(), l.begin(), l.end());
    run.failed = failed.load();
    return run;
}

// The same, printing the rate, p50 and p99 and the failures with the first failed reply. 0
// when every reply was good, else 1.
inline int run_gateway_load(const GatewayLoad& load) {
    GatewayRun run = measure_gateway_load(load);
    std::printf("%s %.0f\n", load.rate_name.c_str(), double(load.requests) / run.seconds);
    std::printf("%s_p50_ms %.2f\n", load.prefix.c_str(), percentile(run.latencies_ms, 0.50));
    std::printf("%s_p99_ms %.2f\n", load.prefix.c_str(), percentile(run.latencies_ms, 0.99));
    std::printf("%s_failed %d\n", load.prefix.c_str(), run.failed);
    if (run.failed > 0) std::printf("first failed reply: %s\n", run.first_failure.c_str());
    return run.failed == 0 ? 0 : 1;
}

}  // namespace bench
