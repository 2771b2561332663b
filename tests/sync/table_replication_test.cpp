// Table replication on MariaDB between two schemas, over a real loopback link: the sender's
// runs, the receiver's batches and confirmations, and what is refused.
#include "sync/table_replication.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/tabletext.h"
#include "host/host_fixture.h"
#include "support/test_databases.h"
#include "support/value_printer.h"
#include "sync/schema.h"

namespace vy::test {
namespace {

// Runs replication between two stations, each with its own database, host, TableSync and protocol.
// SyncData on the sender sends rows as "syncdata" frames; the receiver's protocol applies them and
// answers "syncdataresult", and once all batches of a run are confirmed the sender stores the
// run's date as lastdate. Frames arrive asynchronously, so tests must wait before they look at a
// table: frames() waits for the handlers, settle() for everything sent back on a link, and run()
// does both around one SyncData. Further tests feed InsertTable and the protocol directly to show
// what is skipped or refused.
constexpr const char* kOldStamp = "2020-01-01 00:00:00";

bool have_mariadb() {
    std::vector<std::string> labels = test_database_labels();
    return std::find(labels.begin(), labels.end(), "mariadb") != labels.end();
}

// A host whose frames go to a replication protocol; counts what it has handled.
struct SyncStation {
    SyncStation(const std::string& label, const std::function<void(Settings&)>& adjust)
        : test_db(make_test_database(label)), db(test_db.options) {
        settings.tree = default_settings();
        settings.tree.set("database", test_db.settings_section);
        // Adjusted before the sync and protocol objects are built. Tests also change settings.tree
        // afterwards and rely on the running station seeing it.
        adjust(settings);
        ensure_tables(db, sync_tables());
        sync = std::make_unique<TableSync>(*host.host, settings, db, std::chrono::milliseconds(0));
        protocol = std::make_unique<DbSyncProtocol>(*host.host, settings, *sync);
        // Installed last because the handler uses protocol, which must exist before the first
        // frame comes in.
        host.events.on_text = [this](int64_t link, std::string_view text) {
            Value frame = tabletext_read(text).value;
            // A held frame skips the protocol but is still counted below; otherwise frames() would
            // wait for it in vain.
            if (!hold || !hold(frame)) protocol->parse(Value::of({{"cid", link}}), frame);
            ++handled;
        };
    }
    // The frames received so far, once each has been handled.
    std::vector<Value> frames() {
        // The host's record of received frames is compared with the count of finished ones. The
        // count goes up after parse returns, so equal numbers mean that the effects of every
        // recorded frame are already in the database.
        std::vector<EventCall> calls;
        EXPECT_TRUE(eventually([&] {
            calls = host.events.calls("on_receive_data");
            return handled.load() == calls.size();
        }));
        std::vector<Value> out;
        for (const EventCall& call : calls) out.push_back(tabletext_read(call.text).value);
        return out;
    }
    // Needs at least one received frame, since back() on an empty list is undefined.
    int64_t last_link() { return host.events.calls("on_receive_data").back().link; }

    // The order of the members matters: db is opened with the options of test_db, and on
    // destruction protocol and sync go before the host, settings and database they were built
    // from.
    TestDatabase test_db;
    Database db;
    Settings settings;
    TestHost host;
    std::unique_ptr<TableSync> sync;
    std::unique_ptr<DbSyncProtocol> protocol;
    std::function<bool(const Value& frame)> hold;  // true: the frame is not handed on
    // Atomic because the host's callback raises it while the test polls it.
    std::atomic<size_t> handled{0};
};

// Turns integers into text so that expected rows can be written as plain strings, 40 as "40";
// other values pass unchanged.
Value text_row(const Value& row) {
    Value out = Value::record();
    for (const auto& [key, value] : row.as_record()) out.set(key, value.is_integer() ? Value(std::to_string(value.as_integer())) : value);
    return out;
}

class TableReplicationTest : public testing::Test {
protected:
    void SetUp() override {
        if (!have_mariadb()) GTEST_SKIP() << "replication needs MariaDB";
        receiver = std::make_unique<SyncStation>("mariadb", [](Settings& s) {
            s.tree.set("sync_peers", Value::list({Value::of({{"host", "localhost"}, {"tables", Value::list({"items_copy"})}})}));
        });
        sender = std::make_unique<SyncStation>("mariadb", [this](Settings& s) {
            s.tree.set("dbsync", Value::list({Value::of({{"ip", "127.0.0.1"},
                                                          {"port", receiver->host.host->tcp_port()},
                                                          {"SourceTableName", "items"},
                                                          {"DesTableName", "items_copy"},
                                                          {"DesKey", "code"}})}));
        });
        // The destination has its own auto-increment id, so ids may differ between the two sides
        // and rows are matched by code.
        receiver->db.exec("CREATE TABLE items_copy (id INT AUTO_INCREMENT PRIMARY KEY, code VARCHAR(20) NOT NULL, "
                          "name VARCHAR(50), qty INT, note TEXT, edittimestamp TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP)");
    }

