// The visible-items list of one viewer over 100,000 items with 10,000 audience entries (beside
// each item's private entry), on SQLite and, when a MariaDB server is named, on MariaDB.
// Prints the time of one list (fragments, page query and count query) and the query plans.
//
//   bench_scope_visible [ROUNDS]
//
// MariaDB: VYNODE_TEST_MYSQL_HOST, _PORT, _USER, _PASSWORD name the server (scripts/mariadb.sh
// sets them); the program makes a database of its own there and drops it at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/schema.h"
#include "bulk_insert.h"
#include "scratch_mariadb.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "core/lib/scope.h"
#include "core/modules/scope_schema.h"
#include "messaging/schema.h"
#include "org/schema.h"

namespace {

using namespace vy;

// The items and the audience entries both end up in plugin_constraint: 100,000 private entries,
// one for each item, plus 10,000 audience entries make 110,000 rows for the list to choose from.
constexpr int kItems = 100000;
constexpr int kAudienceEntries = 10000;
// Creator numbers run from 1000 to 1999, about 100 items each. The viewer's number lies outside
// that range, so the viewer is the creator of no item.
constexpr int kCreators = 1000;
constexpr int kRooms = 2000;
constexpr int kOrgs = 500;
constexpr int64_t kViewer = 99000001;
constexpr const char* kApp = "benchapp";

// sid is the value that the constraint and extension rows carry as dappuuid; createdate is what
// the page query sorts by.
const TableSpec kBenchItems{"bench_items",
                            {{"sid", ColumnType::Text, 64}, {"title", ColumnType::Text}, {"createdate", ColumnType::DateTime}},
                            {{{"sid"}, true}, {{"createdate"}}}};

using bench::BulkInsert;

std::string item_sid(int i) { return "item-" + std::to_string(i); }

struct Audience {
    int64_t type;
    std::string named;
};

// Entry i of the audience: every kind in turn, one in fifty person entries naming the viewer.
template <typename Pick>
Audience audience_entry(int i, Pick& pick) {
    // Seven kinds over 10,000 entries give 1,429 each for cases 0 to 3 and 1,428 for the others.
    switch (i % 7) {
        case 0: return {kEntryPublic, "0"};
        // This case sees only i % 7 == 1, so both conditions hold at i = 1, 351, 701 and so on up
        // to 9801: 29 entries name the viewer. The other numbers stay within 1000 to 5999 and
        // can't hit the viewer by chance.
        case 1: return {kEntryPerson, std::to_string(i % 50 == 1 ? kViewer : 1000 + pick(5000))};
        case 2: return {kEntryGroup, std::to_string(1 + pick(kRooms))};
        case 3: return {kEntryOrganisation, std::to_string(1 + pick(kOrgs))};
        // The text is the organisation's number followed by a three-digit department number:
        // organisation 17 with department 3 gives "17003", which fits the deptno '003' that load()
        // gives the viewer.
        case 4: return {kEntryDepartment, std::to_string(1 + pick(kOrgs)) + "00" + std::to_string(1 + pick(9))};
        case 5: return {kEntryIndustry, "C" + std::to_string(pick(100))};
        // Cuts a six-digit code to its first two to five digits, so entries range from wide to
        // narrow areas: 110105 becomes "11" at the shortest and "11010" at the longest.
        default: return {kEntryArea, std::to_string(110000 + pick(3000)).substr(0, size_t(2 + pick(4)))};
    }
}

// Turns a failed statement into an exception, so a broken setup ends the benchmark instead of
// timing a half-filled database.
void run(Database& db, const std::string& sql, const std::vector<Value>& params = {}) {
    DbResult result = db.exec(sql, params);
    if (!result.ok) throw std::runtime_error(result.error + " in " + sql);
}

// Items from many creators, each with its private entry and extension row; audience entries
// of every kind spread over random items; the viewer in a few groups, organisations and
// departments, with industry and area codes.
void load(Database& db) {
    for (const auto& tables : {scope_tables(), accounts_tables(), messaging_tables(), org_tables(),
                               std::vector<TableSpec>{kBenchItems}})
        ensure_tables(db, tables);
    // The fixed seed gives each database the same sequence of draws, so the two spread their
    // audiences alike and their times can be compared.
    std::mt19937 random(7);
    // Returns 0 to n - 1, which is why callers add 1 where numbering starts at 1; n must be above
    // zero.
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    std::string now = local_time_text(std::time(nullptr));
    {
        // The last argument is the number of columns in the statement. Each add() below has to
        // pass that many values, in the column order of the text.
        BulkInsert items(db, "INSERT INTO bench_items (sid, title, createdate)", 3);
        BulkInsert entries(db, "INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items, createdate)", 6);
        BulkInsert extensions(db,
                              "INSERT INTO plugin_extension (sid, appid, dappuuid, releasetype, releaseitem, "
                              "examinestatus, createdate)",
                              7);
        for (int i = 0; i < kItems; ++i) {
            std::string creator = std::to_string(1000 + pick(kCreators));
            // Creation times step by one minute, so a higher i means a newer item and the whole
            // set spans about 69 days.
            std::string created = local_time_text(std::time_t(1700000000 + i * 60));
            items.add({item_sid(i), "title " + std::to_string(i), created});
            entries.add({uuid(), kApp, item_sid(i), kEntryPrivate, creator, now});
            // Every third item has passed review: 33,334 of the 100,000, the rest being pending.
            extensions.add({uuid(), kApp, item_sid(i), kReleasePerson, creator,
                            i % 3 == 0 ? kReviewPassed : kReviewPending, now});
        }
        // The target item is drawn at random with no check for repeats, so one item may collect
        // several audience entries while most get none.
        for (int i = 0; i < kAudienceEntries; ++i) {
            auto [type, named] = audience_entry(i, pick);
            entries.add({uuid(), kApp, item_sid(pick(kItems)), type, named, now});
        }
        // Sends the rows still waiting in each batch once the last add() is done; the queries must
        // not start with some of them missing.
        for (BulkInsert* table : {&items, &entries, &extensions}) table->flush();
    }
    run(db, "INSERT INTO userregsub (vyid, industry_code, area_code) VALUES (?, 'C3911', '110105')", {kViewer});
    // Puts the viewer in rooms 37, 74, 111, 148 and 185, all within the 1 to kRooms range that
    // group entries draw from.
    for (int room = 1; room <= 5; ++room)
        run(db, "INSERT INTO roomuser (roomid, vyid) VALUES (?, ?)", {room * 37, kViewer});
    // Both numbers lie within 1 to kOrgs, so organisation and department entries can name them.
    for (int org : {17, 230}) {
        run(db, "INSERT INTO orguser (orgid, vyid) VALUES (?, ?)", {org, kViewer});
        run(db, "INSERT INTO orgdeptuser (orgid, vyid, deptno) VALUES (?, ?, '003')", {org, kViewer});
    }
}

// Both texts contain the join's SQL, so its params must be bound with either one.
struct ListQueries {
    SqlFragment join;
    std::string page, count;
};

ListQueries list_queries(Database& db) {
    ListQueries q;
    q.join = getconstraintandmore(db, kViewer, Value::of({{"appid", kApp}}), "");
    // Both queries call the items table "a", which lets one fragment serve them both. Only this
    // one sorts and stops at 20 rows; the count has to go through every match.
    q.page = "SELECT a.sid, a.title, a.createdate FROM bench_items a" + q.join.sql +
             " ORDER BY a.createdate DESC LIMIT 20";
    q.count = "SELECT COUNT(*) AS n FROM bench_items a" + q.join.sql;
    return q;
}

// Explains the page query only, with the same bound values as the timed runs. The two databases
// report plans in different columns, hence the two branches.
void print_plan(Database& db, const ListQueries& q) {
    if (db.is_mysql()) {
        std::printf("  plan (EXPLAIN):\n  %-4s %-14s %-22s %-8s %-36s %8s  %s\n", "id", "select_type", "table", "type",
                    "key", "rows", "Extra");
        for (const Value& row : db.rowsa("EXPLAIN " + q.page, q.join.params))
            std::printf("  %-4s %-14s %-22s %-8s %-36s %8s  %s\n", row["id"].as_text().c_str(),
                        row["select_type"].as_text().c_str(), row["table"].as_text().c_str(),
                        row["type"].as_text().c_str(), row["key"].as_text().c_str(), row["rows"].as_text().c_str(),
                        row["Extra"].as_text().c_str());
        return;
    }
    std::printf("  plan (EXPLAIN QUERY PLAN):\n");
    for (const Value& row : db.rowsa("EXPLAIN QUERY PLAN " + q.page, q.join.params))
        std::printf("  %s\n", row["detail"].as_text().c_str());
}

void measure(const char* label, Database& db, int rounds) {
    auto loading = std::chrono::steady_clock::now();
    load(db);
    double load_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loading).count();
    // This first set is used outside the clock, for the visible total and for the plan at the end.
    ListQueries q = list_queries(db);
    int64_t visible = numint(db.first(q.count, q.join.params).row["n"]);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        // The fragments are built again in each round because their cost is part of what one list
        // costs; reusing q would time the two queries alone.
        ListQueries round = list_queries(db);
        // The loaded data should give the viewer something to see, so an empty page means the time
        // would say nothing.
        if (db.rowsa(round.page, round.join.params).empty()) throw std::runtime_error("an empty page");
        db.first(round.count, round.join.params);
    }
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / rounds;
    std::printf("%s: %d items, %d audience entries, %lld visible to the viewer (loaded in %.1f s)\n", label, kItems,
                kAudienceEntries, static_cast<long long>(visible), load_seconds);
    std::printf("  one list (fragments + page of 20 + count): %.2f ms, mean of %d\n", ms, rounds);
    print_plan(db, q);
}

void bench_sqlite(int rounds) {
    std::string folder = (std::filesystem::temp_directory_path() / "vybench-scope-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and folder
    // then holds the real name.
    if (!mkdtemp(folder.data())) throw std::runtime_error("cannot make a temporary folder");
    {
        DatabaseOptions options;
        options.dialect = Dialect::Sqlite;
        options.path = folder + "/bench.sqlite3";
        Database db(options);
        measure("sqlite", db, rounds);
    }
    // The inner block has already destroyed the Database, so the file is closed before its folder
    // is removed.
    std::filesystem::remove_all(folder);
}

void bench_mariadb(int rounds) {
    bench::with_scratch_mariadb("vybench_scope_", [&](Database& db) { measure("mariadb", db, rounds); });
}

}  // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is no number, so "abc" ends in the usage line. The check also
    // keeps measure() from dividing by zero rounds.
    int rounds = argc > 1 ? std::atoi(argv[1]) : 50;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: %s [ROUNDS]\n", argv[0]);
        return 2;
    }
    try {
        bench_sqlite(rounds);
        bench_mariadb(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_scope_visible: %s\n", e.what());
        return 1;
    }
    return 0;
}
