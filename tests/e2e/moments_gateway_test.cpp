// The moments feed on a running node, on each test database: posts and their refusals, the
// publisher shown by release, files and keywords, edits and deletes by their author only, the
// user card's moments, the unread bubbles and the categories.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/content_node.h"
#include "e2e/node_process.h"
#include "support/refusing_trigger.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Drives the moments feed through the node's gateway and checks the tables behind it with direct
// SQL. Tests save through post, which sends dynamic_set, read back through list, which sends
// dynamic_getlist, and compare whole replies or single fields. The operation number inside
// permissions picks what a save does: 0 adds, 1 edits, 2 deletes. The rangetype inside constraints
// decides who sees the moment: 1 is public, 0 is private. The names and pictures inserted by SetUp
// are the ones the tests expect back as publishers.
constexpr const char* kApp = "feed-app";
constexpr const char* kModule = "feed-module";
constexpr int64_t kAuthor = 5004902;
constexpr int64_t kStranger = 5004903;
constexpr int64_t kRoom = 640001;
constexpr int64_t kOrg = 740001;

// The exact row counts in the tests rely on each of them starting with no moments, so a moment
// inserted in SetUp would break them.
class MomentsGateway : public ContentNode {
protected:
    // The base set-up goes first because the inserts use run, which comes from the base fixture.
    void SetUp() override {
        ContentNode::SetUp();
        run("INSERT INTO userreg (vyid, svyname, avatar) VALUES (?, 'Author', '/a.png'), (?, 'Stranger', '')",
            {kAuthor, kStranger});
        run("INSERT INTO room (roomid, roomname, logopath) VALUES (?, 'Walkers', '/room.png')", {kRoom});
        run("INSERT INTO orgreg (orgid, orgname, companylogo) VALUES (?, 'Acme', '/acme.png')", {kOrg});
    }

    // A function of the "dynamic" module: its result.
    Value dynamic(int64_t vyid, const std::string& function, const Value& fields) {
        return call("dynamic", function, vyid, fields);
    }
    // The app id is a parameter so that a test can send an empty one. The module id stays the same
    // throughout.
    static Value permissions(int64_t operid, const std::string& appid = kApp) {
        return Value::of({{"modid", kModule}, {"appid", appid}, {"operid", operid}});
    }
    // A public moment of the author's: its reply.
    Value post(int64_t vyid, Value fields, Value constraints = Value::of({{"rangetype", 1}})) {
        // Both fields are overwritten, so a caller can't pass its own permissions this way. A
        // caller that passes constraints replaces the default whole and must repeat rangetype
        // itself.
        fields.set("permissions", permissions(0)).set("constraints", std::move(constraints));
        // A category given by the caller is kept, even 0, which the "no category" case needs to
        // reach its refusal.
        if (!fields.has("dynamictype")) fields.set("dynamictype", 1);
        return dynamic(vyid, "dynamic_set", fields);
    }
    // Lists with operation 5 in the permissions. The fields are a copy, so the caller's value
    // stays as it was.
    Value list(int64_t viewer, Value fields = Value::record()) {
        fields.set("permissions", permissions(5));
        return dynamic(viewer, "dynamic_getlist", fields);
    }
};

