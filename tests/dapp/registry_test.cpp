// The registry functions of the "dapplist" module on both databases: dapps made from a
// module and a style with their maps, categories and scope; copies, edits, reads and
// deletions with their refusal codes; item queries accepted and refused.
#include "dapp/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/modules.h"
#include "core/lib/request_fields.h"
#include "core/lib/scope.h"
#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kOwner = 7100;
constexpr int64_t kOther = 7101;
constexpr int64_t kAdmin = 7199;
constexpr const char* kModule = "mod-news";
constexpr const char* kStyle = "style-card";

class DappRegistryTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        Value auth = Value::of({{"admins", Value::list({kAdmin})}});
        set_setting("auth", auth);
        add_user(kOwner, "Olga");
        add_user(kOther, "Otto");
        // mod-news has both app names, a map and default categories. mod-bare has none of these
        // and shows what a dapp gets when its module offers nothing.
        exec("INSERT INTO dapp_module (sid, sname, appname, mobileappname) VALUES (?, 'News', 'newsweb', 'newsapp')",
             {kModule});
        exec("INSERT INTO dapp_module (sid, sname) VALUES ('mod-bare', 'Bare')");
        exec("INSERT INTO dapp_style (sid, sname, folder) VALUES (?, 'Card', 'cardfolder')", {kStyle});
        exec(
            "INSERT INTO dapp_function (modcode, funcode, modname, funname) VALUES (?, 1, 'fun', 'getparameter'), "
            "(?, 2, 'org', 'sys_org_gethotcity')",
            {kModule, kModule});
        // The second category is inserted first, so an order that merely follows insertion would
        // show in the tests.
        exec(
            "INSERT INTO dapp_glisttype (sid, itype, sname, orderid, moduleid, status) VALUES "
            "('c-2', 2, 'Second', 2, ?, 0), ('c-1', 1, 'First', 1, ?, 1)",
            {kModule, kModule});
        // Another app's own category of the module is no default.
        exec(
            "INSERT INTO dapp_glisttype (sid, itype, sname, orderid, moduleid, status, appid) VALUES "
            "('c-own', 1, 'Theirs', 0, ?, 0, 'someapp')",
            {kModule});
    }

    // A failed ASSERT leaves just this helper, and it needs a void function to do so. The test is
    // marked as failed but runs on.
    void exec(const std::string& sql, const std::vector<Value>& params = {}) {
        DbResult done = db().exec(sql, params);
        ASSERT_TRUE(done.ok) << done.error;
    }

    // The acting user comes from token_vyid and reaches the function through tokenuser. A vyid
    // inside data is a mere request field, which the deletion test uses to show that it does not
    // count.
    Value call(const std::string& function, Value data, int64_t token_vyid) {
        Value tokenuser = Value::of({{"vyid", token_vyid}});
        Call call{node(), Road::Gateway, "dapplist", function, std::move(data), &tokenuser, nullptr, nullptr};
        return modules_.at("dapplist").at(function)(call);
    }

    // A request that passes every check, so that a test can break one field and know the cause of
    // the refusal. It names the module and style made in SetUp. It is static because make_dapp
    // uses it as a default argument, where no object is at hand.
    static Value new_fields() {
        return Value::of({{"title", "Daily news"},
                          {"appinfo", "what happened"},
                          {"appicon", "/i.png"},
                          {"istyle", kStyle},
                          {"dappmodule", kModule},
                          {"cmd", "news"},
                          {"apptype", 3},
                          {"url", "http://src"},
                          {"permissions", Value::of({{"appid", "dapplist"}, {"operid", 0}})},
                          {"constraints", Value::of({{"rangetype", kRangePublic}})}});
    }

    // A dapp of kOwner; its app id.
    std::string make_dapp(Value fields = new_fields()) {
        // A refused creation is reported here with the full reply, so a later failure over a
        // missing dapp can be traced back to it.
        Value made = call("dapp_new", std::move(fields), kOwner);
        EXPECT_EQ(made["result"], Value(1)) << json_write(made);
        return request_text(made["appid"]);
    }

    Value dapp_row(const std::string& appid) { return db().first("SELECT * FROM dapp WHERE appid = ?", {appid}).row; }

    // Writes "name:number;" in the order of orderid, so the text checks names, numbers and order
    // together.
    std::string category_names(const std::string& appid) {
        std::string names;
        for (const Value& row :
             rows("SELECT sname, itype FROM dapp_glisttype WHERE appid = ? ORDER BY orderid", {appid}))
            names += request_text(row["sname"]) + ":" + request_text(row["itype"]) + ";";
        return names;
    }

    // Writes "code=module/function" with the opername directly behind it. A row named "named"
    // would read "1=fun/getparameternamed;", so the expected texts without a suffix also prove
    // that the name is empty.
    std::string map_of(const std::string& appid) {
        std::string map;
        for (const Value& row : rows("SELECT opercode, modulename, functionname, opername FROM dapp_operation "
                                     "WHERE appid = ? ORDER BY opercode",
                                     {appid}))
            map += request_text(row["opercode"]) + "=" + request_text(row["modulename"]) + "/" +
                   request_text(row["functionname"]) + request_text(row["opername"]) + ";";
        return map;
    }

    ModuleTable modules_ = shipped_modules();
};

