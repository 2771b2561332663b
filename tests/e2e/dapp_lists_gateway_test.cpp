// The dapp lists, the square and shortcuts on a running node, on each test database: dapps with
// their scope rows are written straight into the node's database and read through the gateway
// as functions of the "dapplist" module, with a signed token.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

namespace fs = std::filesystem;

// Checks what different users see of the same dapps: paged lists, shortcuts, an organisation's
// menu, search, the categorised square and the administrators' maintenance. add() writes a dapp
// together with the scope and review rows that decide its visibility, and dapplist() asks the node
// for a view of it as a given user, under the scope those rows were written for. The expected
// orders and totals follow from the owner, open and minute given to each dapp.
constexpr const char* kKey = "dapp-lists-e2e-key";
constexpr const char* kScope = "dapp-scope-app";  // the app id the dapps carry their scope under
constexpr int64_t kAdmin = 6200001;
constexpr int64_t kUser = 6200002;
constexpr int64_t kOther = 6200003;
constexpr int64_t kOrg = 62001;

// The tests fill this positionally, so the order of the fields matters: {"hot", kOther, true, 3,
// 1, 1, "nomain", 1} is a public dapp of apptype 3 with dappgood and dapphot set. A new field
// belongs at the end, with a default.
struct Dapp {
    std::string sid;
    int64_t owner = kOther;
    bool open = true;  // public, else private to its owner
    int64_t apptype = 1;
    int64_t dappgood = 0;
    int64_t dapphot = 0;
    std::string folder = "nomain";
    int minute = 0;  // later minutes are newer
};

class DappListsGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        // The webserver section fixes where client pages are looked up: under html/ext in the
        // node's working directory, where the shortcuts test puts one.
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY,
                                              std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
                                                  "\"\nurl = \"localhost\"\nadmins = [" + std::to_string(kAdmin) +
                                                  "]\n\n[webserver]\nsite_root = \"html\"\next_root = \"/ext\"\n\n" +
                                                  toml_database_section(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        // The names follow the ids, so "user 6200003" in a reply identifies kOther as the owner.
        for (int64_t vyid : {kAdmin, kUser, kOther})
            run("INSERT INTO userreg (vyid, svyname, createdate) VALUES (?, ?, '2026-01-01 00:00:00')",
                {vyid, "user " + std::to_string(vyid)});
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    void run(const std::string& sql, const std::vector<Value>& params = {}) {
        DbResult result = db_->exec(sql, params);
        ASSERT_TRUE(result.ok) << result.error << " in " << sql;
    }
    // The query must name its result n.
    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        return numint(db_->first(sql, params).row["n"]);
    }
    // Writes a dapp with what its visibility rests on: a constraint row of type 0 naming the
    // owner, one of type 1 if it is public, and an extension row with examinestatus 1.
    void add(const Dapp& dapp) {
        char when[32];
        // The minute becomes the creation time, which settles the order of the lists: 51 gives
        // 00:51:00, newer than 50.
        snprintf(when, sizeof when, "2026-04-01 %02d:%02d:00", dapp.minute / 60, dapp.minute % 60);
        // An odd minute stores dappsrc as a JSON object with a url, an even one as text that is
        // not JSON, so tests pick either kind through the minute.
        run("INSERT INTO dapp (sid, appid, vyid, apptype, title, cmd, appinfo, folder, createdate, dappsrc, dappgood, "
            "dapphot) VALUES (?, ?, ?, ?, ?, 'cmd', 'info', ?, ?, ?, ?, ?)",
            {dapp.sid, "app-" + dapp.sid, dapp.owner, dapp.apptype, "title " + dapp.sid, dapp.folder, when,
             dapp.minute % 2 ? "{\"url\":\"http://x/" + dapp.sid + "\"}" : "not json", dapp.dappgood, dapp.dapphot});
        run("INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items) VALUES (?, ?, ?, 0, ?)",
            {"own-" + dapp.sid, kScope, dapp.sid, std::to_string(dapp.owner)});
        if (dapp.open) open(dapp.sid);
        run("INSERT INTO plugin_extension (sid, appid, dappuuid, releasetype, releaseitem, examinestatus) "
            "VALUES (?, ?, ?, 1, ?, 1)",
            {"ext-" + dapp.sid, kScope, dapp.sid, std::to_string(dapp.owner)});
    }
    // Adds the constraint row that makes a dapp public. Tests also call it on a dapp added as
    // private, to see it appear in a list it was missing from.
    void open(const std::string& sid) {
        run("INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items) VALUES (?, ?, ?, 1, '0')",
            {"all-" + sid, kScope, sid});
    }

    Value dapplist(int64_t vyid, const std::string& function, Value fields) {
        // The fields are a copy, so these additions do not reach the caller's value.
        fields.set("modulename", "dapplist").set("functionname", function);
        // The scope sent here must match the appid that add() writes into the constraint and
        // extension rows.
        fields.set("permissions", Value::of({{"appid", kScope}}));
        Value reply = post_route(node_->web_port(), fields, bearer_for(kKey, vyid));
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    static std::vector<std::string> sids(const Value& list) {
        std::vector<std::string> found;
        // A missing list counts as empty, which lets a test compare sids without checking the
        // shape of the reply first.
        if (!list.is_record()) return found;
        for (const auto& [at, row] : list.as_record()) found.push_back(row["sid"].as_text());
        return found;
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

// Starting at 100 keeps the numbers three digits wide, so their order as text equals their order
// as numbers: i = 3 gives "d103".
std::string numbered(const char* prefix, int i) { return prefix + std::to_string(100 + i); }

TEST_P(DappListsGateway, GroupsRepeatPerDappTypeAndCountsStand) {
    for (int i = 0; i < 4; ++i) add({numbered("d", i), kOther, true, 1, 0, 0, "nomain", i});
    struct Case {
        int types;
        size_t groups;
    };
    // The same page is repeated once for each row of dapptype, and with no rows there is no group
    // at all.
    for (const Case& c : std::vector<Case>{{1, 1}, {3, 3}, {0, 0}}) {
        // Clears the rows of the previous case and those already in the table, so that the number
        // of groups depends on c.types alone.
        run("DELETE FROM dapptype");
        for (int i = 0; i < c.types; ++i) run("INSERT INTO dapptype (sname, orderid) VALUES ('t', ?)", {i});
        Value reply = dapplist(kUser, "dapp_getlist", Value::of({{"type", 1}, {"pagesize", 3}}));
        ASSERT_EQ(reply["funlist"].size(), c.groups) << json_write(reply);
        for (size_t g = 1; g <= c.groups; ++g) {
            EXPECT_EQ(reply["funlist"][int64_t(g)]["title"], Value("我的应用"));
            // A page of 3 out of 4 dapps, newest first, which leaves out d100.
            EXPECT_EQ(sids(reply["funlist"][int64_t(g)]["children"]),
                      (std::vector<std::string>{"d103", "d102", "d101"}));
        }
        // 4 dapps in pages of 3 make 2 pages. The totals count dapps, not groups, so they hold
        // even when there are none.
        EXPECT_EQ(reply["total"], Value(2));
        EXPECT_EQ(reply["totalrecord"], Value(4));
    }
}

TEST_P(DappListsGateway, OthersDappsPageAndPrivateOnesStayHidden) {
    // The apptype alternates: even i gives 1 (12 dapps), odd i gives 2 (11 dapps).
    for (int i = 0; i < 23; ++i) add({numbered("o", i), kOther, true, 1 + i % 2, 0, 0, "nomain", i});
    add({"mine", kUser, true, 1, 0, 0, "nomain", 50});
    add({"hidden", kOther, false, 1, 0, 0, "nomain", 51});
    Value first = dapplist(kUser, "dapp_getlist", Value::of({{"type", 1}, {"pagesize", 10}}));
    EXPECT_EQ(first["total"], Value(3));
    // Neither the caller's own dapp nor the other user's private one is counted, though both are
    // newer than the 23.
    EXPECT_EQ(first["totalrecord"], Value(23));
    EXPECT_EQ(first["funlist"][1]["children"].size(), 10u);
    EXPECT_EQ(first["funlist"][1]["children"][1]["sid"], Value("o122"));
    Value last = dapplist(kUser, "dapp_getlist", Value::of({{"type", 1}, {"pagesize", 10}, {"page", 2}}));
    // Pages count from 0 in this view, so page 2 skips 20 and holds the last 3.
    EXPECT_EQ(sids(last["funlist"][1]["children"]), (std::vector<std::string>{"o102", "o101", "o100"}));
    // ftype narrows the list to an apptype, here the 11 dapps of the odd numbers.
    Value second_kind = dapplist(kUser, "dapp_getlist", Value::of({{"type", 1}, {"ftype", 2}, {"pagesize", 50}}));
    EXPECT_EQ(second_kind["totalrecord"], Value(11));
    // A page size of 0 gives no rows, but the group and the count remain.
    Value empty_page = dapplist(kUser, "dapp_getlist", Value::of({{"type", 1}, {"pagesize", 0}}));
    EXPECT_EQ(empty_page["funlist"][1]["children"], Value::record());
    EXPECT_EQ(empty_page["totalrecord"], Value(23));

    // Once public, the dapp joins the count, and its minute 51 makes it the first entry.
    open("hidden");
    Value shown = dapplist(kUser, "dapp_getlist", Value::of({{"type", 1}, {"pagesize", 1}}));
    EXPECT_EQ(shown["totalrecord"], Value(24));
    EXPECT_EQ(shown["funlist"][1]["children"][1]["sid"], Value("hidden"));
    EXPECT_EQ(shown["funlist"][1]["children"][1]["svyname"], Value("user 6200003"));
    // An unknown type returns no groups and a count of 0 instead of an error.
    Value other = dapplist(kUser, "dapp_getlist", Value::of({{"type", 7}}));
    EXPECT_EQ(other["funlist"], Value::record());
    EXPECT_EQ(other["totalrecord"], Value(0));
}

TEST_P(DappListsGateway, ShortcutsOrganisationMenuAndClientPages) {
    // Gives one dapp folder a real client page, so fileexists can be seen as both 1 and 0.
    fs::create_directories(node_->workdir() + "/html/ext/withmain");
    std::ofstream(node_->workdir() + "/html/ext/withmain/main.js") << "//";
    add({"s1", kOther, true, 1, 0, 0, "withmain", 1});
    add({"s2", kOther, true, 1, 0, 0, "nomain", 2});
    // Private, and with a folder that leads out of the dapp root; both matter below.
    add({"s3", kOther, false, 1, 0, 0, "../../..", 3});
    int second = 0;
    for (const char* sid : {"s2", "s1", "s3"}) {
        EXPECT_EQ(dapplist(kUser, "dapp_user", Value::of({{"sid", sid}})),
                  Value::of({{"result", 1}, {"status", true}}));
        // Overwrites the time of the link with a fixed one, a second apart from the last, so the
        // order does not depend on how quickly the requests were handled.
        run("UPDATE dapp_user SET lasttime = ? WHERE sid = ?", {"2026-05-01 00:00:0" + std::to_string(++second), sid});
    }
    // Linking the same dapp again adds no row: the reply has result 0 and the count below stays at
    // 3.
    EXPECT_EQ(dapplist(kUser, "dapp_user", Value::of({{"sid", "s1"}})),
              Value::of({{"result", 0}, {"status", true}, {"sid", "s1"}, {"edittype", 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp_user WHERE vyid = ?", {kUser}), 3);

    Value shortcuts = dapplist(kUser, "dapp_getlist", Value::of({{"type", 0}}));
    Value rows = shortcuts["funlist"][1]["children"];
    // The order is that of the links, not of the dapps: s1 was linked after s2, although s2 is the
    // newer dapp.
    EXPECT_EQ(sids(rows), (std::vector<std::string>{"s1", "s2"})) << "newest link first, the hidden one left out";
    EXPECT_EQ(shortcuts["totalrecord"], Value(2));
    EXPECT_EQ(rows[1]["sp"], Value("../app/html/ext/withmain/main.js"));
    EXPECT_EQ(rows[1]["fileexists"], Value(1));
    EXPECT_EQ(rows[2]["fileexists"], Value(0));
    // The source of s1 (minute 1) is JSON and comes back as a record; that of s2 (minute 2) cannot
    // be parsed and comes back as the stored text.
    EXPECT_EQ(rows[1]["dappsrc"], Value::of({{"url", "http://x/s1"}}));
    EXPECT_EQ(rows[2]["dappsrc"], Value("not json"));
    EXPECT_EQ(rows[1]["dappuser"], Value(kOther));

    Value mine = dapplist(kUser, "dapp_user_getlist", Value::of({{"pagesize", 10}}));
    // Unlike the shortcuts above, this view also lists the private s3.
    EXPECT_EQ(sids(mine["funlist"]), (std::vector<std::string>{"s3", "s2", "s1"}));
    // In this view dappuser is the user who made the link; in the shortcuts it was the owner of
    // the dapp.
    EXPECT_EQ(mine["funlist"][3]["dappuser"], Value(kUser));
    EXPECT_EQ(mine["funlist"][1]["fileexists"], Value(0)) << "a folder out of the dapp root has no page";
    EXPECT_EQ(dapplist(kUser, "dapp_user", Value::of({{"sid", "s2"}, {"edittype", 2}})),
              Value::of({{"result", 1}, {"status", true}}));

    for (int i = 0; i < 12; ++i) {
        // The last of the twelve, i = 11, is private, so it is in the organisation's table but
        // should not be in the user's menu.
        add({numbered("m", i), kOther, i != 11, 1, 0, 0, "nomain", 10 + i});
        run("INSERT INTO orgdapp (orgid, dappid, appid) VALUES (?, ?, ?)", {kOrg, numbered("m", i), "app"});
    }
    Value menu =
        dapplist(kUser, "dapp_getlist", Value::of({{"type", 2}, {"orgid", kOrg}, {"pagesize", 5}, {"page", 1}}));
    // The menu is not paged: all 11 visible dapps arrive although the request asks for page 1 with
    // a size of 5.
    EXPECT_EQ(menu["funlist"][1]["children"].size(), 11u) << json_write(menu);
    EXPECT_EQ(menu["totalrecord"], Value(11));
}

TEST_P(DappListsGateway, BackOfficeSearchAndCard) {
    // b100 belongs to the user who searches, b101 to b104 to someone else, and b104 is private.
    for (int i = 0; i < 5; ++i) add({numbered("b", i), i == 0 ? kUser : kOther, i != 4, 1, 0, 0, "nomain", i});
    run("UPDATE dapp SET title = 'a 100% match' WHERE sid = 'b102'");
    EXPECT_EQ(numint(dapplist(kUser, "dapp_getlistforback", Value::of({{"page", 1}, {"pagesize", 2}}))["result"]),
              -403);
    // Pages 0 and 1 both mean the first page, which the reply numbers 0. The administrator sees
    // the private b104 too, and 5 dapps in pages of 2 make 3 pages.
    for (int64_t page : {0, 1}) {
        Value back = dapplist(kAdmin, "dapp_getlistforback", Value::of({{"page", page}, {"pagesize", 2}}));
        EXPECT_EQ(back["page"], Value(0));
        EXPECT_EQ(sids(back["funlist"][1]["children"]), (std::vector<std::string>{"b104", "b103"}));
        EXPECT_EQ(back["total"], Value(3));
        EXPECT_EQ(back["totalrecord"], Value(5));
    }
    // A missing page size acts like 0: no rows, but the full count.
    Value sized_zero = dapplist(kAdmin, "dapp_getlistforback", Value::of({{"page", 1}}));
    EXPECT_EQ(sized_zero["funlist"][1]["children"], Value::record());
    EXPECT_EQ(sized_zero["totalrecord"], Value(5));

    // Without a keyword, or with an empty one, the search is refused instead of returning
    // everything.
    for (const Value& fields : {Value::record(), Value::of({{"keyword", ""}})})
        EXPECT_EQ(dapplist(kUser, "dapp_search", fields), Value::of({{"result", -10}, {"status", false}}));
    // The percent sign has to match itself. As a wildcard, "0%" would also find "title b101" and
    // "title b103", which contain a 0.
    Value percent = dapplist(kUser, "dapp_search", Value::of({{"keyword", "0%"}, {"page", 1}, {"pagesize", 5}}));
    EXPECT_EQ(sids(percent["funlist"][1]["children"]), std::vector<std::string>{"b102"});
    EXPECT_EQ(percent["funlist"][1]["title"], Value("0%"));
    // The matches, newest first, are b104, b103 and b101: b100 is the caller's own and b102 was
    // renamed. Page 2 of size 2 therefore holds b101. The private b104 has to be among them, or
    // there would be one page only.
    Value titles = dapplist(kUser, "dapp_search", Value::of({{"keyword", "title"}, {"page", 2}, {"pagesize", 2}}));
    EXPECT_EQ(sids(titles["funlist"][1]["children"]), std::vector<std::string>{"b101"}) << "never the user's own";
    // The request counts pages from 1, the reply from 0.
    EXPECT_EQ(titles["page"], Value(1));
    EXPECT_EQ(titles["total"], Value(2));

    Value by_appid = dapplist(kUser, "dapp_getinfo", Value::of({{"appid", "app-b101"}}));
    EXPECT_EQ(by_appid["dappinfo"]["sid"], Value("b101"));
    EXPECT_EQ(by_appid["dappinfo"]["svyname"], Value("user 6200003"));
    // Looked up by appid, the card reports range "0" with no items; looked up by sid, the same
    // dapp reports "1", the type that open() writes.
    EXPECT_EQ(by_appid["constraintlist"], Value::of({{"rangetype", "0"}, {"rangeitems", Value::record()}}));
    Value by_sid = dapplist(kUser, "dapp_getinfo", Value::of({{"sid", "b101"}}));
    EXPECT_EQ(by_sid["constraintlist"]["rangetype"], Value("1"));
    // With neither key the reply simply lacks dappinfo.
    EXPECT_FALSE(dapplist(kUser, "dapp_getinfo", Value::record()).has("dappinfo"));

    Value all = dapplist(kUser, "dapp_getlistall", Value::record());
    // Despite the function's name, the list holds just the caller's own dapp.
    EXPECT_EQ(sids(all["funlist"]), std::vector<std::string>{"b100"});
    EXPECT_EQ(all["funlist"][1]["dappuser"], Value(0));
}

TEST_P(DappListsGateway, SquareViewsAndCategories) {
    Value category = Value::of({{"sname", "featured"}, {"itype", 0}, {"orderid", 1}});
    EXPECT_EQ(numint(dapplist(kUser, "adddappsquaretype", category)["result"]), -403);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dappsquaretype"), 0);
    EXPECT_EQ(dapplist(kAdmin, "adddappsquaretype", category), Value::of({{"result", 1}, {"status", true}}));
    // Repeating the identical category is refused with -1.
    EXPECT_EQ(dapplist(kAdmin, "adddappsquaretype", category), Value::of({{"result", -1}, {"status", false}}));
    EXPECT_EQ(dapplist(kAdmin, "adddappsquaretype", Value::of({{"sname", "tools"}, {"itype", 3}, {"orderid", 2}})),
              Value::of({{"result", 1}, {"status", true}}));
    Value types = dapplist(kUser, "dapp_getdappsquaretype", Value::of({{"type", 1}}));
    // The first entry is read below, so the test has to stop if there is none.
    ASSERT_EQ(types["dappsquaretype"].size(), 1u);
    const Value tools_sid = types["dappsquaretype"][1]["sid"];
    // Would move "tools" to itype 0, which "featured" already holds, so the edit is refused even
    // for an administrator.
    Value moved = Value::of({{"sid", tools_sid}, {"sname", "tools"}, {"itype", 0}});
    EXPECT_EQ(dapplist(kAdmin, "editdappsquaretype", moved), Value::of({{"result", -1}, {"status", false}}));
    EXPECT_EQ(numint(dapplist(kUser, "deldappsquaretype", Value::of({{"sid", tools_sid}}))["result"]), -403);
    // The refused deletion left both categories in place.
    EXPECT_EQ(dapplist(kUser, "dapp_getdappsquaretype", Value::record())["dappsquaretype"].size(), 2u);

    // "hot" and "secret" have dappgood and dapphot set and "new" has neither, which decides the
    // list each one lands in. "secret" is private until it is opened further down.
    add({"hot", kOther, true, 3, 1, 1, "nomain", 1});
    add({"new", kOther, true, 3, 0, 0, "nomain", 2});
    add({"secret", kOther, false, 3, 1, 1, "nomain", 3});
    Value featured = dapplist(kUser, "dapp_getdappsquare", Value::of({{"type", 0}}));
    EXPECT_EQ(featured["dapplist"]["name"], Value("featured"));
    EXPECT_EQ(sids(featured["dapplist"]["orghotlist"]), std::vector<std::string>{"hot"});
    EXPECT_EQ(sids(featured["dapplist"]["orgnewlist"]), std::vector<std::string>{"new"});
    EXPECT_EQ(featured["dapplist"]["orghotlist"][1]["svyname"], Value("user 6200003"));
    // "hot" has the odd minute 1, so its source is JSON and arrives parsed.
    EXPECT_EQ(featured["dapplist"]["orghotlist"][1]["dappsrc"], Value::of({{"url", "http://x/hot"}}));
    EXPECT_EQ(featured["vyid"], Value(kUser));
    Value tools = dapplist(kUser, "dapp_getdappsquare", Value::of({{"type", 3}}));
    // The name comes from the category whose itype equals the requested type.
    EXPECT_EQ(tools["dapplist"]["name"], Value("tools"));
    EXPECT_EQ(sids(tools["dapplist"]["orghotlist"]), std::vector<std::string>{"hot"});
    // No category has itype 9 and no dapp that apptype, so the name is empty and both lists are
    // absent.
    EXPECT_EQ(dapplist(kUser, "dapp_getdappsquare", Value::of({{"type", 9}}))["dapplist"],
              Value::of({{"name", ""}, {"type", 9}}));
    // Type -1 shows the caller's own dapps. This user has none, so the lists are left out, but the
    // view keeps its fixed name.
    EXPECT_EQ(dapplist(kUser, "dapp_getdappsquare", Value::of({{"type", -1}}))["dapplist"],
              Value::of({{"name", "我创建的"}, {"type", -1}}));
    Value own = dapplist(kOther, "dapp_getdappsquare", Value::of({{"type", -1}}));
    // The owner sees the private dapp as well.
    EXPECT_EQ(sids(own["dapplist"]["orghotlist"]), (std::vector<std::string>{"hot", "secret"}));

    open("secret");
    // After opening, "secret" shows up for others too, after "hot": this view puts the older dapp
    // first.
    EXPECT_EQ(sids(dapplist(kUser, "dapp_getdappsquare", Value::of({{"type", 0}}))["dapplist"]["orghotlist"]),
              (std::vector<std::string>{"hot", "secret"}));
    Value searched = dapplist(kUser, "dapp_getdappsquaresearch", Value::of({{"keyword", "title"}}));
    // The search orders the same two the other way round, newest first.
    EXPECT_EQ(sids(searched["dapplist"]["orghotlist"]), (std::vector<std::string>{"secret", "hot"}));
    EXPECT_EQ(sids(searched["dapplist"]["orgnewlist"]), std::vector<std::string>{"new"});
    // The underscore is taken literally, and no title contains one; as a wildcard it would match
    // any title.
    EXPECT_EQ(dapplist(kUser, "dapp_getdappsquaresearch", Value::of({{"keyword", "_"}}))["dapplist"], Value::record());
}

TEST_P(DappListsGateway, OlderMaintenanceIsForAdministrators) {
    add({"kept", kOther, true, 1, 0, 0, "nomain", 1});
    Value edit = Value::of({{"edittype", 1}, {"sid", "kept"}, {"title", "changed"}, {"apptype", 2}});
    // 0 adds, 1 edits and 2 deletes; an ordinary user is refused each of them.
    for (int64_t edittype : {0, 1, 2}) {
        Value fields = edit;
        // Works on a copy, because the administrator sends the unchanged edit below.
        EXPECT_EQ(numint(dapplist(kUser, "dapp_set", fields.set("edittype", edittype))["result"]), -403);
    }
    // The title is still the one add() wrote, and the count below shows that nothing was added or
    // removed.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp WHERE sid = 'kept' AND title = 'title kept'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp"), 1);

    Value edited = dapplist(kAdmin, "dapp_set", edit);
    EXPECT_EQ(edited, Value::of({{"result", 1}, {"status", true}, {"sid", "kept"}, {"edittype", 1}}));
    // The edit also leaves the dapp with status 1.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp WHERE sid = 'kept' AND title = 'changed' AND status = 1"), 1);
    Value added = dapplist(kAdmin, "dapp_set", Value::of({{"edittype", 0}, {"title", "older"}}));
    EXPECT_EQ(added["result"], Value(1));
    EXPECT_EQ(
        count("SELECT COUNT(*) AS n FROM dapp WHERE sid = ? AND vyid = ? AND folder = ''", {added["sid"], kAdmin}), 1);
    EXPECT_EQ(dapplist(kAdmin, "dapp_set", Value::of({{"edittype", 2}, {"sid", "kept"}}))["result"], Value(1));
    // Two dapps existed after the addition, and deleting "kept" leaves the added one.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp"), 1);
}

INSTANTIATE_TEST_SUITE_P(Dapp, DappListsGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