    void source_table(bool with_timestamp) {
        std::string sql = "CREATE TABLE items (id INT AUTO_INCREMENT PRIMARY KEY, code VARCHAR(20) NOT NULL, "
                          "name VARCHAR(50), qty INT, note TEXT";
        // Without this column the run itself has to add and fill it. With it, ON UPDATE moves the
        // stamp of a changed row, which is what makes a later run pick the row up.
        if (with_timestamp)
            sql += ", edittimestamp TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP";
        ASSERT_TRUE(sender->db.exec(sql + ")").ok);
    }
    void add_items(int count, const std::string& stamp = "") {
        // Row i gets code "c<i>", name "item c<i>" and qty i. An explicit stamp puts the rows well
        // before the date of the first run, so that they do not count as changed in the next one.
        for (int i = 0; i < count; ++i) {
            std::string code = "c" + std::to_string(i);
            if (stamp.empty()) {
                ASSERT_TRUE(sender->db.exec("INSERT INTO items (code, name, qty) VALUES (?, ?, ?)", {code, "item " + code, i}).ok);
            } else {
                ASSERT_TRUE(sender->db.exec("INSERT INTO items (code, name, qty, edittimestamp) VALUES (?, ?, ?, ?)",
                                            {code, "item " + code, i, stamp}).ok);
            }
        }
    }
    // A run, once the receiver has handled its batches and the sender the confirmations.
    std::vector<Value> run() {
        // Frames from earlier runs stay recorded, so this count marks where the new run begins.
        size_t before = receiver->frames().size();
        EXPECT_TRUE(sender->sync->SyncData());
        EXPECT_TRUE(eventually([&] {
            std::vector<EventCall> calls = receiver->host.events.calls("on_receive_data");
            if (calls.size() <= before) return false;
            // The first new frame says how many batches the run has; with before = 1 and batches =
            // 3 the wait ends at four frames. A run that sends nothing therefore fails the wait.
            int64_t expected = numint(tabletext_read(calls[before].text).value["batches"]);
            return int64_t(calls.size() - before) >= expected;
        }));
        std::vector<Value> all = receiver->frames();
        std::vector<Value> batches(all.begin() + before, all.end());
        // The receiver has handled its batches by now, but its confirmations may still be on their
        // way to the sender.
        settle();
        return batches;
    }
    // Every frame the receiver sent on the link (by default the sender's) so far has been
    // handled by the sender.
    void settle(int64_t link = 0) {
        // Lets the receiver finish first, so that its confirmations are sent before the marker.
        receiver->frames();
        const size_t marker = ++markers;
        // Frames on one link keep their order, so once the sender has the marker it has all that
        // was sent before it. The number keeps an older marker from ending the wait early; link 0
        // stands for the link of the receiver's latest frame.
        receiver->host.host->send(link ? link : receiver->last_link(), tabletext_write(Value::of({{"cmd", "marker"}, {"n", int64_t(marker)}})));
        ASSERT_TRUE(eventually([&] {
            for (const Value& frame : sender->frames())
                if (frame["cmd"] == Value("marker") && frame["n"] == Value(int64_t(marker))) return true;
            return false;
        }));
    }
    // Counts over the sender's whole life, not per run; each comparison adds 0 or 1.
    size_t confirmations() {
        size_t n = 0;
        for (const Value& frame : sender->frames()) n += frame["op"] == Value("syncdataresult");
        return n;
    }
    // Absent until all batches of a first run have been confirmed.
    Value lastdate() {
        return sender->db.first("SELECT lastdate FROM dbsync WHERE sourcetablename = 'items'").row["lastdate"];
    }
    // Sorted by code so that tests can index the rows: this vector counts from 0, which makes
    // copies()[1] the row c1, while Value lists count from 1.
    std::vector<Value> copies() {
        std::vector<Value> rows;
        for (const Value& row : receiver->db.rowsa("SELECT id, code, name, qty, note, CAST(edittimestamp AS CHAR) AS stamp "
                                                   "FROM items_copy ORDER BY code"))
            rows.push_back(text_row(row));
        return rows;
    }