TEST_P(MomentsGateway, PostsAreCheckedAndListWithTheirFiles) {
    // The expected result is a Value, so it compares directly with the reply's field. Status must
    // be true exactly when that result is 0.
    struct Case {
        const char* name;
        Value fields;
        Value result;
    };
    const Value one_file = Value::list({Value::of({{"url", "/f/1.png"}})});
    // Files count by their kind, not by their content: an empty text is no files and gives -4,
    // while an empty list is accepted even without text. Two of the five cases are therefore
    // stored, the first and the fourth.
    for (const Case& c : {Case{"text and a file", Value::of({{"content", "hello"}, {"files", one_file}}), 0},
                          Case{"no text, no files", Value::of({{"content", ""}}), -4},
                          Case{"no text, empty file text", Value::of({{"files", ""}}), -4},
                          Case{"no text, an empty list", Value::of({{"files", Value::record()}}), 0},
                          Case{"no category", Value::of({{"content", "x"}, {"dynamictype", 0}}), -5}}) {
        Value reply = post(kAuthor, c.fields);
        EXPECT_EQ(reply["result"], c.result) << c.name << ": " << json_write(reply);
        EXPECT_EQ(reply["status"], Value(c.result == Value(0))) << c.name;
    }
    // Calls dynamic directly, because post would replace these permissions with ones that name the
    // app.
    Value no_app = Value::of({{"content", "x"}, {"dynamictype", 1}, {"permissions", permissions(0, "")}});
    EXPECT_EQ(dynamic(kAuthor, "dynamic_set", no_app), Value::of({{"result", -1}, {"status", false}}));
    // The refused posts must leave no row, so just the two accepted ones are counted.
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dynamic"), 2);

    Value page = list(kStranger);
    ASSERT_EQ(page["glist"].seq_len(), 2u) << json_write(page);
    EXPECT_EQ(page["record"], Value::of({{"ct", 2}}));
    // With two moments listed the total is 1, so this field is not the number of moments; that is
    // ct in the record.
    EXPECT_EQ(page["total"], Value(1));
    // Nothing here sets the creation times of the two moments apart, so the check takes either
    // order and finds "hello" by its caption. List positions count from 1.
    bool hello_first = page["glist"][1]["caption"] == Value("hello");
    const Value& first = page["glist"][hello_first ? 1 : 2];
    const Value& other = page["glist"][hello_first ? 2 : 1];
    EXPECT_EQ(first["caption"], Value("hello"));
    EXPECT_EQ(first["abstract"], Value("hello"));
    // Files come back as JSON text, not as a list. The moment posted with an empty list answers
    // the text "[]".
    EXPECT_EQ(first["files"], Value(json_write(one_file)));
    EXPECT_EQ(first["cmd"], Value("dynamic"));
    EXPECT_EQ(first["appid"], Value(kApp));
    EXPECT_EQ(first["itype"], Value(1));
    EXPECT_EQ(first["sname"], Value("Author"));
    EXPECT_EQ(other["files"], Value("[]"));
    EXPECT_EQ(other["caption"], Value(""));

    // A list of type 2 needs an item; an empty one is refused with -2 instead of listing
    // everything.
    EXPECT_EQ(list(kStranger, Value::of({{"type", 2}, {"item", ""}})), Value::of({{"result", -2}, {"status", false}}));
    // Asking by sid narrows the list to one moment. Its scope comes back with rangetype as the
    // text "1", though it was posted as a number.
    Value one = list(kStranger, Value::of({{"sid", first["sid"]}}));
    EXPECT_EQ(one.size(), 3u) << json_write(one);
    EXPECT_EQ(one["glist"][1]["constraintlist"]["rangetype"], Value("1"));
    // Uses route to see the cmd of the whole reply, which is "error" here. The list call after
    // these two shows that a bad page size or page number leaves the node running.
    Value zero =
        route("dynamic", "dynamic_getlist", kStranger, Value::of({{"pagesize", 0}, {"permissions", permissions(5)}}));
    EXPECT_EQ(zero["cmd"], Value("error"));
    EXPECT_EQ(route("dynamic", "dynamic_getlist", kStranger, Value::of({{"page", 0}}))["cmd"], Value("error"));
    EXPECT_EQ(list(kStranger)["record"], Value::of({{"ct", 2}}));  // the node still answers
}

