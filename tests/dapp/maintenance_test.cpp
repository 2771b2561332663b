// The registry upkeep functions of the "dapplist" module, on both databases: category
// numbering (a module's defaults and an app's own), base operation codes, operation map rows,
// modules and styles, who may write what, and failing statements.
#include "dapp/maintenance.h"

#include <gtest/gtest.h>

#include <string>

#include "core/app/modules.h"
#include "core/lib/text_limits.h"
#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kAdmin = 7100;
constexpr int64_t kOwner = 7101;
constexpr int64_t kOther = 7102;
constexpr const char* kApp = "app-own";

class DappMaintenanceTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        set_setting("auth", Value::of({{"admins", Value::list({kAdmin})}}));
        // This row is what makes kOwner the owner of kApp. Without it the owner's calls below
        // would be refused like those of kOther.
        ASSERT_TRUE(
            db().exec("INSERT INTO dapp (sid, appid, vyid, title) VALUES ('dapp-own', ?, ?, 'Own')", {kApp, kOwner})
                .ok);
    }
    // The caller's identity travels in tokenuser, apart from the data, so a test can put any vyid
    // into the data without changing who asks. Call holds a pointer to tokenuser, which therefore
    // has to live until the function returns.
    Value call(int64_t vyid, const std::string& function, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        Call call{node(), Road::Gateway, "dapplist", function, std::move(data), &tokenuser, nullptr, nullptr};
        return modules_.at("dapplist").at(function)(call);
    }
    Value admin(const std::string& function, Value data) { return call(kAdmin, function, std::move(data)); }

    // The app's or module's category numbers with their names, in order: "1:a;2:b;".
    std::string categories(const std::string& where, const std::vector<Value>& params) {
        // Sorting by number and then by name gives one fixed text for a given set of rows. The
        // where text is pasted into the statement, so values belong in params.
        std::string text;
        for (const Value& row :
             rows("SELECT itype, sname FROM dapp_glisttype WHERE " + where + " ORDER BY itype, sname", params))
            text += std::to_string(numint(row["itype"])) + ":" + row["sname"].as_text() + ";";
        return text;
    }
    // Every row the functions write, as one text.
    std::string registry() {
        // Taken before and after a call, two equal texts show that no row of these five tables was
        // added, removed or changed. A table that a new write function touches has to join the
        // list, or its changes go unnoticed.
        std::string text;
        for (const char* table : {"dapp_module", "dapp_style", "dapp_glisttype", "operations", "dapp_operation"})
            for (const Value& row : rows(std::string("SELECT * FROM ") + table)) text += json_write(row);
        return text;
    }
    // Adds a category to kApp under mod-a and returns its sid. The reply carries no sid, so the
    // row is looked up by name; names within one test must differ for this to find the right one.
    std::string add_app_category(int64_t vyid, const std::string& sname) {
        Value reply = call(vyid, "adddappappgtypelist",
                           Value::of({{"sname", sname}, {"modid", "mod-a"}, {"appid", kApp}, {"orderid", 2}}));
        EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}}));
        return db()
            .first("SELECT sid FROM dapp_glisttype WHERE appid = ? AND sname = ?", {kApp, sname})
            .row["sid"]
            .as_text();
    }

    ModuleTable modules_ = shipped_modules();
};

// Both constants are compared with whole replies, so an additional field fails the test as surely
// as a wrong code does.
const Value kDone = Value::of({{"result", 1}, {"status", true}});
const Value kTaken = Value::of({{"result", -1}, {"status", false}});