    std::unique_ptr<SyncStation> receiver;
    std::unique_ptr<SyncStation> sender;
    size_t markers = 0;
};

TEST_F(TableReplicationTest, TheFirstRunSendsEveryRowStampedAndItsConfirmationSetsLastdate) {
    // The source starts without edittimestamp, so the stamps read further down can exist only
    // because the run added the column.
    source_table(false);
    add_items(3);
    std::vector<Value> batches = run();
    ASSERT_EQ(batches.size(), 1u);
    const Value& batch = batches[0];
    EXPECT_EQ(batch["op"], Value("syncdata"));
    EXPECT_EQ(batch["data"].seq_len(), 3u);
    EXPECT_EQ(batch["syncinfo"]["deskey"], Value("code"));
    // No lastdate is stored yet, which is why the whole table is sent.
    EXPECT_TRUE(batch["syncinfo"]["lastdate"].is_absent());

    std::vector<Value> stamps = sender->db.rowsa("SELECT CAST(edittimestamp AS CHAR) AS stamp FROM items");
    ASSERT_EQ(stamps.size(), 3u);
    for (const Value& row : stamps) EXPECT_FALSE(row["stamp"].as_text().empty());
    std::vector<Value> copied = copies();
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[1]["name"], Value("item c1"));
    EXPECT_EQ(copied[1]["qty"], Value("1"));
    // The copy keeps the source's stamp, on which later comparisons of old and new rows depend.
    EXPECT_EQ(copied[1]["stamp"], stamps[1]["stamp"]);
    EXPECT_EQ(confirmations(), 1u);
    // The stored date is the one the batch carried, not the time at which the confirmation came
    // in.
    EXPECT_EQ(lastdate(), batch["syncdate"]);
}

TEST_F(TableReplicationTest, LaterRunsSendOnlyChangedRowsUnderTheStoredKey) {
    source_table(true);
    add_items(3, kOldStamp);
    ASSERT_EQ(run()[0]["data"].seq_len(), 3u);
    const Value first_date = lastdate();
    ASSERT_TRUE(first_date.is_text());

    // A later change of the key in the settings: the stored key stays.
    Value entry = sender->settings.tree["dbsync"][1];
    // Were this key used, the renamed row would find no match by name and be added as a fourth
    // row.
    entry.set("DesKey", "name");
    sender->settings.tree.set("dbsync", Value::list({entry}));
    // The update moves the stamp of c1 from 2020 to now, while c0 and c2 keep theirs and lie
    // before first_date; so exactly one row is due.
    ASSERT_TRUE(sender->db.exec("UPDATE items SET name = 'renamed', qty = 40 WHERE code = 'c1'").ok);
    std::vector<Value> batches = run();
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0]["data"].seq_len(), 1u);
    EXPECT_EQ(batches[0]["data"][1]["code"], Value("c1"));
    EXPECT_EQ(batches[0]["syncinfo"]["deskey"], Value("code"));
    EXPECT_EQ(batches[0]["syncinfo"]["lastdate"], first_date);
    std::vector<Value> copied = copies();
    ASSERT_EQ(copied.size(), 3u) << "updated by code, not added";
    EXPECT_EQ(copied[1]["name"], Value("renamed"));
    EXPECT_EQ(copied[1]["qty"], Value("40"));
    EXPECT_EQ(copied[0]["name"], Value("item c0"));
    EXPECT_EQ(lastdate(), batches[0]["syncdate"]);
}