TEST_P(MomentsGateway, ThePublisherComesFromTheReleaseAndKeywordsAreLiteral) {
    struct Case {
        int64_t releasetype;
        Value releaseitem;
        const char* content;
        const char* sname;
        const char* avatar;
    };
    // The same author creates all four moments, so a name other than "Author" can come just from
    // the release. The department id is the organisation's id followed by 001, here 740001001. The
    // test adds no such department, so the moment shows the fallback name, which says the account
    // is closed, and the placeholder picture.
    const std::vector<Case> cases{{1, kAuthor, "a person 100%", "Author", "/a.png"},
                                  {2, kRoom, "a group", "Walkers", "/room.png"},
                                  {3, kOrg, "an organisation 50 percent", "Acme", "/acme.png"},
                                  {4, std::to_string(kOrg) + "001", "a department", "已注销", "/img/nopic.jpg"}};
    for (const Case& c : cases) {
        Value reply =
            post(kAuthor, Value::of({{"content", c.content}}),
                 Value::of({{"rangetype", 1}, {"releasetype", c.releasetype}, {"releaseitem", c.releaseitem}}));
        // Stops the test at a failed save, since the next step needs the sid from this reply.
        ASSERT_EQ(reply["result"], Value(0)) << json_write(reply);
        Value listed = list(kStranger, Value::of({{"sid", reply["sid"]}}))["glist"][1];
        EXPECT_EQ(listed["sname"], Value(c.sname)) << c.content;
        EXPECT_EQ(listed["avatar"], Value(c.avatar)) << c.content;
    }
    // As a SQL wildcard "%" would match all four captions. Taken literally it matches "a person
    // 100%" alone, and "50 percent" stays out because it spells the word.
    Value percent = list(kStranger, Value::of({{"keyword", "%"}}));
    ASSERT_EQ(percent["glist"].seq_len(), 1u) << json_write(percent);
    EXPECT_EQ(percent["glist"][1]["caption"], Value("a person 100%"));
    // As a wildcard "_" would match any single character and so all four moments. No caption holds
    // an underscore, so the right count is 0.
    EXPECT_EQ(list(kStranger, Value::of({{"keyword", "_"}}))["record"], Value::of({{"ct", 0}}));
    // A plain word matches inside a longer caption: "group" finds "a group".
    EXPECT_EQ(list(kStranger, Value::of({{"keyword", "group"}}))["record"], Value::of({{"ct", 1}}));
}

