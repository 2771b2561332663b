// Item plugins on a running node, on each test database: likes, votes and comments with their
// counts, audiences, read counts, verdicts, last-read times, favourites and access history,
// called through the gateway by token holders; replies and stored rows are what is checked.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/next_second.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// The node checks tokens with this key and `bearer` signs them with it, so both sides must use the
// one constant.
constexpr const char* kKey = "plugins-e2e-key";
constexpr int64_t kAlice = 5100001;
constexpr int64_t kBob = 5100002;
constexpr int64_t kAdmin = 5100009;
constexpr const char* kNewsApp = "app-news";
constexpr const char* kOtherApp = "app-other";
constexpr const char* kRefusedApp = "app-refused";

std::string settings_for(const TestDatabase& db) {
    // Only kAdmin is listed as an administrator; Alice and Bob hold equally valid tokens but get
    // -403 where the operation asks for more.
    return "[auth]\ntype = \"jwt\"\nkey = \"" + std::string(kKey) + "\"\nurl = \"localhost\"\nadmins = [" +
           std::to_string(kAdmin) + "]\n\n" + toml_database_section(db);
}

// Each test gets a database and a node of its own. Requests go through the gateway, while `run`,
// `count` and `extension` work on the same database directly, so a test can compare what a reply
// says with what was stored.
class ItemPluginsGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        // Alice has an avatar and Bob has none; the comment and audience tests read her name and
        // picture back from this row.
        run("INSERT INTO userreg (vyid, svyname, avatar) VALUES (?, 'Alice', '/a.png')", {kAlice});
        run("INSERT INTO userreg (vyid, svyname) VALUES (?, 'Bob')", {kBob});
        // Inside the SQL literal a doubled quote stands for one, so the stored query reads newsid
        // = '%s'. Both apps share the query and differ only in their appid.
        for (const char* app : {kNewsApp, kOtherApp})
            run("INSERT INTO dapp (sid, appid, dappsql) VALUES (?, ?, 'SELECT * FROM news WHERE newsid = ''%s''')",
                {std::string("dapp-") + app, app});
        // This app's stored query reads userreg where the others read news; the favourites test
        // expects -4 for it.
        run("INSERT INTO dapp (sid, appid, dappsql) VALUES ('dapp-refused', ?, 'SELECT * FROM userreg WHERE vyid = "
            "%s')",
            {kRefusedApp});
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    void run(const std::string& sql, const std::vector<Value>& params = {}) {
        // A failed ASSERT leaves only this helper and the calling test runs on, so later checks
        // may fail as a consequence of the first error printed.
        DbResult result = db_->exec(sql, params);
        ASSERT_TRUE(result.ok) << result.error;
    }
    int64_t count(const std::string& sql, const std::vector<Value>& params) {
        // The query must name its count `n`. COUNT(*) without grouping yields one row even for an
        // empty table, so front() has something to return.
        return numint(db_->rowsa(sql, params).front()["n"]);
    }
    Value extension(const std::string& dappuuid) {
        // An item that has no row yet gives an absent Value, which the verdict test uses to show
        // that nothing was written.
        return db_->first("SELECT * FROM plugin_extension WHERE dappuuid = ?", {dappuuid}).row;
    }

    std::string bearer(int64_t vyid) { return bearer_for(kKey, vyid); }
    // The operation's own record, without the gateway's `cmd` and `op`.
    Value fun(int64_t vyid, const std::string& function, Value fields) {
        fields.set("functionname", function);
        Value reply = post_route(node_->web_port(), fields, bearer(vyid));
        // A wrong `op` is reported with the full reply, which points at the gateway before any
        // check on the operation's own fields fails.
        EXPECT_EQ(reply["op"], Value(function)) << json_write(reply);
        // With these two fields emptied, tests can compare a whole reply with a literal record
        // that names neither.
        reply.set("cmd", Value());
        reply.set("op", Value());
        return reply;
    }
    Value react(int64_t vyid, const std::string& item, int64_t itype, const std::string& parentid = "",
                const std::string& text = "") {
        // The tests use itype 0 for a like, 1 for a comment with text, and 2 and 3 for the two
        // votes on the comment named by `parentid`.
        return fun(
            vyid, "comments_set",
            Value::of(
                {{"dappid", kNewsApp}, {"dappuuid", item}, {"itype", itype}, {"parentid", parentid}, {"stext", text}}));
    }
    Value comments(int64_t viewer, const std::string& item) {
        // Pages count from 0, while entries inside `slist` are read from position 1.
        return fun(viewer, "comments_getlist", Value::of({{"dappuuid", item}, {"page", 0}, {"pagesize", 10}}));
    }
    Value add_news(const std::string& newsid) {
        run("INSERT INTO news (newsid, newscaption, appid) VALUES (?, ?, ?)", {newsid, "caption " + newsid, kNewsApp});
        // Handing the id back lets a caller insert an item and favourite it in one expression.
        return Value(newsid);
    }
    Value favorite(int64_t vyid, const std::string& app, const std::string& item, int64_t type = 0,
                   const std::string& sid = "") {
        // An empty `sid` leaves the favourite's id to the node, and the reply's `sid` then tells
        // which one it got.
        return fun(vyid, "favorites_set",
                   Value::of({{"appid", app}, {"dappuuid", item}, {"title", "t"}, {"type", type}, {"sid", sid}}));
    }
    Value page_of(int64_t vyid, const std::string& function, const std::string& app, int64_t page) {
        return fun(vyid, function, Value::of({{"appid", app}, {"page", page}}));
    }

    // Runs the calls side by side, each on its own thread.
    void at_once(size_t n, const std::function<void(size_t)>& call) {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < n; ++i) threads.emplace_back(call, i);
        // All threads are joined before returning, so lambdas may capture the test's locals by
        // reference and the counts read afterwards are final.
        for (std::thread& thread : threads) thread.join();
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(ItemPluginsGateway, LikesToggleAndVotesSwitchOrWithdraw) {
    // Three likes by one user switch the like on, off and on again. The odd number leaves it on,
    // which the praisecount checks below depend on.
    for (int64_t expected : {1, 0, 1}) {
        Value reply = react(kAlice, "item", 0);
        EXPECT_EQ(reply["status"], Value(true)) << json_write(reply);
        EXPECT_EQ(reply["reviewresult"], Value(1)) << json_write(reply);
        EXPECT_EQ(numint(extension("item")["praisecount"]), expected);
    }
    EXPECT_EQ(react(kAlice, "item", 1, "", "first")["reviewresult"], Value(1));
    // Lists are indexed from 1, so this is the only entry. Its sid becomes the parent of the
    // votes.
    const std::string comment = comments(kAlice, "item")["slist"][1]["sid"].as_text();

    // `ding` and `cai` are the counts expected after the vote, for itype 2 and itype 3
    // respectively.
    struct Case {
        int64_t itype;
        int64_t ding, cai;
    };
    // The order matters, as each vote meets the state left by the one before: 2 sets ding, 3
    // switches it to cai, 3 again withdraws it, and 2 sets ding once more. Bob's ding is therefore
    // still there when Alice's view is read below.
    for (const Case& c : {Case{2, 1, 0}, Case{3, 0, 1}, Case{3, 0, 0}, Case{2, 1, 0}}) {
        SCOPED_TRACE("vote " + std::to_string(c.itype));
        Value reply = react(kBob, "item", c.itype, comment);
        EXPECT_EQ(reply["reviewresult"], Value(1)) << json_write(reply);
        Value row = extension("item");
        // Votes are stored beside likes and comments but must not move the item's own two counts.
        EXPECT_EQ(numint(row["praisecount"]), 1);
        EXPECT_EQ(numint(row["reviewcount"]), 1);
        // Bob's rows under the comment number 1, 1, 0, 1 over the four votes, so switching must
        // not leave a second row behind.
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_comments WHERE parentid = ? AND vyid = ?", {comment, kBob}),
                  c.ding + c.cai);
        Value entry = comments(kBob, "item")["slist"][1];
        EXPECT_EQ(entry["dingcount"], Value(c.ding)) << json_write(entry);
        EXPECT_EQ(entry["caicount"], Value(c.cai));
        // Bob is the only voter, so his own vote and the total agree at each step.
        EXPECT_EQ(entry["mineding"], Value(c.ding));
        EXPECT_EQ(entry["minecai"], Value(c.cai));
    }

    Value alices = comments(kAlice, "item");
    EXPECT_EQ(alices["praisecount"], Value(1)) << "the viewer's own like";
    EXPECT_EQ(alices["total"], Value(1));
    EXPECT_EQ(alices["totalpage"], Value(1));
    Value entry = alices["slist"][1];
    EXPECT_EQ(entry["svyname"], Value("Alice"));
    EXPECT_EQ(entry["avatar"], Value("/a.png"));
    EXPECT_EQ(entry["stext"], Value("first"));
    EXPECT_EQ(entry["vyid"], Value(kAlice));
    // The one ding is Bob's: Alice sees it in the total but not as her own.
    EXPECT_EQ(entry["mineding"], Value(0));
    EXPECT_EQ(entry["dingcount"], Value(1));
    // The listing's praisecount depends on the viewer: Bob never liked the item and gets 0,
    // although the stored count is 1.
    EXPECT_EQ(comments(kBob, "item")["praisecount"], Value(0));
}