TEST_P(DappMaintenanceTest, ADefaultCategoryNumberIsTakenOncePerModule) {
    // itype is a Value rather than a number so that an absent one can be passed too. The order 1.5
    // is a fraction on purpose of the check further down, which expects it back unrounded.
    auto add = [&](const char* module, Value itype, const char* sname) {
        Value data = Value::of({{"sname", sname}, {"modid", module}, {"orderid", 1.5}});
        data.set("itype", itype);
        return admin("adddappmodulegtypelist", data);
    };
    EXPECT_EQ(add("mod-a", 1, "one"), kDone);
    EXPECT_EQ(add("mod-a", 1, "again"), kTaken);
    // An absent number counts as 1, which "one" already holds in this module.
    EXPECT_EQ(add("mod-a", Value(), "absent is 1"), kTaken);
    // Number 1 is taken in mod-a but free in mod-b: numbers are unique within a module, not across
    // the table.
    EXPECT_EQ(add("mod-b", 1, "other module"), kDone);
    EXPECT_EQ(add("mod-a", 2, "two"), kDone);
    add_app_category(kOwner, "own");  // an app's category of the module is no default

    // The sid is fetched by name because the reply to an addition does not tell it.
    std::string two = db().first("SELECT sid FROM dapp_glisttype WHERE sname = 'two'").row["sid"].as_text();
    auto edit = [&](int64_t itype, const char* sname) {
        return admin("editdappmodulegtypelist",
                     Value::of({{"sid", two}, {"sname", sname}, {"modid", "mod-a"}, {"itype", itype}, {"orderid", 2}}));
    };
    // The row being edited holds number 2. Number 1 belongs to "one" and is refused; 2 is its own,
    // so the check must leave the edited row out; 3 is free and moves it.
    EXPECT_EQ(edit(1, "taken"), kTaken);
    EXPECT_EQ(edit(2, "its own number"), kDone);
    EXPECT_EQ(edit(3, "three"), kDone);
    // A default may have a null or an empty appid, so the condition accepts both. Number 2 is gone
    // because its row moved to 3, and the names of the refused calls appear nowhere.
    EXPECT_EQ(categories("moduleid = 'mod-a' AND (appid IS NULL OR appid = '')", {}), "1:one;3:three;");

    // The app's category "own" lies in mod-a as well, yet the list has two entries: it gives a
    // module's defaults alone.
    Value list = call(kOther, "getdappmodulegtypelist", Value::of({{"modid", "mod-a"}}))["dappgtypelist"];
    ASSERT_EQ(list.seq_len(), 2u);
    EXPECT_EQ(list[1]["itype"], Value(1));
    EXPECT_EQ(list[1]["orderid"], Value(1.5));
    EXPECT_EQ(list[2]["sname"], Value("three"));
}

TEST_P(DappMaintenanceTest, AnAppsCategoriesAreNumberedAboveItsGreatest) {
    // A new number is the app's greatest plus one. With no rows the first gets 1 and the second 2;
    // once the second is deleted the greatest is 1 again, so "again" gets 2.
    add_app_category(kOwner, "first");
    std::string second = add_app_category(kOwner, "second");
    EXPECT_EQ(categories("appid = ?", {kApp}), "1:first;2:second;");
    // The owner may use this function on an app's own category; for a module's default the same
    // function refuses him, as a later test shows.
    EXPECT_EQ(call(kOwner, "delappmodulegtypelist", Value::of({{"sid", second}})), kDone);
    add_app_category(kAdmin, "again");
    EXPECT_EQ(categories("appid = ?", {kApp}), "1:first;2:again;") << "a deleted top number is reused";

    std::string again = db().first("SELECT sid FROM dapp_glisttype WHERE sname = 'again'").row["sid"].as_text();
    // The request asks for number 9, and the checks below expect 2: name, status and order are
    // editable, the number is fixed when the category is added.
    EXPECT_EQ(call(kOwner, "editdappappgtypelist",
                   Value::of({{"sid", again}, {"sname", "renamed"}, {"status", 1}, {"itype", 9}, {"orderid", 3}})),
              kDone);
    Value list = call(kOther, "getdappappgtypelist", Value::of({{"appid", kApp}}))["dappgtypelist"];
    ASSERT_EQ(list.seq_len(), 2u);
    EXPECT_EQ(list[2]["sname"], Value("renamed"));
    EXPECT_EQ(list[2]["itype"], Value(2)) << "an edit keeps the number";
    EXPECT_EQ(list[2]["status"], Value(1));
    EXPECT_EQ(numint(list[2]["orderid"]), 3);
    // The edit sent no modid, and the module stored at the addition must survive that.
    EXPECT_EQ(list[2]["moduleid"], Value("mod-a"));
    // An empty app id is answered with an empty record, not with a refusal code.
    EXPECT_EQ(call(kOther, "getdappappgtypelist", Value::of({{"appid", ""}}))["dappgtypelist"], Value::record());

    // One required field is made absent per round. Without appid there is no app to own, yet the
    // answer is -2 and not a denial, so the fields are checked ahead of the caller's rights.
    for (const char* missing : {"appid", "modid"}) {
        Value data = Value::of({{"sname", "x"}, {"modid", "mod-a"}, {"appid", kApp}});
        data.set(missing, Value());
        EXPECT_EQ(call(kOwner, "adddappappgtypelist", data), Value::of({{"result", -2}, {"status", false}})) << missing;
    }
    EXPECT_EQ(categories("appid = ?", {kApp}), "1:first;2:renamed;");
}

