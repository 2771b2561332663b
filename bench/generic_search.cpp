// The search box and the dapp square on SQLite and, when a MariaDB server is named, on MariaDB:
// `generic_srh` with `itype` 0 for a user with 5,000 direct messages in 50 conversations and
// 10 groups holding 50,000 room messages, among 1,000,000 direct messages of other users (and
// 200,000 room messages of other groups); `dapp_getdappsquare` over 10,000 dapps of which 1,000
// are visible to the user. Prints "<database> <what>_ms median M p90 P (R runs)" and the query
// plans of the search's message reads.
//
//   bench_generic_search [RUNS [SQLITE_FILE]]
//
// With SQLITE_FILE the SQLite data is kept there and, when the file exists, used again.
//
// MariaDB: VYNODE_TEST_MYSQL_* name the server (scripts/mariadb.sh sets them).
#include "dapp/generic_search.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/schema.h"
#include "bench_users.h"
#include "bulk_insert.h"
#include "core/lib/db.h"
#include "core/lib/json.h"
#include "core/lib/schema.h"
#include "core/lib/settings.h"
#include "core/modules/scope_schema.h"
#include "dapp/dapp_square.h"
#include "dapp/schema.h"
#include "host/host.h"
#include "messaging/schema.h"
#include "org/schema.h"
#include "scratch_mariadb.h"

