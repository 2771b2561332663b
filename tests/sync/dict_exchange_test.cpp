// The dictionary exchange between two nodes' modules over real loopback links, on MariaDB:
// each node's host hands its received frames to dbdictmain, as a node wiring it up would.
#include "sync/dict_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "core/lib/helpers.h"
#include "core/lib/tabletext.h"
#include "host/host_fixture.h"
#include "sync/schema.h"
#include "support/test_databases.h"

namespace vy::test {
namespace {

// A node on a real host whose received frames go to the exchange.
struct ExchangeNode {
    explicit ExchangeNode(const std::string& label) : database(make_test_database(label)) {
        db = std::make_unique<Database>(database.options);
        ensure_tables(*db, sync_tables());
        seed_sync_tables(*db);
        settings.tree = default_settings();
        settings.workdir = host.folder;
        settings.tree.set("database", database.settings_section);
        node = std::make_unique<Node>(Node{settings, *host.host, *db});
        // The callback holds `this`, so the node must stay at one address; the tests keep it
        // behind a unique_ptr.
        host.events.on_text = [this](int64_t link, std::string_view text) {
            Parsed frame = tabletext_read(text);
            if (frame.ok()) dbdictmain(*node, Value::of({{"cid", link}}), frame.value);
            // Raised last, and also for a frame that didn't parse. Once a waiter sees the count,
            // dbdictmain has returned for the frames it covers.
            ++handled;
        };
    }
    // Replaces the whole peer list with this one entry. Listing goes one way: the peer has to list
    // this node itself.
    void list_peer(const ExchangeNode& peer) {
        settings.tree.set("sync_peers", Value::list({Value::of({{"host", "127.0.0.1"}, {"port", peer.port()}})}));
    }
    int64_t port() const { return host.host->tcp_port(); }
    std::string name() const { return database.options.database; }
    int64_t classes(const std::string& lang_id) {
        return numint(db->first("SELECT COUNT(*) AS n FROM tsysclassdict WHERE LangID = ?", {lang_id}).row["n"]);
    }
    // Waits until `count` frames have been handled (failing after 20 s).
    void wait_handled(int count) {
        for (int i = 0; i < 2000 && handled < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(handled.load(), count);
    }

    // Declared before `db` so that it is destroyed after it: the connection closes before the
    // lease drops the database.
    TestDatabase database;
    std::unique_ptr<Database> db;
    Settings settings;
    TestHost host;
    std::unique_ptr<Node> node;
    std::atomic<int> handled{0};
};

class DictExchangeTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body, so the null `a` and `b` are never used.
        if (GetParam() != "mariadb") GTEST_SKIP() << "the dictionary is filled from MariaDB's catalogue";
        a = std::make_unique<ExchangeNode>(GetParam());
        b = std::make_unique<ExchangeNode>(GetParam());
        // Only B gets this table, so rows about it in A's database must have come from B.
        ASSERT_TRUE(b->db->exec("CREATE TABLE news (id INT PRIMARY KEY, title VARCHAR(64))").ok);
    }
    std::unique_ptr<ExchangeNode> a, b;
};

TEST_P(DictExchangeTest, AAsksBAndStoresItsDictionaryUnderBsHost) {
    a->list_peer(*b);
    b->list_peer(*a);
    // A asks B for its dictionary and names its own address for the answer. That makes one frame
    // for each side to handle: the request at B, the dictionary at A.
    databasedictforremote(*a->node, "127.0.0.1", b->port(), "127.0.0.1", a->port());
    b->wait_handled(1);
    a->wait_handled(1);
    // B files its own dictionary under its database name, while A files the copy under the host it
    // asked.
    EXPECT_EQ(a->classes("127.0.0.1"), b->classes(b->name()));
    EXPECT_GE(a->classes("127.0.0.1"), 1);
    // Two properties, one for each column of `news`: id and title.
    EXPECT_EQ(numint(a->db->first("SELECT COUNT(*) AS n FROM tsysclasspropdict WHERE LangID = '127.0.0.1' AND "
                                  "DatasetName = 'news'")
                         .row["n"]),
              2);

    // An empty class list keeps what there was; a frame without LangID goes under "cs113".
    EXPECT_EQ(dictdatatotable(*a->node, "127.0.0.1", Value::list(), Value::list()), -1);
    EXPECT_GE(a->classes("127.0.0.1"), 1);
    Value unnamed = Value::of({{"cmd", "dbdict"}, {"op", "dictdatatotable"},
                               {"dictdata", Value::list({Value::of({{"ClassID", 5}, {"DatasetName", "t"}})})}});
    // The frame is sent from B's host over a link of its own, as a listed peer would send it.
    int64_t link = b->host.host->connect("127.0.0.1", a->port());
    ASSERT_GT(link, 0);
    b->host.host->send(link, tabletext_write(unnamed));
    b->host.host->close(link);
    // The second frame in total at A; the first was B's dictionary.
    a->wait_handled(2);
    EXPECT_EQ(a->classes(kDefaultDictionaryLangId), 1);
}

TEST_P(DictExchangeTest, RefusesTheOwnDatabaseNameAsLangId) {
    Value row = Value::of({{"ClassID", 5}, {"DatasetName", "t"}});
    // A node's own dictionary is filed under its database name, so rows from outside must not be
    // stored under it.
    EXPECT_EQ(dictdatatotable(*a->node, a->name(), Value::list({row}), Value::list()), kOwnLangIdRefused);
    EXPECT_EQ(a->classes(a->name()), 0);
}

TEST_P(DictExchangeTest, UnlistedPeersChangeAndReceiveNothing) {
    b->list_peer(*a);  // B sends to A, but A lists nobody
    // The 0 tells only that B's side went through; the refusal happens at A when the frame
    // arrives.
    EXPECT_EQ(getdatabasedict(*b->node, "127.0.0.1", a->port(), 1, "x"), 0);
    // Without this wait the check for no rows could pass before the frame had even arrived.
    a->wait_handled(1);
    EXPECT_EQ(a->classes("x"), 0);

    // A request from a listed peer naming an unlisted `sip`: no rebuild, nothing sent.
    ASSERT_TRUE(b->db->exec("DELETE FROM tsysclassdict").ok);
    Value request = Value::of({{"cmd", "dbdict"}, {"op", "getdatabasedict"}, {"sip", "10.9.9.9"},
                               {"iport", a->port()}, {"LangID", "y"}});
    int64_t link = a->host.host->connect("127.0.0.1", b->port());
    ASSERT_GT(link, 0);
    a->host.host->send(link, tabletext_write(request));
    a->host.host->close(link);
    b->wait_handled(1);
    EXPECT_EQ(b->classes(b->name()), 0);
    // The same refusal by direct call: an unlisted address gives -4, and the dictionary isn't
    // rebuilt either.
    EXPECT_EQ(getdatabasedict(*b->node, "10.9.9.9", a->port(), 1, "y"), -4);
    EXPECT_EQ(b->classes(b->name()), 0);
    // Still the single frame from B's first call.
    EXPECT_EQ(a->handled.load(), 1);
}

// Without a MariaDB server there is only the "sqlite" instance, and each test in it is skipped.
INSTANTIATE_TEST_SUITE_P(DictExchange, DictExchangeTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