TEST_F(TableReplicationTest, AReceivedRowWinsOnlyWithANewerTimestampAndNeverWritesTheAutoIncrement) {
    ASSERT_TRUE(receiver->db.exec("INSERT INTO items_copy (id, code, name, qty, note, edittimestamp) "
                                  "VALUES (7, 'a', 'stored', 1, 'kept', '2024-01-01 00:00:00')").ok);
    // The cases share one stored row and run in this order: the first two must leave it as it is,
    // and only the third changes it.
    struct Case {
        const char* name;
        const char* stamp;
        Value expected;  // the stored row after the batch
    } cases[] = {
        {"an equal timestamp skips", "2024-01-01 00:00:00",
         Value::of({{"id", "7"}, {"code", "a"}, {"name", "stored"}, {"qty", "1"}, {"note", "kept"}, {"stamp", "2024-01-01 00:00:00"}})},
        {"an older one skips", "2023-06-01 00:00:00",
         Value::of({{"id", "7"}, {"code", "a"}, {"name", "stored"}, {"qty", "1"}, {"note", "kept"}, {"stamp", "2024-01-01 00:00:00"}})},
        {"a newer one overwrites all but the id; a missing column is NULL", "2025-02-03 04:05:06",
         Value::of({{"id", "7"}, {"code", "a"}, {"name", "received"}, {"qty", "9"}, {"stamp", "2025-02-03 04:05:06"}})},
    };
    for (const Case& c : cases) {
        // The id and the extra column must both be ignored: the stored id stays 7 rather than 99,
        // and the unknown column does not make the statement fail.
        Value row = Value::of({{"id", "99"}, {"code", "a"}, {"name", "received"}, {"qty", "9"}, {"edittimestamp", c.stamp},
                               {"extra", "a column the destination lacks"}});
        // A skipped row still counts as success, so the result alone does not tell whether
        // anything was written.
        EXPECT_TRUE(receiver->sync->InsertTable("items_copy", {"code"}, Value::list({row}))) << c.name;
        EXPECT_EQ(copies(), std::vector<Value>{c.expected}) << c.name;
    }
    // The id 7 is already taken by row "a"; writing it would clash with the primary key.
    Value fresh = Value::of({{"id", "7"}, {"code", "b"}, {"edittimestamp", kOldStamp}});
    EXPECT_TRUE(receiver->sync->InsertTable("items_copy", {"code"}, Value::list({fresh})));
    std::vector<Value> copied = copies();
    ASSERT_EQ(copied.size(), 2u);
    EXPECT_NE(copied[1]["id"], Value("7")) << "a new key takes its own id";
    // On insertion the missing qty becomes 0, whereas the missing note in the third case above
    // became NULL.
    EXPECT_EQ(copied[1]["qty"], Value("0")) << "a missing integer is 0";
}