TEST_P(DappRegistryTest, ANewDappGetsItsModulesMapCategoriesAndItsOwnScope) {
    Value made = call("dapp_new", new_fields(), kOwner);
    ASSERT_EQ(made["result"], Value(1)) << json_write(made);
    EXPECT_EQ(made["status"], Value(true));
    EXPECT_EQ(made["edittype"], Value(0));
    // The scope is written in three steps and each reports its own code; 1 in all three means the
    // audience, the release and the examination were stored.
    EXPECT_EQ(made["constraints"], Value::of({{"constraint", 1}, {"release", 1}, {"examine", 1}}));
    const std::string appid = request_text(made["appid"]);
    const std::string sid = request_text(made["sid"]);
    // An app id is 32 lower-case hexadecimal digits, and the search for any other character must
    // find none.
    EXPECT_EQ(appid.size(), 32u);
    EXPECT_EQ(appid.find_first_not_of("0123456789abcdef"), std::string::npos);

    Value info = made["dappinfo"];
    EXPECT_EQ(info["sid"], Value(sid));
    EXPECT_EQ(info["vyid"], Value(kOwner));
    // The folder is taken from the style row, and the two app names below from the module row. The
    // request sends none of them.
    EXPECT_EQ(info["folder"], Value("cardfolder"));
    EXPECT_EQ(info["appname"], Value("newsweb"));
    EXPECT_EQ(info["mobileappname"], Value("newsapp"));
    EXPECT_EQ(info["apptype"], Value(3));
    EXPECT_EQ(numresult(info["version"]).as_float(), 1.0);
    EXPECT_EQ(info["status"], Value(0));
    // The url of the request is stored inside dappsrc, and the reply gives that field as a record.
    // dapp_get gives it as text.
    EXPECT_EQ(info["dappsrc"], Value::of({{"url", "http://src"}}));
    EXPECT_EQ(info["cmd"], Value("news"));

    EXPECT_EQ(map_of(appid), "1=fun/getparameter;2=org/sys_org_gethotcity;");
    // "Theirs" has order 0 and would stand first if it were copied. It belongs to another app, so
    // it is not among the module's defaults.
    EXPECT_EQ(category_names(appid), "First:1;Second:2;");
    // Scope rows hang on the dapp's sid, under the app "dapplist", and not on the new app id. The
    // two entries are the creator's own and the public one.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_constraint WHERE dappuuid = ? AND appid = 'dapplist'", {sid}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_extension WHERE dappuuid = ? AND appid = 'dapplist'", {sid}), 1);

    // A module without map or defaults gives a dapp with neither.
    Value bare = new_fields();
    bare.set("dappmodule", "mod-bare");
    const std::string bare_appid = make_dapp(bare);
    EXPECT_EQ(map_of(bare_appid), "");
    EXPECT_EQ(category_names(bare_appid), "");
    // mod-bare has no appname, and the dapp stores an empty text for it.
    EXPECT_EQ(dapp_row(bare_appid)["appname"], Value(""));
}