TEST_P(DappMaintenanceTest, ABaseOperationCodeIsTakenOnce) {
    EXPECT_EQ(admin("setoperation", Value::of({{"opercode", -5}, {"opername", "getparameter"}, {"operalias", "P"}})),
              kDone);
    // The code arrives as text here and still collides with the number -5 of the first call.
    EXPECT_EQ(admin("setoperation", Value::of({{"opercode", "-5"}, {"opername", "other"}, {"isshow", 0}})), kTaken);
    Value row = db().first("SELECT * FROM operations WHERE opercode = -5").row;
    EXPECT_EQ(row["opername"], Value("getparameter")) << "the row stays";
    // Shows two things at once: isshow is 1 when the first request leaves it out, and the refused
    // request's 0 was not written over it.
    EXPECT_EQ(numint(row["isshow"]), 1);
    // Base operations are deleted by their code; map rows and categories go by sid.
    EXPECT_EQ(admin("deloperation", Value::of({{"opercode", -5}})), kDone);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM operations"), 0);
}

TEST_P(DappMaintenanceTest, AnOperationMapRowIsAddedEditedAndDeletedByTheAppsOwner) {
    // itype 0 adds a row and 1 edits one, and edittype in the reply repeats it. The reply has no
    // sid, so the row is read back through getdappoperation.
    Value added = call(kOwner, "setdappoperation",
                       Value::of({{"itype", 0},
                                  {"appid", kApp},
                                  {"opercode", 1},
                                  {"modname", "fun"},
                                  {"funname", "getparameter"},
                                  {"opername", "Get"}}));
    EXPECT_EQ(added, Value::of({{"result", 1}, {"status", true}, {"edittype", 0}}));
    Value map = call(kOther, "getdappoperation", Value::of({{"appid", kApp}}))["dappoperation"];
    ASSERT_EQ(map.seq_len(), 1u);
    EXPECT_EQ(map[1]["opercode"], Value(1));
    // What the request calls funname is stored and read as functionname, just as modname becomes
    // modulename.
    EXPECT_EQ(map[1]["functionname"], Value("getparameter"));
    std::string sid = map[1]["sid"].as_text();

    // kOwner does not own "elsewhere", yet the edit passes: the right to edit comes from the app
    // stored in the row, not from the appid in the request. That stored app must also stay, or a
    // row could be moved into another app.
    EXPECT_EQ(call(kOwner, "setdappoperation",
                   Value::of({{"itype", 1},
                              {"sid", sid},
                              {"appid", "elsewhere"},
                              {"opercode", 2},
                              {"modname", "org"},
                              {"funname", "sys_org_getorg"},
                              {"operdemo", "{}"}})),
              Value::of({{"result", 1}, {"status", true}, {"edittype", 1}}));
    Value row = db().first("SELECT * FROM dapp_operation WHERE sid = ?", {sid}).row;
    EXPECT_EQ(row["appid"], Value(kApp)) << "an edit keeps the app";
    EXPECT_EQ(numint(row["opercode"]), 2);
    EXPECT_EQ(row["modulename"], Value("org"));
    EXPECT_EQ(row["operdemo"], Value("{}"));

    // A row that is not there: nothing changes, and the reply stands.
    std::string before = registry();
    // The reply equals that of an edit that found its row, so a caller cannot tell from it whether
    // anything changed. The snapshot is what proves that nothing did.
    EXPECT_EQ(admin("setdappoperation", Value::of({{"itype", 1}, {"sid", "no-such-row"}, {"opercode", 9}})),
              Value::of({{"result", 1}, {"status", true}, {"edittype", 1}}));
    EXPECT_EQ(registry(), before);

    EXPECT_EQ(call(kOwner, "deldappoperation", Value::of({{"sid", sid}})), kDone);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp_operation"), 0);
}