TEST_F(TableReplicationTest, RowsPastOneFrameGoInSeveralBatchesAndLastdateMovesWithTheLast) {
    source_table(true);
    add_items(12, kOldStamp);
    // At 400 bytes a batch the twelve rows need at least three batches.
    sender->settings.tree.set("replication", Value::of({{"batch_bytes", 400}}));
    // Holds back the last batch, the one whose number equals the total: the receiver gets it but
    // neither applies nor confirms it, so the run stays incomplete.
    receiver->hold = [](const Value& frame) { return frame["batch"] == frame["batches"]; };
    std::vector<Value> batches = run();
    ASSERT_GE(batches.size(), 3u);
    size_t rows = 0;
    for (size_t i = 0; i < batches.size(); ++i) {
        // All batches share one syncdate, which together with the batch number tells what a
        // confirmation refers to.
        EXPECT_EQ(batches[i]["syncdate"], batches[0]["syncdate"]);
        EXPECT_EQ(batches[i]["batch"], Value(int64_t(i + 1)));
        rows += batches[i]["data"].seq_len();
    }
    EXPECT_EQ(rows, 12u);
    EXPECT_EQ(confirmations(), batches.size() - 1);
    EXPECT_TRUE(lastdate().is_absent()) << "one batch unconfirmed";

    const Value& last = batches.back();
    // Sends a confirmation by hand and waits until the sender has handled it. Each call below gets
    // one detail wrong, so that each condition is tested alone.
    auto confirm = [&](int64_t link, const Value& syncdate, const Value& batch) {
        Value frame = Value::of({{"cmd", "dbsync"}, {"op", "syncdataresult"}, {"data", true},
                                 {"syncinfo", last["syncinfo"]}, {"syncdate", syncdate}, {"batch", batch}});
        receiver->host.host->send(link, tabletext_write(frame));
        settle();
    };
    const int64_t link = receiver->last_link();
    confirm(link, "2030-01-01 00:00:00", last["batch"]);
    EXPECT_TRUE(lastdate().is_absent()) << "another run's date";
    // Confirmations must be tracked by batch and not merely counted: with three batches, two
    // confirmed, a repeat of batch 1 would otherwise bring the count to three and finish the run.
    confirm(link, last["syncdate"], Value(int64_t(1)));
    EXPECT_TRUE(lastdate().is_absent()) << "a batch confirmed already";
    // A second connection between the same two hosts: the date and batch number are right this
    // time and only the link differs.
    int64_t other = receiver->host.host->connect("127.0.0.1", sender->host.host->tcp_port());
    ASSERT_GT(other, 0);
    receiver->host.host->send(other, tabletext_write(Value::of({{"cmd", "dbsync"}, {"op", "syncdataresult"},
                                                                {"data", true}, {"syncinfo", last["syncinfo"]},
                                                                {"syncdate", last["syncdate"]}, {"batch", last["batch"]}})));
    // Waits on the other link, because order holds only within one link and a marker on the first
    // would prove nothing about this frame.
    settle(other);
    EXPECT_TRUE(lastdate().is_absent()) << "on a link it was not sent on";
    // With the right link, date and batch number the last open batch is confirmed, and lastdate
    // moves.
    confirm(link, last["syncdate"], last["batch"]);
    EXPECT_EQ(lastdate(), last["syncdate"]);
}