namespace {

using namespace vy;

constexpr int64_t kUser = 9100001;
constexpr int64_t kFirstPeer = 9100100;  // 50 peers
constexpr int kConversations = 50;
// Times kConversations this gives the user's 5,000 direct messages; fill divides kOtherMessages by
// that product, so keep it a divisor for an exact total.
constexpr int kMessagesEach = 100;
constexpr int64_t kFirstRoom = 910001;  // the user's 10 groups, then 40 others
constexpr int kRooms = 10;
constexpr int kRoomMessagesEach = 5000;
constexpr int kOtherRooms = 40;
// The id ranges must stay apart: the user is 9100001, the peers run from 9100100 to 9100149, and
// the others from 9200000 to 9201999.
constexpr int64_t kFirstOther = 9200000;  // 2,000 other users
constexpr int kOthers = 2000;
constexpr int kOtherMessages = 1000000;
constexpr int kDapps = 10000;
constexpr int kVisibleEvery = 10;  // one dapp in ten is public
// Written as the appid of the constraint and extension rows and sent again as the permissions
// appid in measure, so both sides have to use the same value.
constexpr const char* kScope = "dapplist";
// message_text and the dapp titles spell this word out themselves; changing it here alone would
// leave the searches without matches.
constexpr const char* kText = "needle";

// Every fifth number yields a text containing the search word: 10 gives "a needle in message 10",
// 11 gives "hay 11".
std::string message_text(int i) {
    return i % 5 == 0 ? "a needle in message " + std::to_string(i) : "hay " + std::to_string(i);
}

// Creates the tables and writes the whole data set with fixed ids and no random input, so each
// database gets the same rows. It expects tables without these rows, which is why measure can skip
// it for a kept file.
void fill(Database& db) {
    for (const auto& tables : {accounts_tables(), messaging_tables(), org_tables(), dapp_tables(), scope_tables()})
        ensure_tables(db, tables);
    bench::BulkInsert users(db, "INSERT INTO userreg (vyid, svyname, createdate)", 3);
    bench::BulkInsert profiles(db, "INSERT INTO userregsub (vyid, industry_code, area_code, regdate)", 4);
    users.add({kUser, "searcher", "2026-01-01 00:00:00"});
    // These codes are picked to overlap with the other users' profiles below: C39 recurs where i %
    // 20 is 9 (100 users) and 3301050 where i % 10 is 1 (200 users). No other user has both, and
    // the peers get no profile.
    profiles.add({kUser, "C39", "3301050", "2026-01-01 00:00:00"});
    for (int i = 0; i < kConversations; ++i)
        users.add({kFirstPeer + i, "peer " + std::to_string(i), "2026-01-01 00:00:00"});
    for (int i = 0; i < kOthers; ++i) {
        users.add({kFirstOther + i, "other " + std::to_string(i), "2026-01-01 00:00:00"});
        profiles.add({kFirstOther + i, "C" + std::to_string(30 + i % 20), "330" + std::to_string(i % 10) + "050",
                      "2026-01-01 00:00:00"});
    }
    users.flush();
    profiles.flush();

    bench::BulkInsert messages(db, "INSERT INTO message (msgid, sendvyid, tovyid, message, type, sendtype)", 6);
    int64_t number = 0;
    // Stores each message as two rows that share a msgid and differ in sendtype, 0 and 1. The
    // counter is shared by all callers, so own and foreign messages never reuse an id; the table
    // ends with 2 * 1,005,000 rows.
    auto direct = [&](int64_t from, int64_t to, const std::string& text) {
        std::string msgid = "m" + std::to_string(++number);
        messages.add({msgid, from, to, text, 0, 0});
        messages.add({msgid, from, to, text, 0, 1});
    };
    // Other users' messages interleaved with the user's, so that neither sits apart on disk.
    const int others_per_own = kOtherMessages / (kConversations * kMessagesEach);
    for (int i = 0; i < kConversations * kMessagesEach; ++i) {
        // Both 2 and 5 divide 50, so direction and match depend on the peer alone. Odd peers only
        // receive from the user and even peers only send; the needles fall on peers 0, 5, 10 up to
        // 45, with 100 in each of those ten conversations, 500 sent and 500 received.
        int64_t peer = kFirstPeer + i % kConversations;
        if (i % 2) direct(kUser, peer, message_text(i));
        else direct(peer, kUser, message_text(i));
        for (int k = 0; k < others_per_own; ++k) {
            int n = i * others_per_own + k;
            // The receiver is n / 2000 + 1 places after the sender, an offset from 1 to 500, so
            // nobody writes to themselves and the pairs change on each pass over the users. For n
            // = 4321 the sender is 321 and the receiver 324.
            direct(kFirstOther + n % kOthers, kFirstOther + (n / kOthers + 1 + n) % kOthers, message_text(n));
        }
    }
    messages.flush();

    bench::BulkInsert rooms(db, "INSERT INTO room (roomid, roomname, createvyid)", 3);
    bench::BulkInsert members(db, "INSERT INTO roomuser (roomid, vyid, createdate)", 3);
    bench::BulkInsert said(db, "INSERT INTO roommessage (msgid, roomid, sendvyid, message, type)", 5);
    for (int r = 0; r < kRooms + kOtherRooms; ++r) {
        int64_t roomid = kFirstRoom + r;
        rooms.add({roomid, "room " + std::to_string(r), kFirstOther});
        // The searching user joins only rooms 0 to 9. In the other rooms the first member is an
        // other user with offset 10 to 49, which cannot collide with the speaker added next,
        // offset 110 to 149.
        members.add({roomid, r < kRooms ? kUser : kFirstOther + r, "2026-01-01 00:00:00"});
        members.add({roomid, kFirstOther + 100 + r, "2026-01-01 00:00:00"});
    }
    for (int i = 0; i < (kRooms + kOtherRooms) * kRoomMessagesEach; ++i) {
        // Messages go round the rooms in turn, so the user's are spread among the foreign ones. As
        // with the peers, the match depends on the room: of the user's ten, rooms 0 and 5 hold
        // only needles, 10,000 in all, and the other eight hold none.
        int r = i % (kRooms + kOtherRooms);
        said.add({"r" + std::to_string(i), kFirstRoom + r, kFirstOther + 100 + r, message_text(i), 0});
    }
    rooms.flush();
    members.flush();
    said.flush();

    bench::BulkInsert dapps(db, "INSERT INTO dapp (sid, appid, vyid, apptype, title, createdate, dappgood, dapphot)",
                            8);
    bench::BulkInsert entries(db, "INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items)", 5);
    bench::BulkInsert extensions(
        db, "INSERT INTO plugin_extension (sid, appid, dappuuid, releasetype, releaseitem, examinestatus)", 6);
    for (int i = 0; i < kDapps; ++i) {
        std::string sid = "dapp-" + std::to_string(i);
        // Owners come from the first 1,000 other users, so the searching user owns no dapp and the
        // owner entries below never name them.
        int64_t owner = kFirstOther + i % 1000;
        bool visible = i % kVisibleEvery == 0;
        // Visible dapps alternate between dappgood 0 and 1, 500 of each: dapp 10 gets 1 and dapp
        // 20 gets 0. The hidden ones all get 1.
        dapps.add({sid, "app-" + sid, owner, 1 + i % 5, "needle dapp " + std::to_string(i), "2026-02-01 00:00:00",
                   visible ? (i / kVisibleEvery) % 2 : 1, 0});
        // The "own-" and "all-" prefixes keep the sids distinct when a dapp has two entries: type
        // 0 naming its owner, and type 1 with item "0" for the visible tenth.
        entries.add({"own-" + sid, kScope, sid, 0, std::to_string(owner)});
        if (visible) entries.add({"all-" + sid, kScope, sid, 1, "0"});
        extensions.add({"ext-" + sid, kScope, sid, 1, std::to_string(owner), 1});
    }
    dapps.flush();
    entries.flush();
    extensions.flush();
    db.exec("INSERT INTO dappsquaretype (sid, sname, itype, orderid) VALUES ('featured', 'featured', 0, 1)");
}

// Explains the statement with the same parameters bound and prints each plan row as key=value
// pairs, leaving out values that are not present. The columns differ between the two databases, so
// none is named here.
void print_plan(Database& db, const char* label, const Statement& statement) {
    std::string explain = db.is_mysql() ? "EXPLAIN " : "EXPLAIN QUERY PLAN ";
    std::printf("plan %s:\n", label);
    for (const Value& row : db.rowsa(explain + statement.sql, statement.params)) {
        std::string line;
        for (const auto& [key, value] : row.as_record())
            if (value.is_present()) line += (line.empty() ? "" : " ") + key.as_text() + "=" + json_write(value);
        std::printf("  %s\n", line.c_str());
    }
}

// Times each call separately and reports percentiles over all of them; the first call is not set
// aside as a warm-up. main guarantees at least one run.
void time_runs(const char* label, const char* what, int runs, const std::function<void()>& once) {
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        once();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%s %s_ms median %.2f p90 %.2f (%d runs)\n", label, what, bench::percentile(ms, 0.5),
                bench::percentile(ms, 0.9), runs);
}