TEST_P(MomentsGateway, OnlyTheAuthorChangesAMomentAndEditsKeepLikes) {
    Value added = post(kAuthor, Value::of({{"content", "first"}}));
    std::string sid = added["sid"].as_text();
    // Puts a like, itype 0, from the stranger on the moment. It must outlive the edits and go with
    // the delete.
    run("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid, createdate) VALUES ('like-1', ?, ?, 0, ?, ?)",
        {kApp, sid, kStranger, now_text()});
    // This moment has the same author but belongs to another app, so a refusal to change it comes
    // from the app and not from the author.
    run("INSERT INTO dynamic (sid, appid, content, createvyid, dynamictype) VALUES ('other-app', 'elsewhere', 'x', ?, "
        "1)",
        {kAuthor});

    // The edit differs from the stored moment in content, category and scope, so a partial write
    // by a refused request would show in one of the checks below.
    Value edit = Value::of({{"sid", sid},
                            {"content", "changed"},
                            {"dynamictype", 2},
                            {"permissions", permissions(1)},
                            {"constraints", Value::of({{"rangetype", 0}})}});
    const Value refused = Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}});
    // Operations 1 and 2 are the edit and the delete; 7 is a number the other tests don't use, and
    // it must be refused in the same way.
    for (int64_t operid : {1, 2, 7}) {
        Value stranger = edit;
        stranger.set("permissions", permissions(operid));
        EXPECT_EQ(dynamic(kStranger, "dynamic_set", stranger), refused) << operid;
        Value foreign = edit;
        // The permissions still name feed-app, while the row belongs to "elsewhere".
        foreign.set("sid", "other-app").set("permissions", permissions(operid));
        EXPECT_EQ(dynamic(kAuthor, "dynamic_set", foreign), refused) << operid;
    }
    EXPECT_EQ(db_->first("SELECT content FROM dynamic WHERE sid = ?", {sid}).row["content"], Value("first"));
    // Each refused edit asked for rangetype 0, so one remaining row of type 1 shows that the scope
    // was not rewritten either.
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM plugin_constraint WHERE dappuuid = ? AND type = 1", {sid}), 1);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM plugin_constraint WHERE dappuuid = 'other-app'"), 0);

    // An administrator's edit keeps the author; the like stays.
    Value done = dynamic(kAdmin, "dynamic_set", edit);
    EXPECT_EQ(done["result"], Value(0)) << json_write(done);
    Value row = db_->first("SELECT content, dynamictype, createvyid FROM dynamic WHERE sid = ?", {sid}).row;
    EXPECT_EQ(row["content"], Value("changed"));
    EXPECT_EQ(numint(row["createvyid"]), kAuthor);
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ?", {sid}), 1);
    // The author still finds the moment after it became private, and it still shows the author's
    // name, not the administrator's.
    Value mine = list(kAuthor, Value::of({{"sid", sid}}))["glist"][1];
    EXPECT_EQ(mine["sname"], Value("Author"));
    EXPECT_EQ(list(kStranger)["record"], Value::of({{"ct", 0}}));  // now private

    // A delete needs just the sid and operation 2. It answers result 1, where a save answers 0,
    // and returns the operation as edittype.
    Value removal = Value::of({{"sid", sid}, {"permissions", permissions(2)}});
    EXPECT_EQ(dynamic(kAuthor, "dynamic_set", removal),
              Value::of({{"result", 1}, {"status", true}, {"sid", sid}, {"edittype", 2}}));
    // A placeholder can't stand for a table name in SQL, so the name is joined into the text; the
    // names come from this fixed list.
    for (const char* table : {"plugin_comments", "plugin_constraint", "plugin_extension"})
        EXPECT_EQ(number_of(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE dappuuid = ?", {sid}), 0) << table;
    EXPECT_EQ(number_of("SELECT COUNT(*) AS n FROM dynamic WHERE sid = ?", {sid}), 0);
}

TEST_P(MomentsGateway, TheUserCardListsThePersonsOwnReleasesNewestFirst) {
    // The card request below names no app, so this parameter is where the test says which module
    // and app hold the moments.
    run("INSERT INTO sys_parameter (sid, paramname, paramvalue) VALUES ('p-feed', 'dynamicappid', ?)",
        {json_write(Value::of({{"dappModule", kModule}, {"dappid", kApp}}))});
    post(kAuthor, Value::of({{"content", "older"}}));
    // Three moments must stay off the card: one the author released for a group, one by somebody
    // else, and a private one, because the viewer is the stranger.
    post(kAuthor, Value::of({{"content", "in a group"}}),
         Value::of({{"rangetype", 1}, {"releasetype", 2}, {"releaseitem", kRoom}}));
    post(kStranger, Value::of({{"content", "someone else"}}));
    post(kAuthor, Value::of({{"content", "private"}}), Value::of({{"rangetype", 0}}));
    // The posts run back to back, so their times might not tell them apart. Moving "older" to 2020
    // fixes the order that the card must show.
    run("UPDATE dynamic SET createdate = '2020-01-01 00:00:00' WHERE content = 'older'");
    post(kAuthor, Value::of({{"content", "newer"}}));

    Value card = route("admin", "getusercard", kStranger, Value::of({{"cardvyid", kAuthor}, {"pagesize", 10}}));
    const Value& moments = card["data"]["dynlist"];
    ASSERT_EQ(moments["glist"].seq_len(), 2u) << json_write(card);
    EXPECT_EQ(moments["glist"][1]["caption"], Value("newer"));
    EXPECT_EQ(moments["glist"][2]["caption"], Value("older"));
    EXPECT_EQ(moments["record"], Value::of({{"ct", 2}}));
    EXPECT_EQ(moments["total"], Value(1));
}

TEST_P(MomentsGateway, BubblesCountWhatIsNewSinceTheLastRead) {
    // Of these three moments the author can see two, their own and the stranger's public one,
    // which gives the first dycount of 2.
    std::string mine = post(kAuthor, Value::of({{"content", "mine"}}))["sid"].as_text();
    post(kStranger, Value::of({{"content", "theirs"}}));
    post(kStranger, Value::of({{"content", "hidden"}}), Value::of({{"rangetype", 0}}));
    // Itype 0 is a like and 1 a comment. On the author's moment there is a like from 2030 and a
    // comment from 2020; on "x" there is the author's own comment and a later one by the stranger.
    run("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid, createdate) VALUES "
        "('l1', ?, ?, 0, ?, '2030-01-01 00:00:00'), ('c1', ?, ?, 1, ?, '2020-01-01 00:00:00'), "
        "('own', ?, 'x', 1, ?, '2020-01-01 00:00:00'), ('re', ?, 'x', 1, ?, '2030-01-01 00:00:00')",
        {kApp, mine, kStranger, kApp, mine, kStranger, kApp, kAuthor, kApp, kStranger});
    // Makes the stranger's comment a reply to the author's, which is what dyplmine counts.
    run("UPDATE plugin_comments SET parentid = 'own' WHERE sid = 're'");
    Value ask = Value::of({{"appid", kApp}});
    EXPECT_EQ(dynamic(kAuthor, "dynamic_getdynamicaction", ask),
              Value::of({{"dycount", 2}, {"dyzan", 1}, {"dypl", 1}, {"dyplmine", 1}}));

    // A read time is already stored before the call, so the call meets an existing row for this
    // user and app.
    run("INSERT INTO plugin_lastreadtime (sid, appid, vyid, lastreadtime) VALUES ('r1', ?, ?, '2025-01-01 00:00:00')",
        {kApp, kAuthor});
    EXPECT_EQ(dynamic(kAuthor, "dynamic_setdynamiclastreadtime", Value::of({{"sid", mine}})),
              Value::of({{"result", 1}, {"status", true}}));
    // The comment from 2020 is older than the read time and drops out, so dypl goes from 1 to 0.
    // The like and the reply are dated 2030 and still count.
    EXPECT_EQ(dynamic(kAuthor, "dynamic_getdynamicaction", ask),
              Value::of({{"dycount", 1}, {"dyzan", 1}, {"dypl", 0}, {"dyplmine", 1}}));
    EXPECT_EQ(dynamic(kAuthor, "dynamic_getdynamicaction", Value::record()),
              Value::of({{"result", -1}, {"status", false}}));
    // An unknown sid answers -2 and a missing one -1, so the two can be told apart.
    EXPECT_EQ(dynamic(kAuthor, "dynamic_setdynamiclastreadtime", Value::of({{"sid", "no-such"}})),
              Value::of({{"result", -2}, {"status", false}}));
    EXPECT_EQ(dynamic(kAuthor, "dynamic_setdynamiclastreadtime", Value::record()),
              Value::of({{"result", -1}, {"status", false}}));

    // The test itself adds no categories, yet three come back.
    Value categories = dynamic(kStranger, "dynamic_getdynamiclist", Value::record());
    EXPECT_EQ(categories["total"], Value(3));
    EXPECT_EQ(categories["dynamiclist"][1]["sname"], Value("动态"));
}

TEST_P(MomentsGateway, AMomentTheDatabaseRefusesWritesNoPluginRows) {
    // Makes the database itself refuse a moment with this content. The request passes the node's
    // own checks and fails at the insert, which gives -6.
    refuse_inserts(db(), "dynamic", "content", "boom");
    Value reply = post(kAuthor, Value::of({{"content", "boom"}}));
    EXPECT_EQ(reply["result"], Value(-6)) << json_write(reply);
    EXPECT_EQ(reply["status"], Value(false));
    // Counts whole tables, since no moment was stored whose id could be searched for. A scope or
    // extension row here would belong to no moment.
    for (const char* table : {"dynamic", "plugin_constraint", "plugin_extension"})
        EXPECT_EQ(number_of(std::string("SELECT COUNT(*) AS n FROM ") + table), 0) << table;
    // Another content goes through, so the failed insert doesn't block the next save.
    EXPECT_EQ(post(kAuthor, Value::of({{"content", "fine"}}))["result"], Value(0));
}

// Runs every test above once for each database label; gtest runs no TEST_P without such a line.
INSTANTIATE_TEST_SUITE_P(Content, MomentsGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
