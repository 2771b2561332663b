// The rows the node writes for a message, written with the bare drivers and nothing else: the
// ceiling the node's message road is measured against. Tables come from the node's own schema
// code on a fresh database; the accounts and the group are written first.
//
//   direct: the sender's and the receiver's `message` copies, both `message_list` upserts (in
//           key order) and the `pushmsg` entry;
//   room:   the `roommessage` row, the members' `roomuser` unread raise and one delivered
//           `roommessagelist` row per member but the sender, in inserts of at most 100 rows.
//
// One transaction per message, statements prepared once per connection and reused. SQLite: one
// thread on one connection (WAL, synchronous=NORMAL and temporary data in memory like the node;
// a single writer is SQLite's best, since writers exclude each other), with checkpoints on a
// thread of their own (inside the commits they sync the file and cost about 40 % here).
// MariaDB: S threads with a connection each. Prints messages per second.
//
//   bench_raw_messages --kind direct|room --db sqlite --path FILE
//   bench_raw_messages --kind direct|room --db mysql --server H --dbport P --database D --user U --password W
//   options: --messages M (20000) --users N (direct, 200) --members N (room, 500)
//            --connections S (MariaDB, 64)
#include <mysql.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_users.h"
#include "core/app/schema.h"
#include "core/lib/cache_keys.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/push.h"
#include "messaging/message_codes.h"
#include "messaging/room_send.h"

namespace {

using Clock = std::chrono::steady_clock;
using vy::Statement;
using vy::Value;

constexpr int64_t kFirstUser = 7000001;
constexpr int64_t kRoomId = 100001;
constexpr size_t kRowsPerInsert = 100;
constexpr size_t kDeliveryColumns = 7;
constexpr const char* kPushTitleSuffix = "给你发送了一条消息";
constexpr auto kCheckpointEvery = std::chrono::milliseconds(20);

struct Options {
    std::string kind = "direct";
    bench::DatabaseFlags database;
    int messages = 20000;
    int users = 200;
    int members = 500;
    int connections = 64;
};

Options parse(int argc, char** argv) {
    Options o;
    bench::Flags flags(argc, argv);
    o.kind = flags.text("--kind", o.kind);
    o.database = bench::read_database_flags(flags);
    o.messages = std::max(1, flags.number("--messages", o.messages));
    o.users = std::max(2, flags.number("--users", o.users));
    o.members = std::max(2, flags.number("--members", o.members));
    o.connections = std::max(1, flags.number("--connections", o.connections));
    if (o.kind != "direct" && o.kind != "room") throw std::runtime_error("--kind is direct or room");
    return o;
}

// ---- The rows, as the node builds them ----

// What the node keeps of a logged-in receiver and stores with each copy: the account record
// without its password, as the login leaves it in the online list.
std::vector<std::string> online_records(vy::Database& db, int64_t first, int count) {
    std::vector<std::string> records;
    for (int i = 0; i < count; ++i) {
        Value account = db.first("SELECT * FROM userreg WHERE vyid = ?", {first + i}).row;
        account.remove("svypassword");
        account.set("user", vy::online_key(Value(first + i)));
        account.set("ischainsql", 0);
        account.set("exp", int64_t(std::time(nullptr)) + 30 * 86400);
        records.push_back(vy::json_write(account));
    }
    return records;
}

const char* const kCopyInsert =
    "INSERT INTO message (msgid, sendvyid, tovyid, message, type, status, from_user, op, parent, sendtype, "
    "ischain, created) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?)";

std::string list_upsert_sql(bool mysql) {
    const std::string insert =
        "INSERT INTO message_list (msglistid, sendvyid, tovyid, message, lastmsgid, type, unreaded, from_user, "
        "favorite_type, updated) VALUES (?, ?, ?, ?, ?, ?, 1, ?, '', ?) ";
    if (mysql)
        return insert +
               "ON DUPLICATE KEY UPDATE message = VALUES(message), lastmsgid = VALUES(lastmsgid), "
               "type = VALUES(type), updated = VALUES(updated), unreaded = unreaded + 1";
    return insert +
           "ON CONFLICT(msglistid) DO UPDATE SET message = excluded.message, lastmsgid = excluded.lastmsgid, "
           "type = excluded.type, updated = excluded.updated, unreaded = message_list.unreaded + 1";
}

// The receiver of message `seq`, as bench_direct_messages picks it.
int receiver_of(int seq, int sender, int users) {
    int step = 1 + (seq * 7919) % (users - 1);
    return (sender + step) % users;
}

std::vector<Statement> direct_rows(const Options& o, bool mysql, const std::vector<std::string>& online, int seq) {
    int sender_index = seq % o.users;
    int64_t sender = kFirstUser + sender_index;
    int64_t receiver = kFirstUser + receiver_of(seq, sender_index, o.users);
    std::string msgid = vy::vycuuid(), time = vy::now_text(), body = "b" + std::to_string(seq);
    const std::string& from_user = online[size_t(receiver - kFirstUser)];
    auto copy = [&](int64_t sendtype) {
        return Statement{kCopyInsert, {msgid, sender, receiver, body, 0, from_user, vy::kNoRecord, "", sendtype, 0, time}};
    };
    auto list = [&](int64_t owner, int64_t partner) {
        return Statement{list_upsert_sql(mysql),
                         {vy::conversation_key(owner, partner), owner, partner, body, msgid, 0, from_user, time}};
    };
    bool sender_first = vy::conversation_key(sender, receiver) < vy::conversation_key(receiver, sender);
    int64_t first = sender_first ? sender : receiver, second = sender_first ? receiver : sender;
    std::string title = "bench " + std::to_string(sender) + kPushTitleSuffix;
    std::string entry = vy::json_write(Value::of({{"vyid", receiver}, {"msg", body}, {"title", title}}));
    return {copy(vy::kSenderCopy), copy(vy::kReceiverCopy), list(first, second), list(second, first),
            vy::pushmsg_insert(entry)};
}

// Every member is online, so every delivery row is delivered.
std::vector<Statement> room_rows(const Options& o, int seq) {
    int64_t sender = kFirstUser + seq % o.members;
    std::string msgid = vy::vycuuid(), time = vy::now_text();
    std::vector<Statement> rows{
        {"INSERT INTO roommessage (msgid, sendvyid, roomid, message, type, status, from_user, op, parent, sendtype, "
         "ischain, created) VALUES (?, ?, ?, ?, ?, 0, ?, ?, ?, 0, ?, ?)",
         {msgid, sender, kRoomId, "r" + std::to_string(seq), 0, vy::kNoRecord, "", "", 0, time}},
        {"UPDATE roomuser SET unreaded = COALESCE(unreaded, 0) + 1 WHERE roomid = ? AND shield = 0", {kRoomId}}};
    std::vector<Value> params;
    auto flush = [&] {
        if (params.empty()) return;
        rows.push_back({vy::delivery_insert_sql(params.size() / kDeliveryColumns), std::move(params)});
        params.clear();
    };
    for (int i = 0; i < o.members; ++i) {
        int64_t member = kFirstUser + i;
        if (member == sender) continue;
        params.insert(params.end(),
                      {msgid, sender, kRoomId, member, vy::msg_status::kDelivered, time, time});
        if (params.size() == kRowsPerInsert * kDeliveryColumns) flush();
    }
    flush();
    return rows;
}

void add_members(vy::Database& db, int members) {
    std::string now = vy::now_text();
    for (int i = 0; i < members; ++i)
        db.exec("INSERT INTO roomuser (roomid, vyid, usertype, edittype, createdate, editdate) VALUES (?, ?, ?, 0, ?, ?)",
                {kRoomId, kFirstUser + i, i == 0 ? 1 : 2, now, now});
}

// ---- The bare drivers ----

class RawSqlite {
public:
    explicit RawSqlite(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("PRAGMA temp_store=MEMORY");
        exec("PRAGMA wal_autocheckpoint=0");
        checkpoints_ = std::thread([this, path] { checkpoint_until_stopped(path); });
    }
    ~RawSqlite() {
        stopping_ = true;
        checkpoints_.join();
        for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
        sqlite3_close(db_);
    }
    RawSqlite(const RawSqlite&) = delete;
    RawSqlite& operator=(const RawSqlite&) = delete;