TEST_F(TableReplicationTest, BatchesThatNameAnythingElseAreNeitherAppliedNorConfirmed) {
    // The table has the columns the batch brings, so the row would fit; only the peer's table list
    // stands in the way.
    ASSERT_TRUE(receiver->db.exec("CREATE TABLE userreg (vyid INT, svyname VARCHAR(20), edittimestamp TIMESTAMP)").ok);
    // A table really named items`copy exists, its backtick doubled in the SQL, so the refusal is
    // due to the name and not to a missing table.
    ASSERT_TRUE(receiver->db.exec("CREATE TABLE `items``copy` (code VARCHAR(20), edittimestamp TIMESTAMP)").ok);
    struct Case {
        const char* name;
        const char* table;
        const char* keys;
        const char* peer;  // the host sync_peers lists
        bool applied;
    } cases[] = {
        {"a listed table from a listed peer", "items_copy", "code", "127.0.0.1", true},
        {"a table not listed for the peer", "userreg", "vyid", "127.0.0.1", false},
        {"a listed table this node lacks", "missing", "code", "127.0.0.1", false},
        {"a key that is no column", "items_copy", "code,nokey", "127.0.0.1", false},
        {"a name with a backtick", "items`copy", "code", "127.0.0.1", false},
        {"a peer that is not listed", "items_copy", "code", "127.0.0.9", false},
    };
    // A bare host without a replication protocol: it records the answers but does not act on them.
    TestHost stand_in;
    int64_t link = stand_in.host->connect("127.0.0.1", receiver->host.host->tcp_port());
    ASSERT_GT(link, 0);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is replaced for each case. It names "missing" and items`copy, so these pass the
        // list and must fail on a later check, while userreg is not in it at all.
        receiver->settings.tree.set(
            "sync_peers", Value::list({Value::of({{"host", c.peer},
                                                  {"tables", Value::list({"items_copy", "missing", "items`copy"})}})}));
        // A new code per case, k1, k2 and so on, ties the row count at the end to this batch
        // alone.
        const std::string code = "k" + std::to_string(++n);
        // Carries both code and vyid so that the same row suits either key.
        Value batch = Value::of({{"cmd", "dbsync"},
                                 {"op", "syncdata"},
                                 {"data", Value::list({Value::of({{"code", code}, {"vyid", "1"}, {"edittimestamp", kOldStamp}})})},
                                 {"syncinfo", Value::of({{"sourcetablename", "items"}, {"destablename", c.table},
                                                         {"deskey", c.keys}, {"sip", "127.0.0.1"}, {"iport", 1}})},
                                 {"syncdate", "2026-01-01 00:00:00"},
                                 {"batch", 1}});
        size_t answers = stand_in.events.calls("on_receive_data").size();
        stand_in.host->send(link, tabletext_write(batch));
        // Each case sends one frame, so n frames handled means that this batch is done and any
        // confirmation has already been sent.
        ASSERT_TRUE(eventually([&] { return receiver->frames().size() == size_t(n); }));
        // Sent after the batch was handled, the marker closes the answers on this link. The
        // applied case adds two frames, the confirmation and the marker, and a refused one adds
        // the marker only; no fixed waiting time is needed to show that nothing else came.
        receiver->host.host->send(receiver->last_link(), tabletext_write(Value::of({{"cmd", "marker"}})));
        std::vector<EventCall> got = stand_in.events.wait_for("on_receive_data", answers + 1 + (c.applied ? 1 : 0));
        EXPECT_EQ(got.size(), answers + 1 + (c.applied ? 1 : 0));
        EXPECT_EQ(tabletext_read(got.back().text).value["cmd"], Value("marker"));
        if (c.applied) {
            EXPECT_EQ(tabletext_read(got[got.size() - 2].text).value["op"], Value("syncdataresult"));
        }
        Value found = receiver->db.first("SELECT COUNT(*) AS n FROM items_copy WHERE code = ?", {code}).row["n"];
        EXPECT_EQ(numint(found), c.applied ? 1 : 0);
    }
    // Checked directly because the count inside the loop looks at items_copy only.
    EXPECT_EQ(numint(receiver->db.first("SELECT COUNT(*) AS n FROM userreg").row["n"]), 0);
    EXPECT_EQ(numint(receiver->db.first("SELECT COUNT(*) AS n FROM `items``copy`").row["n"]), 0);
}

TEST(TableReplicationSqlite, SendsNothingAndAppliesNothing) {
    TestHost peer;
    SyncStation station("sqlite", [&](Settings& s) {
        s.tree.set("dbsync", Value::list({Value::of({{"ip", "127.0.0.1"}, {"port", peer.host->tcp_port()},
                                                     {"SourceTableName", "items"}, {"DesTableName", "items"},
                                                     {"DesKey", "code"}})}));
    });
    // A run on SQLite reports success although it does nothing; the peer's list of connections
    // below shows that no link was even opened.
    EXPECT_TRUE(station.sync->SyncData());
    // The table dbsync does exist here, as the count below reads it, so the false result is not
    // due to a missing table.
    EXPECT_FALSE(station.sync->InsertTable("dbsync", {"sip"}, Value::list({Value::of({{"sip", "x"}})})));
    EXPECT_TRUE(peer.events.calls("on_client_connected").empty());
    // Zero rows show both that the insertion was not applied and that the run stored no entry for
    // the configured table.
    EXPECT_EQ(numint(station.db.first("SELECT COUNT(*) AS n FROM dbsync").row["n"]), 0);
}

}  // namespace
}  // namespace vy::test
