// News articles in their three deployments on a running node, on each test database: the
// type-3 "news" module and the flat "news_copy" and "news_copy_11" modules, saved, listed,
// opened and reviewed through the gateway, and the legacy news action pages.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"
#include "core/lib/token.h"
#include "e2e/chat_users.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "support/refusing_trigger.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Starts a node for each test and sends it signed requests as an author, a reader or an
// administrator, then checks the replies and the rows left in the database. Requests go through
// route, which returns the whole reply, or through call, which checks its op and returns its data.
// The helpers news and flat_set build on call for the two request shapes: the typed one nests
// permissions and constraints, the flat one carries the same facts as plain fields. The
// deployments store their articles in one news table, so tests can write through one and read
// through another.
constexpr const char* kKey = "news-e2e-key";
constexpr const char* kApp = "news-app";
constexpr int64_t kAuthor = 7200;
constexpr int64_t kReader = 7201;
constexpr int64_t kAdmin = 7202;
// The longest cover a save accepts. A cover of exactly this length passes and one character more
// is refused.
constexpr size_t kCoverLimit = 1024000;

// Builds the node's TOML settings. The admins list is what makes kAdmin an administrator. The
// database section goes last, because keys after its header would no longer belong to [auth].
std::string settings_for(const TestDatabase& db) {
    return std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey + "\"\nurl = \"localhost\"\nadmins = [" +
           std::to_string(kAdmin) + "]\n\n" + toml_database_section(db);
}

class NewsGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        // The node gets the same database options that the test's own connection uses on the next
        // line, so rows written by one are seen by the other.
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kAuthor, kReader, kAdmin}) add_account(*db_, vyid);
        // Gives kApp its title. The review test expects this text as the app's name, and an empty
        // name for an app without such a row.
        exec("INSERT INTO dapp (sid, appid, title, dappmodule) VALUES ('n', ?, 'Company news', 'mod-news')", {kApp});
    }
    void TearDown() override {
        // Lets go of the node before the test's connection. Left to the destructors the order
        // would be the reverse, since members are destroyed from the last declared to the first.
        node_.reset();
        db_.reset();
    }

    void exec(const std::string& sql, const std::vector<Value>& params = {}) {
        DbResult done = db_->exec(sql, params);
        // A fatal gtest check returns from the current function alone, so a failed statement marks
        // the test as failed but the test body goes on.
        ASSERT_TRUE(done.ok) << done.error;
    }
    // The query must name its number "n", as in COUNT(*) AS n, because that column is read from
    // the first row.
    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        return numint(db_->first(sql, params).row["n"]);
    }

    // Sends one request as the given user and returns the reply whole, error replies included.
    Value route(int64_t vyid, const std::string& module, const std::string& function, Value fields) {
        fields.set("modulename", module);
        fields.set("functionname", function);
        Value user = Value::of({{"vyid", vyid}});
        // The token is signed with the key that settings_for wrote into the node's settings; with
        // another key the node could not verify who is asking.
        std::string token = token_sign(user, kKey, std::time(nullptr)).payload.as_text();
        return post_route(node_->web_port(), fields, "Bearer " + token);
    }
    Value call(int64_t vyid, const std::string& module, const std::string& function, Value fields) {
        Value reply = route(vyid, module, function, std::move(fields));
        // A successful reply repeats the function's name with "result" added, so news_get answers
        // news_getresult. An error reply has the op "error" and fails here, which is why the tests
        // that expect one use route.
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    // The type-3 module, with the app's permissions; public unless `constraints` says otherwise.
    Value news(int64_t vyid, const std::string& function, Value fields, int64_t operid = 0,
               Value constraints = Value::of({{"rangetype", 1}})) {
        // Operation 0 adds, 1 edits and 2 deletes. Permissions and constraints given in the fields
        // are overwritten.
        fields.set("permissions", Value::of({{"modid", "mod-news"}, {"appid", kApp}, {"operid", operid}}));
        fields.set("constraints", std::move(constraints));
        return call(vyid, "news", function, std::move(fields));
    }
    // A flat save: public, released in the author's name.
    Value flat_set(const std::string& module, int64_t vyid, Value fields) {
        // Fills in just the fields the caller left out, so a test can send a releasetype of 0 or
        // an empty releaseitem and have it reach the node. The release defaults to the user who
        // asks.
        for (auto [key, value] : {std::pair<const char*, Value>{"rangetype", 1}, {"releasetype", 1},
                                  {"releaseitem", std::to_string(vyid)}})
            if (!fields.has(key)) fields.set(key, value);
        return call(vyid, module, "news_set", std::move(fields));
    }
    std::string add_article(const std::string& caption, int64_t category = 1) {
        Value added = news(kAuthor, "news_set", Value::of({{"newscaption", caption}, {"newstype", category}}));
        EXPECT_EQ(added["result"], Value(0)) << json_write(added);
        // The typed module returns the new id as sid; the flat one returns it as newsid.
        return request_text(added["sid"]);
    }
    // Adds one like, itype 0, and one comment, itype 1, both by the reader. Their ids are built
    // from the article's, so "abc" gets "abc-like" and "abc-comment", and two articles don't
    // collide.
    void like_and_comment(const std::string& id) {
        exec("INSERT INTO plugin_comments (sid, dappid, dappuuid, vyid, itype, createdate) VALUES "
             "(?, ?, ?, ?, 0, '2026-01-01 00:00:00'), (?, ?, ?, ?, 1, '2026-01-01 00:00:00')",
             {id + "-like", kApp, id, kReader, id + "-comment", kApp, id, kReader});
    }
    // The table name is joined into the SQL, as a placeholder can't stand for one. Callers pass
    // fixed names.
    int64_t plugin_rows(const std::string& table, const std::string& id) {
        return count("SELECT COUNT(*) AS n FROM " + table + " WHERE dappuuid = ?", {id});
    }

    // Declared first and so destroyed last, after the node and the connection that use it.
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(NewsGateway, SavesAreCheckedInTheirOrderInEachDeployment) {
    const std::string fits(kCoverLimit, 'c');
    const std::string over(kCoverLimit + 1, 'c');
    EXPECT_EQ(news(kAuthor, "news_set", Value::of({{"cover", fits}, {"newscaption", "Fits"}}))["result"], Value(0));
    struct Case {
        const char* module;
        Value fields;
        int64_t code;
    };
    // Codes differ by deployment: a cover that is too long gives -5 in "news" but 5 in
    // "news_copy". The second and third cases differ just in the cover's length, so 5 before 6
    // shows that the cover is checked first. The last two cases name an app and break the release
    // instead, by type or by item, and both give -7.
    const Case cases[] = {
        {"news", Value::of({{"cover", over}}), -5},
        {"news_copy", Value::of({{"cover", over}}), 5},
        {"news_copy", Value::of({{"cover", fits}}), 6},
        {"news_copy_11", Value::of({{"appid", kApp}, {"releasetype", 0}}), -7},
        {"news_copy_11", Value::of({{"appid", kApp}, {"releaseitem", ""}}), -7},
    };
    for (const Case& c : cases) {
        // The module is turned into a string for the comparison, since comparing two char pointers
        // would compare addresses and not text.
        Value reply = std::string(c.module) == "news" ? news(kAuthor, "news_set", c.fields) : flat_set(c.module, kAuthor, c.fields);
        EXPECT_EQ(reply["result"], Value(c.code)) << c.module << " " << json_write(reply);
        EXPECT_EQ(reply["status"], Value(false));
    }
    // Goes through call, because the news helper would put kApp in place of the empty app id.
    Value no_app = call(kAuthor, "news", "news_set",
                        Value::of({{"permissions", Value::of({{"appid", ""}, {"operid", 0}})}, {"newscaption", "x"}}));
    EXPECT_EQ(no_app["result"], Value(-6)) << json_write(no_app);
    // Just the first save, with the cover at the limit, may leave rows behind.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM news"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_extension"), 1);
}

TEST_P(NewsGateway, ListsFilterByCategoryAndShowTheCoverAsFiles) {
    add_article("One", 1);
    std::string three = add_article("Three", 3);
    // The list filters on glisttype, while a save sets the category as newstype. Of the two
    // articles, the filter 3 leaves "Three".
    Value listed = news(kReader, "news_getlist", Value::of({{"glisttype", 3}}));
    ASSERT_EQ(listed["glist"].seq_len(), 1u) << json_write(listed);
    const Value& item = listed["glist"][1];
    EXPECT_EQ(item["sid"], Value(three));
    EXPECT_EQ(item["cmd"], Value("news"));
    // No cover was given. The list then shows files as JSON text holding one empty string, while
    // the opened article below shows one object with an empty url.
    EXPECT_EQ(item["files"], Value(json_write(Value::list({Value("")}))));
    // Without a filter both categories are counted. No page size is sent either, which "news"
    // accepts and "news_copy" below does not.
    EXPECT_EQ(news(kReader, "news_getlist", Value::record())["recordcount"], Value(2));

    Value opened = call(kReader, "news", "news_get", Value::of({{"sid", three}}));
    ASSERT_EQ(opened["result"], Value(1)) << json_write(opened);
    EXPECT_EQ(opened["sid"], Value(three));
    const Value& detail = opened["glist"][1];
    EXPECT_EQ(detail["files"], Value(json_write(Value::list({Value::of({{"url", ""}})}))));
    EXPECT_EQ(detail["company"], Value(""));
    EXPECT_EQ(detail["vyid"], Value(kAuthor));
    // The opened article carries its scope but no cmd, which belongs to list items.
    EXPECT_TRUE(detail.has("constraintlist"));
    EXPECT_FALSE(detail.has("cmd"));

    // The older deployments list under their own name by default, with the news module's word.
    EXPECT_EQ(flat_set("news_copy_11", kAuthor, Value::of({{"appid", "news_copy_11"}, {"newscaption", "Old"}}))["result"],
              Value(0));
    // Sends no app id and still finds "Old" alone: the module's own name stands in as the app, so
    // the two articles of kApp stay out.
    Value own = call(kReader, "news_copy_11", "news_getlist", Value::of({{"pagesize", 10}}));
    ASSERT_EQ(own["glist"].seq_len(), 1u) << json_write(own);
    EXPECT_EQ(own["glist"][1]["cmd"], Value("news"));
    EXPECT_EQ(own["glist"][1]["caption"], Value("Old"));
    Value copy_detail = call(kReader, "news_copy_11", "news_get", Value::of({{"sid", own["glist"][1]["sid"]}}));
    // The flat deployments open the same kind of article with fewer fields, without the scope list
    // and the phone field.
    EXPECT_FALSE(copy_detail["glist"][1].has("constraintlist")) << json_write(copy_detail);
    EXPECT_FALSE(copy_detail["glist"][1].has("sphone"));
    // Here a missing page size is already an error, and so is a page size of 0. The "news" module
    // refuses 0 as well.
    EXPECT_EQ(route(kReader, "news_copy", "news_getlist", Value::record())["op"], Value("error"));
    EXPECT_EQ(route(kReader, "news_copy", "news_getlist", Value::of({{"pagesize", 0}}))["op"], Value("error"));
    EXPECT_EQ(route(kReader, "news", "news_getlist", Value::of({{"pagesize", 0}, {"permissions", Value::record()}}))["op"],
              Value("error"));
    // The test stores no categories, yet three are listed.
    EXPECT_EQ(call(kReader, "news_copy", "news_type_getlist", Value::record())["newstypelist"].seq_len(), 3u);
}

TEST_P(NewsGateway, OnlyTheAuthorChangesAnArticleAndEditsKeepItsReactions) {
    std::string typed = add_article("Typed");
    like_and_comment(typed);
    // The flat form names the same things differently: the id is newsid, not sid, and the
    // operation is edittype, not operid.
    Value flat = flat_set("news_copy", kAuthor, Value::of({{"appid", kApp}, {"newscaption", "Flat"}}));
    std::string flat_id = request_text(flat["newsid"]);
    like_and_comment(flat_id);

    // Another user's edit or delete changes nothing, in each deployment.
    EXPECT_EQ(news(kReader, "news_set", Value::of({{"sid", typed}, {"newscaption", "Mine"}}), 1)["result"], Value(-403));
    EXPECT_EQ(news(kReader, "news_set", Value::of({{"sid", typed}}), 2)["result"], Value(-403));
    for (int64_t edittype : {1, 2})
        EXPECT_EQ(flat_set("news_copy", kReader,
                           Value::of({{"appid", kApp}, {"newsid", flat_id}, {"edittype", edittype}, {"newscaption", "Mine"}}))
                      ["result"],
                  Value(-403));
    // An id of another table, or of another app, is no article to edit.
    EXPECT_EQ(news(kAuthor, "news_set", Value::of({{"sid", "no-such-article"}}), 1)["result"], Value(-403));
    // The article is the author's own, so the refusal here comes from the wrong app id.
    EXPECT_EQ(flat_set("news_copy", kAuthor, Value::of({{"appid", "other-app"}, {"newsid", flat_id}, {"edittype", 1}}))
                  ["result"],
              Value(-403));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM news WHERE newscaption = 'Mine'"), 0);
    // A refused save must not leave a scope row under the app it named.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_constraint WHERE appid = 'other-app'"), 0);

    // The author's edits keep the author, the likes and the comments.
    EXPECT_EQ(news(kAuthor, "news_set", Value::of({{"sid", typed}, {"newscaption", "Typed 2"}}), 1)["result"], Value(0));
    EXPECT_EQ(flat_set("news_copy", kAuthor,
                       Value::of({{"appid", kApp}, {"newsid", flat_id}, {"edittype", 1}, {"newscaption", "Flat 2"}}))
                  ["result"],
              Value(0));
    // An administrator may edit another user's article, and the check below still expects the
    // author in createvyid.
    EXPECT_EQ(news(kAdmin, "news_set", Value::of({{"sid", typed}, {"newscaption", "Typed 3"}}), 1)["result"], Value(0));
    for (const std::string& id : {typed, flat_id}) {
        // The two rows are the like and the comment from like_and_comment. An edit that deleted
        // and inserted the article again would lose them.
        EXPECT_EQ(plugin_rows("plugin_comments", id), 2) << id;
        EXPECT_EQ(numint(db_->first("SELECT createvyid FROM news WHERE newsid = ?", {id}).row["createvyid"]), kAuthor);
    }

    // A delete through the older deployments keeps the extension row; through "news" it goes.
    EXPECT_EQ(flat_set("news_copy", kAuthor, Value::of({{"appid", kApp}, {"newsid", flat_id}, {"edittype", 2}}))["result"],
              Value(1));
    EXPECT_EQ(plugin_rows("plugin_extension", flat_id), 1);
    EXPECT_EQ(plugin_rows("plugin_comments", flat_id), 0);
    EXPECT_EQ(news(kAuthor, "news_set", Value::of({{"sid", typed}}), 2)["result"], Value(1));
    EXPECT_EQ(plugin_rows("plugin_extension", typed), 0);
    // A deleted article opens with -1, the same answer a reader gets for a private one.
    EXPECT_EQ(call(kAuthor, "news", "news_get", Value::of({{"sid", typed}}))["result"], Value(-1));
}

TEST_P(NewsGateway, APrivateArticleOpensOnlyForItsAuthorAndAdministrators) {
    // Rangetype 0 makes the article private; the helper's default of 1 would make it public.
    Value added = news(kAuthor, "news_set", Value::of({{"newscaption", "Secret"}}), 0, Value::of({{"rangetype", 0}}));
    std::string id = request_text(added["sid"]);
    EXPECT_EQ(call(kReader, "news", "news_get", Value::of({{"sid", id}}))["result"], Value(-1));
    // Asks for the same id through another deployment, since the shared table would otherwise let
    // a reader open there what "news" hides.
    EXPECT_EQ(call(kReader, "news_copy", "news_get", Value::of({{"sid", id}}))["result"], Value(-1));
    EXPECT_EQ(call(kAuthor, "news", "news_get", Value::of({{"sid", id}}))["result"], Value(1));
    EXPECT_EQ(call(kAdmin, "news", "news_get", Value::of({{"sid", id}}))["result"], Value(1));
    // The private article must not show in the count either, or the reader would learn that it
    // exists.
    EXPECT_EQ(news(kReader, "news_getlist", Value::record())["recordcount"], Value(0));
}

TEST_P(NewsGateway, AFailedInsertAnswersItsErrorAndWritesNoScope) {
    // Lets the database refuse this caption, so both saves pass the node's checks and fail at the
    // insert itself.
    refuse_inserts(*db_, "news", "newscaption", "boom");
    Value typed = news(kAuthor, "news_set", Value::of({{"newscaption", "boom"}}));
    EXPECT_EQ(typed["status"], Value(false)) << json_write(typed);
    // Here the result is a text, where the other refusals give a number, so a caller should judge
    // by status first.
    EXPECT_TRUE(typed["result"].is_text());
    Value flat = flat_set("news_copy", kAuthor, Value::of({{"appid", kApp}, {"newscaption", "boom"}}));
    EXPECT_EQ(flat["status"], Value(false)) << json_write(flat);
    // The tables must be empty as a whole: scope or extension rows written before the failed
    // insert would belong to no article.
    for (const char* table : {"plugin_constraint", "plugin_extension"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) AS n FROM ") + table), 0) << table;
}

TEST_P(NewsGateway, TheReviewSpansEveryDeploymentWithTheAppsName) {
    add_article("Typed");
    // This app has no dapp row, so the review must still list the article, with an empty name, and
    // not drop it.
    flat_set("news_copy", kAuthor, Value::of({{"appid", "unnamed-app"}, {"newscaption", "Flat"}}));
    // The review is for administrators; a reader gets -403.
    EXPECT_EQ(call(kReader, "news", "news_examine_list", Value::record())["result"], Value(-403));
    Value listed = call(kAdmin, "news", "news_examine_list", Value::of({{"searchtype", 1}, {"page", 1}, {"pagesize", 10}}));
    // Both articles are counted, the typed one and the flat one, although the request goes to the
    // "news" module.
    EXPECT_EQ(listed["totaltmp"], Value(2)) << json_write(listed);
    ASSERT_EQ(listed["actlist"].seq_len(), 2u);
    EXPECT_EQ(listed["actlist"][1]["appname"], Value("Company news"));
    EXPECT_EQ(listed["actlist"][2]["appname"], Value(""));

    // Two calls must give different ids. The app id is 32 characters long.
    Value first = call(kReader, "news", "strload", Value::record());
    Value second = call(kReader, "news", "strload", Value::record());
    EXPECT_EQ(request_text(first["appid"]).size(), 32u);
    EXPECT_NE(first["appid"], second["appid"]);
    EXPECT_NE(first["sid"], second["sid"]);
}

TEST_P(NewsGateway, TheLegacyActionPagesAnswerTheErrorReply) {
    // The pages are asked over plain HTTP without a token, with the action in the parameter a.
    for (const char* folder : {"/ext/news/index", "/ext/news_copy/index"}) {
        for (const char* action : {"route", "getnewslist", "addnewnews", "getnewstype", "addreview", "getreview"}) {
            Value reply = read_json(http_get(node_->web_port(), std::string(folder) + "?a=" + action).body);
            EXPECT_EQ(reply["code"], Value(500)) << folder << " " << action;
            EXPECT_EQ(reply["result"], Value(false));
            // Known actions fail too, but with another message. This separates an action the page
            // knows from one it doesn't, which answers "unsupport action"; the spelling has to
            // match the node's text.
            EXPECT_NE(reply["errmsg"], Value("unsupport action"));
        }
        Value unknown = read_json(http_get(node_->web_port(), std::string(folder) + "?a=other").body);
        EXPECT_EQ(unknown["errmsg"], Value("unsupport action")) << json_write(unknown);
    }
}

// Runs every test above once for each database label and names the runs after it.
INSTANTIATE_TEST_SUITE_P(News, NewsGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