// Fills the database unless told it is filled, times the searches and the square, then prints
// result counts and plans. The counts let a reader check that both databases answered over the
// same data.
void measure(const char* label, Database& db, int runs, bool filled = false) {
    auto loading = std::chrono::steady_clock::now();
    if (!filled) fill(db);
    std::printf("%s loaded in %.1f s\n", label,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - loading).count());
    SettingsLoad load = load_settings(std::nullopt, std::filesystem::temp_directory_path().string());
    if (!load.ok()) throw std::runtime_error(load.error);
    HostOptions options;
    Host host(options);  // never started: neither operation reaches the host
    Node node{*load.settings, host, db};

    // Declared outside the lambda so that the last reply outlives the timed runs and can be
    // summarised.
    Value search_reply;
    auto search = [&](int64_t itype) {
        Call call{node,
                  Road::Internal,
                  "fun",
                  "generic_srh",
                  Value::of({{"itype", itype}, {"vyid", kUser}, {"swhere", kText}}),
                  nullptr,
                  nullptr,
                  nullptr};
        search_reply = generic_srh(call);
    };
    for (int64_t itype : {1, 2, 3, 4})
        time_runs(label, ("generic_srh_itype" + std::to_string(itype)).c_str(), runs, [&] { search(itype); });
    // Has to come after the single-type loop: each search overwrites search_reply, and the summary
    // below reads all five sections from this reply.
    time_runs(label, "generic_srh_itype0", runs, [&] { search(0); });
    const Value& slist = search_reply["slist"];
    std::printf(
        "%s search: messagecount %lld (%zu peers), roommessagecount %lld, jobcount %lld, areacount %lld, "
        "dappcount %lld\n",
        label, (long long)numint(slist["messages"]["messagecount"]), slist["messages"]["messagelist"].size(),
        (long long)numint(slist["roommessages"]["roommessagecount"]), (long long)numint(slist["jobs"]["jobcount"]),
        (long long)numint(slist["areas"]["areacount"]), (long long)numint(slist["dapps"]["dappcount"]));

    Value square_reply;
    time_runs(label, "dapp_getdappsquare", runs, [&] {
        Call call{node,
                  Road::Internal,
                  "dapplist",
                  "dapp_getdappsquare",
                  Value::of({{"type", 0}, {"vyid", kUser}, {"permissions", Value::of({{"appid", kScope}})}}),
                  nullptr,
                  nullptr,
                  nullptr};
        square_reply = dapp_getdappsquare(call);
    });
    std::printf("%s square: %zu hot, %zu new\n", label, square_reply["dapplist"]["orghotlist"].size(),
                square_reply["dapplist"]["orgnewlist"].size());

    // Same user and text as in the timed searches, so the plans belong to the figures above.
    print_plan(db, "sent groups", sent_groups_statement(kUser, kText));
    print_plan(db, "received groups", received_groups_statement(kUser, kText));
    print_plan(db, "received counts", received_counts_statement(kUser, kText));
    print_plan(db, "room message groups", room_groups_statement(kUser, kText));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 30;
    // atoi gives 0 for text that is not a number, so such an argument ends here too.
    if (runs <= 0) {
        std::fprintf(stderr, "usage: %s [RUNS]\n", argv[0]);
        return 2;
    }
    try {
        if (argc > 2) {
            // Must be asked before the Database is opened, since opening a missing SQLite file can
            // create it and would make an empty file look filled.
            const bool filled = std::filesystem::exists(argv[2]);
            DatabaseOptions options;
            options.dialect = Dialect::Sqlite;
            options.path = argv[2];
            Database db(options);
            measure("sqlite", db, runs, filled);
        } else {
            std::string folder = (std::filesystem::temp_directory_path() / "vybench-search-XXXXXX").string();
            // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer,
            // and folder then holds the real name.
            if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a temporary folder");
            {
                DatabaseOptions options;
                options.dialect = Dialect::Sqlite;
                options.path = folder + "/bench.sqlite3";
                Database db(options);
                measure("sqlite", db, runs);
            }
            // The inner block has ended by now, so the database is destroyed before its file is
            // deleted.
            std::filesystem::remove_all(folder);
        }
        // The filled flag keeps its default here, so MariaDB is loaded afresh even when the SQLite
        // file was reused.
        bench::with_scratch_mariadb("vybench_search_", [&](Database& db) { measure("mariadb", db, runs); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_generic_search: %s\n", e.what());
        return 1;
    }
    return 0;
}