TEST_P(ItemPluginsGateway, OnlyTheAuthorOrAnAdministratorDeletesAComment) {
    react(kAlice, "item", 1, "", "mine");
    react(kBob, "item", 1, "", "bob's");
    Value list = comments(kAlice, "item")["slist"];
    // The later comment comes first, so Bob's is at 1 and Alice's at 2. Mixing them up would turn
    // the refusal below into a permitted delete.
    const std::string bobs = list[1]["sid"].as_text(), alices = list[2]["sid"].as_text();

    // With `edittype` 2 the `sid` names the comment to delete.
    Value refused = fun(kBob, "comments_set", Value::of({{"sid", alices}, {"edittype", 2}}));
    EXPECT_EQ(refused["result"], Value(-403)) << json_write(refused);
    // A refusal must leave both the stored count and the row untouched.
    EXPECT_EQ(numint(extension("item")["reviewcount"]), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_comments WHERE sid = ?", {alices}), 1);

    Value deleted = fun(kAlice, "comments_set", Value::of({{"sid", alices}, {"edittype", 2}}));
    EXPECT_EQ(deleted, Value::of({{"result", 1}, {"status", true}, {"sid", alices}, {"edittype", 2}}));
    EXPECT_EQ(numint(extension("item")["reviewcount"]), 1) << "recounted at once";
    // The administrator deletes a comment written by Bob, so the permission here cannot come from
    // authorship.
    EXPECT_EQ(fun(kAdmin, "comments_set", Value::of({{"sid", bobs}, {"edittype", 2}}))["result"], Value(1));
    EXPECT_EQ(numint(extension("item")["reviewcount"]), 0);
}

TEST_P(ItemPluginsGateway, ReadCountsOnlyGrow) {
    struct Case {
        Value reads, seconds;
        int64_t result;
        int64_t readcount, readtimecount;
    };
    // The cases share one item and add up: 1 read of 30 s, then another for 2 and 60, then 0 reads
    // of 5 s for 2 and 65. A call that adds nothing at all, or has a negative part, answers -3.
    for (const Case& c : {Case{1, 30, 1, 1, 30}, Case{1, 30, 1, 2, 60}, Case{0, 5, 1, 2, 65}, Case{0, 0, -3, 0, 0},
                          Case{-1, 0, -3, 0, 0}, Case{5, -1, -3, 0, 0}}) {
        SCOPED_TRACE(json_write(c.reads) + "/" + json_write(c.seconds));
        Value reply = fun(
            kBob, "extension_readcount",
            Value::of({{"appid", kNewsApp}, {"dappuuid", "read"}, {"readcount", c.reads}, {"readtime", c.seconds}}));
        EXPECT_EQ(reply["result"], Value(c.result)) << json_write(reply);
        // A refused case has no counts to compare; the zeros in its last two columns are only
        // placeholders.
        if (c.result < 0) {
            EXPECT_EQ(reply["status"], Value(false));
            continue;
        }
        EXPECT_EQ(reply["readcount"], Value(c.readcount));
        EXPECT_EQ(reply["readtimecount"], Value(c.readtimecount));
    }
    // The last case offered 5 reads with a negative time. The count is still 2, so a refused call
    // adds neither part.
    EXPECT_EQ(numint(extension("read")["readcount"]), 2);
}

TEST_P(ItemPluginsGateway, VerdictsAreForAdministrators) {
    // Status 2 is refused with -4 even from an administrator, so the value itself is checked as
    // well as the caller.
    Value examine = Value::of({{"appid", kNewsApp}, {"dappuuid", "new"}, {"status", 2}});
    EXPECT_EQ(fun(kAdmin, "extension_examine", examine)["result"], Value(-4));
    examine.set("status", 5);
    EXPECT_EQ(fun(kBob, "extension_examine", examine)["result"], Value(-403));
    // Neither the bad status nor the refused user may have created a row for the item.
    EXPECT_TRUE(extension("new").is_absent());
    Value passed = fun(kAdmin, "extension_examine", examine);
    EXPECT_EQ(passed,
              Value::of({{"result", 1}, {"status", true}, {"appid", kNewsApp}, {"dappuuid", "new"}, {"vyid", kAdmin}}));
    EXPECT_EQ(numint(extension("new")["examinestatus"]), 5);
    // The row also records who gave the verdict, taken from the token, as the request names no
    // user.
    EXPECT_EQ(numint(extension("new")["examinevyid"]), kAdmin);
}

TEST_P(ItemPluginsGateway, AudiencesAreReplacedByTheirCreatorAndListedWithNames) {
    // Type 0 comes without items; the listing then shows the caller herself as the audience, with
    // her user number as `items`.
    Value scope = Value::of({{"appid", kNewsApp}, {"dappuuid", "post"}, {"type", 0}});
    EXPECT_EQ(fun(kAlice, "extension_constraint", scope), Value::of({{"result", 1}, {"status", true}}));
    Value listed = fun(kBob, "userlist_getconstraint", Value::of({{"dappuuid", "post"}}));
    EXPECT_EQ(listed["result"], Value(0));
    ASSERT_EQ(listed["rangelist"].seq_len(), 1u) << json_write(listed);
    EXPECT_EQ(listed["rangelist"][1],
              Value::of({{"type", 0}, {"items", std::to_string(kAlice)}, {"name", "Alice"}, {"avatar", "/a.png"}}));

    scope.set("type", 1);
    // Alice created the audience, so Bob may not replace it, and her single row must survive his
    // attempt.
    EXPECT_EQ(fun(kBob, "extension_constraint", scope)["result"], Value(-403));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_constraint WHERE dappuuid = 'post'", {}), 1);

    // The department's item is its orgid followed by its deptno: 80010 and 0001 give "800100001".
    run("INSERT INTO orgdept (orgid, deptno, deptname) VALUES (80010, '0001', 'Sales')");
    scope.set("type", 2);
    // The second item, "800100002", has no orgdept row, so it can show how an unknown department
    // is listed.
    scope.set("items", Value::list({Value::of({{"type", 24}, {"item", "800100001"}}),
                                    Value::of({{"type", 24}, {"item", "800100002"}})}));
    EXPECT_EQ(fun(kAlice, "extension_constraint", scope)["result"], Value(1));
    Value entries = fun(kBob, "userlist_getconstraint", Value::of({{"dappuuid", "post"}}))["rangelist"];
    // Two items give three entries; the items stand at positions 2 and 3, in the order they were
    // sent.
    ASSERT_EQ(entries.seq_len(), 3u) << json_write(entries);
    EXPECT_EQ(entries[2]["name"], Value("Sales"));
    EXPECT_FALSE(entries[3].has("name")) << "a deleted department";
    EXPECT_EQ(fun(kBob, "userlist_getconstraint", Value::record())["result"], Value(-1));
}

TEST_P(ItemPluginsGateway, LastReadTimesKeepOneRowPerUserAndDapp) {
    for (int64_t vyid : {kAlice, kAlice, kBob})
        EXPECT_EQ(fun(vyid, "extension_dapplastreadtime", Value::of({{"appid", kNewsApp}})),
                  Value::of({{"result", 1}, {"status", true}}));
    // Alice called twice and Bob once, so two rows mean that her second call updated the first
    // row.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_lastreadtime WHERE appid = ?", {kNewsApp}), 2);
    EXPECT_EQ(fun(kAlice, "extension_dapplastreadtime", Value::record())["result"], Value(-1));
}

TEST_P(ItemPluginsGateway, FavouritesListTheirItemsPerDapp) {
    // add_news runs first and supplies the id. No sid is sent, so `first` is the one the node
    // made.
    const std::string first = favorite(kAlice, kNewsApp, add_news("n0").as_text())["sid"].as_text();
    // A repeated favourite succeeds and echoes the sid of the request, but the table keeps one
    // row, and the listing below still shows the first sid.
    Value again = favorite(kAlice, kNewsApp, "n0", 0, "request-sid");
    EXPECT_EQ(again, Value::of({{"result", 1}, {"status", true}, {"sid", "request-sid"}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_favorites WHERE vyid = ?", {kAlice}), 1);
    EXPECT_EQ(page_of(kAlice, "favorites_get", kOtherApp, 0)["favoriteslist"], Value::record());

    Value listed = page_of(kAlice, "favorites_get", kNewsApp, 0);
    ASSERT_EQ(listed["favoriteslist"].seq_len(), 1u) << json_write(listed);
    EXPECT_EQ(listed["favoriteslist"][1]["newscaption"], Value("caption n0"));
    EXPECT_EQ(listed["favoriteslist"][1]["favoritesid"], Value(first));

    // Bob's call with Alice's sid answers 1 although it changes nothing, so only the row count can
    // show that her favourite stayed.
    EXPECT_EQ(favorite(kBob, kNewsApp, "n0", 2, first)["result"], Value(1));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_favorites WHERE sid = ?", {first}), 1) << "not Bob's";

    // With n0 this makes eleven favourites, enough to spill over to a second page.
    for (int i = 1; i <= 10; ++i) favorite(kAlice, kNewsApp, add_news("n" + std::to_string(i)).as_text());
    // `total` counts pages, not items: the eleven fill one page of ten and leave one for page 1.
    EXPECT_EQ(page_of(kAlice, "favorites_get", kNewsApp, 0)["total"], Value(2));
    EXPECT_EQ(page_of(kAlice, "favorites_get", kNewsApp, 1)["favoriteslist"].seq_len(), 1u);
    // Only the news row goes; the favourite that points to it stays.
    run("DELETE FROM news WHERE newsid = 'n5'");
    size_t listed_items = 0;
    for (int64_t page : {0, 1}) {
        Value reply = page_of(kAlice, "favorites_get", kNewsApp, page);
        EXPECT_EQ(reply["total"], Value(2)) << "the deleted item still counts";
        // The counter advances with the list position over both pages, and 11 favourites less n5
        // give the 10 expected below.
        for (size_t i = 1; i <= reply["favoriteslist"].seq_len(); ++i, ++listed_items)
            EXPECT_NE(reply["favoriteslist"][int64_t(i)]["newsid"], Value("n5"));
    }
    EXPECT_EQ(listed_items, 10u) << "the deleted item is left out";
    EXPECT_EQ(fun(kAlice, "favorites_get", Value::of({{"appid", kNewsApp}, {"pagesize", 0}})),
              Value::of({{"result", 1}, {"status", true}, {"favoriteslist", Value::record()}, {"total", 0}}));
    // A known app with a refused query answers -4, an unknown app -3.
    EXPECT_EQ(page_of(kAlice, "favorites_get", kRefusedApp, 0)["result"], Value(-4));
    EXPECT_EQ(page_of(kAlice, "favorites_get", "no-such-app", 0)["result"], Value(-3));
}

TEST_P(ItemPluginsGateway, AccessHistoryKeepsTheLatestVisitFirst) {
    add_news("h1");
    add_news("h2");
    // The second visit to h1 must refresh its row instead of adding one, which also moves it ahead
    // of h2.
    for (const char* item : {"h1", "h2", "h1"}) {
        EXPECT_EQ(fun(kAlice, "accesshistory_set", Value::of({{"appid", kNewsApp}, {"dappuuid", item}})),
                  Value::of({{"result", 1}, {"status", true}}));
        // The pause puts the visits in different seconds, so that latest-first order does not hang
        // on a tie.
        await_next_second();
    }
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_accesshistory WHERE vyid = ?", {kAlice}), 2);
    Value history = page_of(kAlice, "accesshistory_get", kNewsApp, 0);
    ASSERT_EQ(history["accesshistory"].seq_len(), 2u) << json_write(history);
    EXPECT_EQ(history["accesshistory"][1]["newsid"], Value("h1"));
    EXPECT_EQ(history["accesshistory"][2]["newsid"], Value("h2"));
    // One page holds both entries, so `total` is 1 here while the table has 2 rows.
    EXPECT_EQ(history["total"], Value(1));
}

TEST_P(ItemPluginsGateway, ParallelReactionsAndReadsKeepTheirCounts) {
    constexpr int64_t kFirstFan = 5200000;
    // Fifty different users like one item at once, so each like counts and an update lost between
    // two requests would show as less than 50.
    at_once(50, [&](size_t i) { react(kFirstFan + int64_t(i), "liked", 0); });
    EXPECT_EQ(numint(extension("liked")["praisecount"]), 50);

    // Ten toggles by one user have no fixed outcome when they overlap. The checks therefore accept
    // zero or one like, as long as the stored count agrees with the rows.
    at_once(10, [&](size_t) { react(kBob, "once", 0); });
    int64_t likes = count("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = 'once' AND itype = 0", {});
    EXPECT_LE(likes, 1);
    EXPECT_EQ(numint(extension("once")["praisecount"]), likes);

    react(kAlice, "once", 1, "", "voted on");
    const std::string comment = comments(kAlice, "once")["slist"][1]["sid"].as_text();
    // Five votes of each kind race on one comment. Whichever comes last, Bob may hold at most one
    // vote.
    at_once(10, [&](size_t i) { react(kBob, "once", i % 2 == 0 ? 2 : 3, comment); });
    EXPECT_LE(count("SELECT COUNT(*) AS n FROM plugin_comments WHERE parentid = ? AND vyid = ?", {comment, kBob}), 1);

    // The item has no row when these calls start, so they also race to create it; one row must
    // result, holding 100 reads and 100 times 10 seconds.
    at_once(100, [&](size_t) {
        fun(kBob, "extension_readcount",
            Value::of({{"appid", kNewsApp}, {"dappuuid", "hot"}, {"readcount", 1}, {"readtime", 10}}));
    });
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_extension WHERE dappuuid = 'hot'", {}), 1);
    EXPECT_EQ(numint(extension("hot")["readcount"]), 100);
    EXPECT_EQ(numint(extension("hot")["readtimecount"]), 1000);
}

INSTANTIATE_TEST_SUITE_P(ItemPluginsGateway, ItemPluginsGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