TEST_P(DappMaintenanceTest, ModulesAndStylesAreKeptWholeAndReadByKey) {
    // A module is written under modid but read and deleted under sid. modname and typename come
    // back as sname and stype, and the order sent as the text "3" comes back as a number.
    Value module = Value::of({{"modid", "mod-a"},
                              {"modname", "News"},
                              {"typename", "list"},
                              {"appname", "news"},
                              {"mobileappname", "m-news"},
                              {"orderid", "3"}});
    EXPECT_EQ(admin("setdappmodule", module), kDone);
    Value info = call(kOther, "getdappmodule", Value::of({{"sid", "mod-a"}}))["modinfo"];
    EXPECT_EQ(info["sname"], Value("News"));
    EXPECT_EQ(info["stype"], Value("list"));
    EXPECT_EQ(info["orderid"], Value(3));
    // The whole record is sent again with two fields changed, under the same modid, so the update
    // finds the row by that key.
    module.set("modname", "Latest").set("orderid", 4);
    EXPECT_EQ(admin("updatedappmodule", module), kDone);
    EXPECT_EQ(call(kOther, "getdappmodule", Value::of({{"sid", "mod-a"}}))["modinfo"]["sname"], Value("Latest"));

    // Unlike a module, a style uses the name sid for its key in writing, reading and deleting
    // alike.
    Value style = Value::of({{"sid", "sty-a"},
                             {"sname", "Plain"},
                             {"itype", 2},
                             {"sinfo", "plain style"},
                             {"spic", "/p.png"},
                             {"folder", "plain"},
                             {"orderid", 1}});
    EXPECT_EQ(admin("setdappstyle", style), kDone);
    style.set("folder", "plain2");
    EXPECT_EQ(admin("updatedappstyle", style), kDone);
    Value styinfo = call(kOther, "getdappstyle", Value::of({{"sid", "sty-a"}}))["styinfo"];
    EXPECT_EQ(styinfo["folder"], Value("plain2"));
    EXPECT_EQ(styinfo["itype"], Value(2));

    EXPECT_EQ(admin("deldappmodule", Value::of({{"sid", "mod-a"}})), kDone);
    EXPECT_EQ(admin("deldappstyle", Value::of({{"sid", "sty-a"}})), kDone);
    // Comparing with kDone is the point: reading a deleted key still succeeds, and the whole-reply
    // comparison proves that modinfo is missing from it.
    EXPECT_EQ(call(kOther, "getdappmodule", Value::of({{"sid", "mod-a"}})), kDone) << "no modinfo";
    EXPECT_EQ(call(kOther, "getdappstyle", Value::of({{"sid", "sty-a"}})), kDone) << "no styinfo";
}