TEST_P(DappRegistryTest, NewAndUpdateRefuseInTheOrderOfTheirChecks) {
    // The updates need an existing dapp, otherwise an unknown app would be a second fault in their
    // requests.
    const std::string appid = make_dapp();
    struct Case {
        const char* name;
        const char* field;
        Value value;
        int new_code;
        int update_code;
    };
    // Each row breaks one field of a good request. An empty module or style has its own code, -5
    // or -4, apart from a name that no row has, -7 or -8. An apptype that is no number is refused
    // just like 0.
    const std::vector<Case> cases = {
        {"empty title", "title", "", -2, -2},
        {"empty icon", "appicon", "", -3, -3},
        {"empty style", "istyle", "", -4, -4},
        {"empty module", "dappmodule", "", -5, -5},
        {"apptype 0", "apptype", 0, -6, -6},
        {"apptype not a number", "apptype", "many", -6, -6},
        {"no such module", "dappmodule", "mod-none", -7, -7},
        {"no such style", "istyle", "style-none", -8, -8},
        {"no item query", "dappsql", "SELECT * FROM smscode WHERE sid = %s", -10, -10},
    };
    // Counted after make_dapp, so the same number at the end shows that no refused dapp_new left a
    // row.
    const int64_t dapps = count("SELECT COUNT(*) AS n FROM dapp");
    for (const Case& c : cases) {
        // Built afresh in each round, so the fault of one case does not carry over to the next.
        Value fields = new_fields();
        fields.set(c.field, c.value);
        EXPECT_EQ(call("dapp_new", fields, kOwner), Value::of({{"result", c.new_code}, {"status", false}})) << c.name;
        fields.set("appid", appid);
        EXPECT_EQ(call("dapp_update", fields, kOwner), Value::of({{"result", c.update_code}, {"status", false}}))
            << c.name;
    }
    // The same code has two meanings: -1 is a missing user for dapp_new and a missing appid for
    // dapp_update.
    EXPECT_EQ(call("dapp_new", new_fields(), 0), Value::of({{"result", -1}, {"status", false}}));
    EXPECT_EQ(call("dapp_update", new_fields(), kOwner), Value::of({{"result", -1}, {"status", false}}));
    Value unknown = new_fields();
    unknown.set("appid", "no-such-app");
    EXPECT_EQ(call("dapp_update", unknown, kOwner), Value::of({{"result", -9}, {"status", false}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp"), dapps);
    // Still the first version, so none of the refused updates touched the row.
    EXPECT_EQ(numresult(dapp_row(appid)["version"]).as_float(), 1.0);

    // Without the table the insert must fail, which dapp_new answers with -9; for dapp_update that
    // code means an unknown app. This has to stay last, as the checks above need the table.
    exec("DROP TABLE dapp");
    EXPECT_EQ(call("dapp_new", new_fields(), kOwner), Value::of({{"result", -9}, {"status", false}}));
}

TEST_P(DappRegistryTest, UpdatesRaiseTheVersionAndKeepTheDappsCommentsMapAndCategories) {
    const std::string appid = make_dapp();
    const Value before = dapp_row(appid);
    const std::string sid = request_text(before["sid"]);
    // One like and one comment, with matching counters set below. An update rewrites the scope,
    // and these must come through it unchanged.
    exec(
        "INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid) VALUES ('like', ?, ?, 0, ?), "
        "('comment', ?, ?, 1, ?)",
        {appid, sid, kOther, appid, sid, kOther});
    exec("UPDATE plugin_extension SET praisecount = 1, reviewcount = 1 WHERE dappuuid = ?", {sid});
    exec("INSERT INTO dapp_style (sid, folder) VALUES ('style-list', 'listfolder')");

    Value fields = new_fields();
    fields.set("appid", appid).set("title", "Weekly news").set("istyle", "style-list").set("url", "");
    fields.set("permissions", Value::of({{"appid", "dapplist"}, {"operid", kOperEdit}}));
    fields.set("constraints", Value::of({{"rangetype", kRangePrivate}}));
    // kOther is refused before the loop. The first accepted update then reaches 1.1 and not 1.2,
    // so the refused one did not raise the version.
    EXPECT_EQ(call("dapp_update", fields, kOther), permission_denied());
    // The version rises by 0.1 per update: 1.0 to 1.1 by the owner, then to 1.2 by an
    // administrator. The comparison is exact, and 1.1 + 0.1 in doubles is slightly above 1.2, so a
    // plain sum would not match.
    for (double version : {1.1, 1.2}) {
        Value updated = call("dapp_update", fields, version == 1.1 ? kOwner : kAdmin);
        ASSERT_EQ(updated["result"], Value(1)) << json_write(updated);
        EXPECT_EQ(updated["sid"], Value(sid));
        EXPECT_EQ(updated["appid"], Value(appid));
        EXPECT_EQ(updated["constraints"], Value::of({{"constraint", 1}, {"release", 1}, {"examine", 1}}));
        Value info = updated["dappinfo"];
        EXPECT_EQ(numresult(info["version"]).as_float(), version);
        EXPECT_EQ(info["title"], Value("Weekly news"));
        EXPECT_EQ(info["folder"], Value("listfolder"));
        // A new dapp has status 0, and an update sets it to 1.
        EXPECT_EQ(info["status"], Value(1));
        // Holds in the administrator's round too: editing does not take a dapp over.
        EXPECT_EQ(info["vyid"], Value(kOwner));
        EXPECT_EQ(info["createdate"], before["createdate"]);
        EXPECT_TRUE(info["editdate"].is_present());
        EXPECT_EQ(info["dappsrc"], Value::of({{"url", ""}}));
    }
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ?", {sid}), 2);
    Value extension = db().first("SELECT praisecount, reviewcount FROM plugin_extension WHERE dappuuid = ?", {sid}).row;
    EXPECT_EQ(numint(extension["praisecount"]), 1);
    EXPECT_EQ(numint(extension["reviewcount"]), 1);
    // The public entry gave way to the private range; the creator stays the owner.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_constraint WHERE dappuuid = ?", {sid}), 1);
    // Creation left two entries, the creator's and the public one. This is the creator's, found by
    // the owner's id, and the count above shows that it is the only one left.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_constraint WHERE dappuuid = ? AND items = ?",
                    {sid, std::to_string(kOwner)}),
              1);
    // Two updates later the map has its two rows once each, so an update neither drops nor repeats
    // them.
    EXPECT_EQ(map_of(appid), "1=fun/getparameter;2=org/sys_org_gethotcity;");
    EXPECT_EQ(category_names(appid), "First:1;Second:2;");
}

TEST_P(DappRegistryTest, CopiesTakeTheSourcesMapAndItsOwnOrTheModulesCategories) {
    const std::string source = make_dapp();
    // The source's map gets names that a copy must not take over; the text expected of the copy's
    // map further down has none.
    exec("UPDATE dapp_operation SET opername = 'named', jsonlist = 'extra' WHERE appid = ?", {source});
    // apptype 0, which dapp_new refuses, is accepted here and becomes 1. No icon is sent, to show
    // that the source's "/i.png" is not used in its place.
    Value fields = Value::of({{"srcappid", source},
                              {"fromvyid", kOwner},
                              {"title", "Mine"},
                              {"apptype", 0},
                              {"permissions", Value::of({{"appid", "dapplist"}})}});
    EXPECT_EQ(call("dapp_copy", Value::of({{"srcappid", "no-such"}}), kOther),
              Value::of({{"result", -1}, {"status", false}}));

    // Without categories of its own, the source gives its module's defaults.
    exec("DELETE FROM dapp_glisttype WHERE appid = ?", {source});
    Value copy = call("dapp_copy", fields, kOther);
    ASSERT_EQ(copy["result"], Value(1)) << json_write(copy);
    const std::string appid = request_text(copy["appid"]);
    EXPECT_NE(appid, source);
    Value info = copy["dappinfo"];
    EXPECT_EQ(info["vyid"], Value(kOther));
    // The copy belongs to the caller. Whom it came from is taken from the request, while copyfrom
    // keeps the source's app id.
    EXPECT_EQ(info["fromvyid"], Value(kOwner));
    EXPECT_EQ(info["copyfrom"], Value(source));
    EXPECT_EQ(info["apptype"], Value(1));
    EXPECT_EQ(info["title"], Value("Mine"));
    EXPECT_EQ(info["appicon"], Value(""));
    // Folder, command and source address follow the copied dapp, whereas title and icon come from
    // the request.
    EXPECT_EQ(info["folder"], Value("cardfolder"));
    EXPECT_EQ(info["cmd"], Value("news"));
    EXPECT_EQ(info["dappsrc"], Value::of({{"url", "http://src"}}));
    // A copy starts again at version 1.0 and does not continue the count of its source.
    EXPECT_EQ(numresult(info["version"]).as_float(), 1.0);
    EXPECT_EQ(copy["constraints"]["constraint"], Value(1));
    EXPECT_EQ(map_of(appid), "1=fun/getparameter;2=org/sys_org_gethotcity;");
    EXPECT_EQ(category_names(appid), "First:1;Second:2;");

    // With categories of its own, only those.
    exec("DELETE FROM dapp_glisttype WHERE appid = ?", {appid});
    exec("INSERT INTO dapp_glisttype (sid, itype, sname, orderid, moduleid, appid) VALUES ('mine', 5, 'Own', 1, ?, ?)",
         {kModule, appid});
    // The first copy now serves as the source, with one category numbered 5. The second copy must
    // keep that number and add none of the module's defaults.
    fields.set("srcappid", appid);
    const std::string second = request_text(call("dapp_copy", fields, kOwner)["appid"]);
    EXPECT_EQ(category_names(second), "Own:5;");
}

TEST_P(DappRegistryTest, DeletionIsTheOwnersAndWaitsForMenusThenToolbars) {
    const std::string appid = make_dapp();
    const std::string sid = request_text(dapp_row(appid)["sid"]);
    exec("INSERT INTO plugin_comments (sid, dappid, dappuuid, itype, vyid) VALUES ('like', ?, ?, 0, ?)",
         {appid, sid, kOther});
    // The menu row and the toolbar row both stand in the way from the start. The -4 in the cases
    // therefore shows that menus are checked before toolbars.
    exec("INSERT INTO orgdapp (orgid, sname, appid, dappid) VALUES (1, 'menu', ?, ?)", {appid, sid});
    exec("INSERT INTO dapptoolbar (sid, dappcmd, appid) VALUES ('bar', 'chat', ?)", {appid});
    struct Case {
        const char* name;
        Value appid;
        int64_t user;
        int code;
    };
    // Another user, an administrator and an unknown app all get -3, so the code does not tell
    // whether the dapp exists. Administrators have dapp_deletemaster instead.
    const std::vector<Case> cases = {
        {"empty appid", "", kOwner, -1},      {"user 0", appid, 0, -2},
        {"another user", appid, kOther, -3},  {"an administrator", appid, kAdmin, -3},
        {"no such dapp", "none", kOwner, -3}, {"on a menu", appid, kOwner, -4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call("dapp_delete", Value::of({{"appid", c.appid}}), c.user),
                  Value::of({{"result", c.code}, {"status", false}}))
            << c.name;
    // With the menu row gone, the toolbar row alone still blocks the owner, now with -5.
    exec("DELETE FROM orgdapp");
    EXPECT_EQ(call("dapp_delete", Value::of({{"appid", appid}}), kOwner),
              Value::of({{"result", -5}, {"status", false}}));
    exec("DELETE FROM dapptoolbar");
    // The vyid in the data names kOther, but the deletion goes by the calling user, who is the
    // owner.
    EXPECT_EQ(call("dapp_delete", Value::of({{"appid", appid}, {"vyid", kOther}}), kOwner),
              Value::of({{"result", 1}, {"status", true}}));
    EXPECT_TRUE(dapp_row(appid).is_absent());
    EXPECT_EQ(map_of(appid), "");
    EXPECT_EQ(category_names(appid), "");
    // These tables refer to the dapp by its sid, so the sid had to be read before the row was
    // deleted.
    for (const char* table : {"plugin_comments", "plugin_constraint", "plugin_extension"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) AS n FROM ") + table + " WHERE dappuuid = ?", {sid}), 0) << table;
}

TEST_P(DappRegistryTest, TheMasterDeletionIsForAdministratorsAndKeepsPluginRows) {
    const std::string appid = make_dapp();
    const std::string sid = request_text(dapp_row(appid)["sid"]);
    // A menu row makes dapp_delete answer -4; the master deletion further down goes through in
    // spite of it.
    exec("INSERT INTO orgdapp (orgid, sname, appid) VALUES (1, 'menu', ?)", {appid});
    EXPECT_EQ(call("dapp_deletemaster", Value::of({{"appid", appid}}), kOwner), permission_denied());
    EXPECT_TRUE(dapp_row(appid).is_present());
    // The reply repeats the app id in refusals as well as in successes, which the whole-record
    // comparison requires.
    EXPECT_EQ(call("dapp_deletemaster", Value::of({{"appid", ""}}), kAdmin),
              Value::of({{"result", -1}, {"status", false}, {"appid", ""}}));
    EXPECT_EQ(call("dapp_deletemaster", Value::of({{"appid", appid}}), kAdmin),
              Value::of({{"result", 1}, {"status", true}, {"appid", appid}}));
    EXPECT_TRUE(dapp_row(appid).is_absent());
    EXPECT_EQ(map_of(appid), "");
    EXPECT_EQ(category_names(appid), "");
    // The creator's entry and the public one both stay, unlike after dapp_delete, which clears
    // them.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_constraint WHERE dappuuid = ?", {sid}), 2);
}

TEST_P(DappRegistryTest, ReadingADappShowsItsNamesSourceAndScope) {
    const std::string appid = make_dapp();
    EXPECT_EQ(call("dapp_get", Value::of({{"appid", ""}}), kOther), Value::of({{"result", -1}, {"status", false}}));
    EXPECT_EQ(call("dapp_get", Value::of({{"appid", "none"}}), kOther), Value::of({{"result", -2}, {"status", false}}));
    Value got = call("dapp_get", Value::of({{"appid", appid}}), kOther);
    ASSERT_EQ(got["result"], Value(1)) << json_write(got);
    Value info = got["dappinfo"];
    // The name is looked up from the user row made in SetUp. fromsvyname is empty because this
    // dapp was not copied from anyone.
    EXPECT_EQ(info["svyname"], Value("Olga"));
    EXPECT_EQ(info["fromsvyname"], Value(""));
    // The url is taken out of dappsrc and shown as a field of its own, while dappsrc itself stays
    // the stored text.
    EXPECT_EQ(info["url"], Value("http://src"));
    EXPECT_TRUE(info["dappsrc"].is_text());
    EXPECT_EQ(info["ext"]["rangetype"], Value("1"));

    // An empty dappsrc holds nothing to read a url from; the answer is then an empty url and not a
    // failure.
    exec("UPDATE dapp SET dappsrc = '' WHERE appid = ?", {appid});
    EXPECT_EQ(call("dapp_get", Value::of({{"appid", appid}}), kOther)["dappinfo"]["url"], Value(""));
    // The reply is the bare id as text, without a result or status around it.
    Value fresh = call("dapp_getappid", Value::record(), kOther);
    ASSERT_TRUE(fresh.is_text());
    EXPECT_EQ(fresh.as_text().size(), 32u);
    EXPECT_NE(fresh.as_text(), appid);
}

TEST_P(DappRegistryTest, ItemQueriesAreStoredOnlyInTheAcceptedForm) {
    // The accepted forms vary in letter case, in the columns, in the quotes around %s and in the
    // optional limit of 1.
    for (const char* query : {"SELECT * FROM news WHERE newsid = %s",
                              "select sid, actcaption from activities "
                              "where sid = '%s' limit 1",
                              "SELECT logtitle FROM dailylog WHERE logid = \"%s\" LIMIT 1"}) {
        Value fields = new_fields();
        fields.set("dappsql", query);
        const std::string appid = make_dapp(fields);
        // The query is stored exactly as sent, with its case and quotes. The update below sends
        // the same text and must accept it too.
        EXPECT_EQ(dapp_row(appid)["dappsql"], Value(query));
        fields.set("appid", appid);
        EXPECT_EQ(call("dapp_update", fields, kOwner)["result"], Value(1)) << query;
    }
    // Counted before make_dapp, which is why the final count is this number plus one: the single
    // good dapp and none of the refused.
    const int64_t dapps = count("SELECT COUNT(*) AS n FROM dapp");
    const std::string appid = make_dapp();
    // In turn: a table that is not accepted, a second statement, a union, a subquery in place of
    // %s, a password column, and a key other than the newsid accepted for news above.
    for (const char* query :
         {"SELECT code FROM smscode WHERE sid = %s", "SELECT * FROM news WHERE newsid = %s; DELETE FROM news",
          "SELECT * FROM news WHERE newsid = %s UNION SELECT * FROM smscode",
          "SELECT * FROM news WHERE newsid = (SELECT sid FROM smscode)", "SELECT password FROM news WHERE newsid = %s",
          "SELECT * FROM news WHERE id = %s"}) {
        Value fields = new_fields();
        fields.set("dappsql", query);
        EXPECT_EQ(call("dapp_new", fields, kOwner)["result"], Value(-10)) << query;
        fields.set("appid", appid);
        EXPECT_EQ(call("dapp_update", fields, kOwner)["result"], Value(-10)) << query;
    }
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp"), dapps + 1);
    // The dapp was made without a query, so an empty text shows that no refused update stored one.
    EXPECT_EQ(dapp_row(appid)["dappsql"], Value(""));
    EXPECT_EQ(numresult(dapp_row(appid)["version"]).as_float(), 1.0);
}

TEST_P(DappRegistryTest, TheRegistrysOwnMapIsSeeded) {
    // SetUp adds functions for mod-news alone, so this row must already be in the database when a
    // test begins.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp_function WHERE modcode = 'dapplist' AND funcode = 1 "
                    "AND modname = 'dapplist' AND funname = 'dapp_update'"),
              1);
    // A mapped name that the module does not have could not be called. The count above makes sure
    // that the loop has at least one row to check.
    for (const Value& row : rows("SELECT funname FROM dapp_function WHERE modcode = 'dapplist'"))
        EXPECT_TRUE(modules_.at("dapplist").count(request_text(row["funname"]))) << json_write(row);
}

INSTANTIATE_TEST_SUITE_P(DappRegistry, DappRegistryTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