    void transaction(const std::vector<Statement>& rows) {
        exec("BEGIN IMMEDIATE");
        for (const Statement& row : rows) run(row);
        exec("COMMIT");
    }

private:
    // Checkpoints run on a connection of their own, as the node's do, so that no commit syncs
    // the file; the log starts again once one has copied it all.
    void checkpoint_until_stopped(const std::string& path) {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
            while (!stopping_) {
                sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                std::this_thread::sleep_for(kCheckpointEvery);
            }
        }
        sqlite3_close(db);
    }

    void exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db_));
    }

    sqlite3_stmt* prepared(const std::string& sql) {
        for (auto& [text, stmt] : statements_)
            if (text == sql) return stmt;
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
        statements_.emplace_back(sql, stmt);
        return stmt;
    }

    void run(const Statement& row) {
        sqlite3_stmt* stmt = prepared(row.sql);
        for (size_t i = 0; i < row.params.size(); ++i) {
            const Value& v = row.params[i];
            int at = int(i) + 1;
            if (v.is_integer())
                sqlite3_bind_int64(stmt, at, v.as_integer());
            else if (v.is_text())
                sqlite3_bind_text64(stmt, at, v.as_text().data(), v.as_text().size(), SQLITE_STATIC, SQLITE_UTF8);
            else
                sqlite3_bind_null(stmt, at);
        }
        int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
    }

    sqlite3* db_ = nullptr;
    std::vector<std::pair<std::string, sqlite3_stmt*>> statements_;
    std::atomic<bool> stopping_{false};
    std::thread checkpoints_;
};