TEST_P(DappMaintenanceTest, AWriteWhoseStatementFailsAnswersItsError) {
    struct Case {
        const char* function;
        Value data;
    };
    // Each request is sent twice. The first makes the row; the second repeats its key, so the
    // insert itself fails in the database.
    const Case cases[] = {
        {"setdappmodule", Value::of({{"modid", "mod-a"}, {"modname", "News"}})},
        {"setdappstyle", Value::of({{"sid", "sty-a"}, {"sname", "Plain"}})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(admin(c.function, c.data), kDone) << c.function;
        // Taken after the first call has made its row, so the comparison below covers the failed
        // second call alone.
        std::string before = registry();
        Value reply = admin(c.function, c.data);
        EXPECT_EQ(reply["status"], Value(false)) << c.function << ": a second row with that key";
        // The failure code is left open, since the test runs on both databases. What is fixed is
        // that it is not 1 and comes with a message.
        EXPECT_NE(reply["result"], Value(1)) << c.function;
        EXPECT_FALSE(reply["msg"].as_text().empty()) << c.function;
        EXPECT_EQ(registry(), before) << c.function;
    }
}

TEST_P(DappMaintenanceTest, EachWriteIsRefusedToOthers) {
    // One row of each kind is made first, so that the refused edits and deletions below aim at
    // rows that exist and would really change if the refusal failed.
    std::string own = add_app_category(kOwner, "own");
    ASSERT_EQ(admin("adddappmodulegtypelist", Value::of({{"sname", "default"}, {"modid", "mod-a"}})), kDone);
    std::string fallback = db().first("SELECT sid FROM dapp_glisttype WHERE sname = 'default'").row["sid"].as_text();
    ASSERT_EQ(admin("setdappmodule", Value::of({{"modid", "mod-a"}})), kDone);
    ASSERT_EQ(admin("setdappstyle", Value::of({{"sid", "sty-a"}})), kDone);
    ASSERT_EQ(admin("setoperation", Value::of({{"opercode", -1}, {"opername", "getparameter"}})), kDone);
    // Compares the code alone because this reply also carries edittype and so does not equal
    // kDone.
    ASSERT_EQ(call(kOwner, "setdappoperation", Value::of({{"itype", 0}, {"appid", kApp}, {"opercode", 1}}))["result"],
              Value(1));
    std::string map_row = db().first("SELECT sid FROM dapp_operation").row["sid"].as_text();

    struct Case {
        int64_t vyid;
        const char* function;
        Value data;
    };
    // The right can depend on the row and not just on the function: delappmodulegtypelist is
    // refused to kOwner for the module default in fallback and to kOther for the app's category in
    // own. A missing map row is refused to kOther as well, and user 0 fares like any stranger.
    const Case cases[] = {
        // Templates and base operations: even a dapp's owner is refused.
        {kOwner, "setdappmodule", Value::of({{"modid", "mod-b"}})},
        {kOwner, "updatedappmodule", Value::of({{"modid", "mod-a"}, {"modname", "x"}})},
        {kOwner, "deldappmodule", Value::of({{"sid", "mod-a"}})},
        {kOwner, "adddappmodulegtypelist", Value::of({{"sname", "x"}, {"modid", "mod-a"}, {"itype", 5}})},
        {kOwner, "editdappmodulegtypelist", Value::of({{"sid", fallback}, {"sname", "x"}, {"modid", "mod-a"}})},
        {kOwner, "delappmodulegtypelist", Value::of({{"sid", fallback}})},
        {kOwner, "editdappappgtypelist", Value::of({{"sid", fallback}, {"sname", "x"}})},
        {kOwner, "setdappstyle", Value::of({{"sid", "sty-b"}})},
        {kOwner, "updatedappstyle", Value::of({{"sid", "sty-a"}, {"sname", "x"}})},
        {kOwner, "deldappstyle", Value::of({{"sid", "sty-a"}})},
        {kOwner, "setoperation", Value::of({{"opercode", -2}})},
        {kOwner, "deloperation", Value::of({{"opercode", -1}})},
        // An app's own rows: only its owner.
        {kOther, "adddappappgtypelist", Value::of({{"sname", "x"}, {"modid", "mod-a"}, {"appid", kApp}})},
        {kOther, "editdappappgtypelist", Value::of({{"sid", own}, {"sname", "x"}})},
        {kOther, "delappmodulegtypelist", Value::of({{"sid", own}})},
        {kOther, "setdappoperation", Value::of({{"itype", 0}, {"appid", kApp}, {"opercode", 2}})},
        {kOther, "setdappoperation", Value::of({{"itype", 1}, {"sid", map_row}, {"opercode", 2}})},
        {kOther, "setdappoperation", Value::of({{"itype", 1}, {"sid", "no-such-row"}})},
        {kOther, "deldappoperation", Value::of({{"sid", map_row}})},
        {0, "setdappoperation", Value::of({{"itype", 0}, {"appid", kApp}, {"opercode", 2}})},
    };
    // One snapshot serves the whole table of cases, because no case may change anything. The first
    // write that slips through fails its own case and those after it.
    std::string before = registry();
    for (const Case& c : cases) {
        EXPECT_EQ(call(c.vyid, c.function, c.data), permission_denied()) << c.function << " " << json_write(c.data);
        EXPECT_EQ(registry(), before) << c.function;
    }
}

TEST_P(DappMaintenanceTest, TextsOverTheClientLimitAreRefused) {
    set_setting("limits", Value::of({{"text_bytes", 8}}));
    // Nine bytes against a limit of eight, the smallest text that is over. "8 bytes." at the end
    // is exactly eight long and must pass, so the limit itself is still allowed.
    const std::string long_text(9, 'x');
    // Both requests are ones kOwner may make, so nothing but the length can be the ground for
    // refusal. They put the long text in different fields, operdemo and sname.
    const Value requests[] = {
        Value::of({{"itype", 0}, {"appid", kApp}, {"opercode", 1}, {"operdemo", long_text}}),
        Value::of({{"sname", long_text}, {"modid", "mod-a"}, {"appid", kApp}}),
    };
    std::string before = registry();
    EXPECT_EQ(call(kOwner, "setdappoperation", requests[0]), text_too_long());
    EXPECT_EQ(call(kOwner, "adddappappgtypelist", requests[1]), text_too_long());
    EXPECT_EQ(registry(), before);
    EXPECT_EQ(call(kOwner, "setdappoperation",
                   Value::of({{"itype", 0}, {"appid", kApp}, {"operdemo", "8 bytes."}}))["result"],
              Value(1));
}

INSTANTIATE_TEST_SUITE_P(Dapp, DappMaintenanceTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