class RawMysql {
public:
    explicit RawMysql(const bench::DatabaseFlags& d) : mysql_(mysql_init(nullptr)) {
        if (!mysql_ || !mysql_real_connect(mysql_, d.server.c_str(), d.user.c_str(), d.password.c_str(),
                                           d.database.c_str(), unsigned(d.dbport), nullptr, 0))
            throw std::runtime_error(std::string("cannot reach MariaDB: ") + (mysql_ ? mysql_error(mysql_) : ""));
        mysql_set_character_set(mysql_, "utf8mb4");
    }
    ~RawMysql() {
        for (auto& [sql, stmt] : statements_) mysql_stmt_close(stmt);
        mysql_close(mysql_);
    }
    RawMysql(const RawMysql&) = delete;
    RawMysql& operator=(const RawMysql&) = delete;

    void transaction(const std::vector<Statement>& rows) {
        query("START TRANSACTION");
        for (const Statement& row : rows) run(row);
        query("COMMIT");
    }

private:
    void query(const char* sql) {
        if (mysql_query(mysql_, sql) != 0) throw std::runtime_error(std::string(sql) + ": " + mysql_error(mysql_));
    }

    MYSQL_STMT* prepared(const std::string& sql) {
        for (auto& [text, stmt] : statements_)
            if (text == sql) return stmt;
        MYSQL_STMT* stmt = mysql_stmt_init(mysql_);
        if (!stmt || mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0)
            throw std::runtime_error(std::string("prepare: ") + mysql_error(mysql_));
        statements_.emplace_back(sql, stmt);
        return stmt;
    }

    void run(const Statement& row) {
        MYSQL_STMT* stmt = prepared(row.sql);
        binds_.assign(row.params.size(), MYSQL_BIND{});
        integers_.resize(row.params.size());
        lengths_.resize(row.params.size());
        for (size_t i = 0; i < row.params.size(); ++i) {
            const Value& v = row.params[i];
            MYSQL_BIND& b = binds_[i];
            if (v.is_integer()) {
                integers_[i] = v.as_integer();
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &integers_[i];
            } else if (v.is_text()) {
                lengths_[i] = v.as_text().size();
                b.buffer_type = MYSQL_TYPE_STRING;
                b.buffer = const_cast<char*>(v.as_text().data());
                b.buffer_length = lengths_[i];
                b.length = &lengths_[i];
            } else {
                b.buffer_type = MYSQL_TYPE_NULL;
            }
        }
        if (mysql_stmt_bind_param(stmt, binds_.data()) != 0 || mysql_stmt_execute(stmt) != 0)
            throw std::runtime_error(std::string("execute: ") + mysql_stmt_error(stmt));
    }

    MYSQL* mysql_;
    std::vector<std::pair<std::string, MYSQL_STMT*>> statements_;
    std::vector<MYSQL_BIND> binds_;
    std::vector<long long> integers_;
    std::vector<unsigned long> lengths_;
};

// Messages 0 .. M-1 taken in turn by `threads` writers, each with its own connection.
template <typename Connect>
double messages_per_second(const Options& o, int threads, Connect&& connect,
                           const std::function<std::vector<Statement>(int)>& rows_of) {
    std::atomic<int> next{0};
    std::mutex error_lock;
    std::string error;
    auto begin = Clock::now();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&] {
            try {
                auto connection = connect();
                for (int seq; (seq = next++) < o.messages;) connection->transaction(rows_of(seq));
            } catch (const std::exception& e) {
                std::lock_guard guard(error_lock);
                error = e.what();
                next = o.messages;
            }
        });
    for (auto& t : writers) t.join();
    if (!error.empty()) throw std::runtime_error(error);
    return double(o.messages) / std::chrono::duration<double>(Clock::now() - begin).count();
}

int run(const Options& o) {
    bool mysql = o.database.db != "sqlite";
    std::vector<std::string> online;
    {
        vy::Database db(bench::database_options(o.database));
        vy::create_schema(db);
        if (o.kind == "direct") {
            bench::Accounts{kFirstUser, o.users, "137", "bench"}.add(db);
            online = online_records(db, kFirstUser, o.users);
        } else {
            add_members(db, o.members);
        }
    }
    std::function<std::vector<Statement>(int)> rows_of = [&](int seq) {
        return o.kind == "direct" ? direct_rows(o, mysql, online, seq) : room_rows(o, seq);
    };
    double rate = mysql ? messages_per_second(
                              o, o.connections, [&] { return std::make_unique<RawMysql>(o.database); }, rows_of)
                        : messages_per_second(
                              o, 1, [&] { return std::make_unique<RawSqlite>(o.database.path); }, rows_of);
    std::printf("raw_messages_per_second %.0f\n", rate);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(parse(argc, argv));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_raw_messages: %s\n", e.what());
        return 2;
    }
}
