// Dapps made through the gateway and type-3 requests sent through their operation maps, on a
// running node over each test database.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// The node's settings and the tokens signed in call() share this key.
constexpr const char* kKey = "dapp-map-test-key";
// This user sends every request in the file. The settings name no administrators.
constexpr int64_t kOwner = 6300;

class DappMapGateway : public testing::TestWithParam<std::string> {
protected:
    // more_settings() is virtual and is called here, not in a constructor, so a derived fixture's
    // version takes effect before the node starts.
    void SetUp() override {
        database_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
                                                                 "\"\nurl = \"localhost\"\n\n" + more_settings() +
                                                                 toml_database_section(database_));
        db_ = std::make_unique<Database>(database_.options);
        exec("INSERT INTO dapp_module (sid, sname) VALUES ('mod-e2e', 'E2E')");
        exec("INSERT INTO dapp_style (sid, sname, folder) VALUES ('sty-e2e', 'E2E', 'e2efolder')");
        // The module offers two functions and, further down, two list types. dapp_new is expected
        // to copy both sets to the new app, which is where the counts of 2 in the first test come
        // from.
        exec(
            "INSERT INTO dapp_function (modcode, funcode, modname, funname) VALUES "
            "('mod-e2e', 1, 'fun', 'getparameter'), ('mod-e2e', 2, 'org', 'sys_org_getorg')");
        exec("INSERT INTO orgreg (orgid, orgname, orgtype, createvyid) VALUES (800555, 'Map Works', 1, 1)");
        exec(
            "INSERT INTO dapp_glisttype (sid, itype, sname, orderid, moduleid) VALUES "
            "('g1', 1, 'One', 1, 'mod-e2e'), ('g2', 2, 'Two', 2, 'mod-e2e')");
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }
    // The text is placed between the [auth] table and the database section, so an override must
    // open its own table and end with a line break.
    virtual std::string more_settings() const { return ""; }

    // A fatal failure leaves only this helper. Called from SetUp it keeps the test body from
    // running, but called from a test body the next statement still runs.
    void exec(const std::string& sql, const std::vector<Value>& params = {}) {
        DbResult done = db_->exec(sql, params);
        ASSERT_TRUE(done.ok) << done.error;
    }
    // The query has to name its result column `n`.
    int64_t count(const std::string& sql, const std::vector<Value>& params) {
        return numint(db_->first(sql, params).row["n"]);
    }

    Value call(const Value& request) {
        Value user = Value::of({{"vyid", kOwner}});
        std::string token = token_sign(user, kKey, std::time(nullptr)).payload.as_text();
        HttpReply reply = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                                    "data=" + url_encode(json_write(request)), {{"Authorization", "Bearer " + token}});
        Parsed parsed = json_read(reply.body);
        EXPECT_TRUE(parsed.ok()) << reply.raw;
        return parsed.value;
    }

    // No module or function is named here, so the `cmd` and `op` of the reply can come only from
    // the operation map.
    Value mapped(const std::string& appid, int64_t code, const Value& fields) {
        return call(Value::of({{"protocoltype", 3},
                               {"operation", Value::of({{"prot_opercode", code}, {"prot_appid", appid}})},
                               {"protocol", fields}}));
    }

    // Members are destroyed in reverse order, so the database description outlives the node and
    // the connection that use it.
    TestDatabase database_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(DappMapGateway, ANewDappsMapRoutesTypeThreeRequests) {
    // The `vyid` of 1 is sent to show that it is ignored: the dapp must belong to the token's
    // user, as checked below.
    Value made = call(Value::of({{"modulename", "dapplist"},
                                 {"functionname", "dapp_new"},
                                 {"title", "Mapped"},
                                 {"appicon", "/m.png"},
                                 {"istyle", "sty-e2e"},
                                 {"dappmodule", "mod-e2e"},
                                 {"apptype", 1},
                                 {"vyid", 1},
                                 {"permissions", Value::of({{"appid", "dapplist"}, {"operid", 0}})},
                                 {"constraints", Value::of({{"rangetype", 1}})}}));
    // These checks are fatal because all later steps need the new dapp's appid and sid.
    ASSERT_EQ(made["cmd"], Value("dapplist")) << json_write(made);
    ASSERT_EQ(made["op"], Value("dapp_newresult"));
    Value reply = made["data"];
    ASSERT_EQ(reply["result"], Value(1)) << json_write(made);
    EXPECT_EQ(reply["dappinfo"]["vyid"], Value(kOwner));
    const std::string appid = request_text(reply["appid"]);
    const std::string sid = request_text(reply["sid"]);
    // The operations and list types are stored under the appid, while the audience rows are found
    // by the dapp's sid, with 'dapplist' as their appid. The `rangetype` of 1 gives two such rows.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp_operation WHERE appid = ?", {appid}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dapp_glisttype WHERE appid = ?", {appid}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_constraint WHERE dappuuid = ? AND appid = 'dapplist'", {sid}), 2);

    // Code 1 leads to fun.getparameter, whose reply has the bare function name as `op` and its
    // value at the top level.
    Value parameter = mapped(appid, 1, Value::of({{"parametername", "maxvyid"}}));
    EXPECT_EQ(parameter["cmd"], Value("fun")) << json_write(parameter);
    EXPECT_EQ(parameter["op"], Value("getparameter"));
    EXPECT_EQ(numint(parameter["parametervalue"]), 10000);

    // Code 2 leads to org.sys_org_getorg. Here the `op` ends in "result" and the answer lies under
    // `data`, so the two codes also cover both reply forms.
    Value organisation = mapped(appid, 2, Value::of({{"orgid", 800555}}));
    EXPECT_EQ(organisation["cmd"], Value("org")) << json_write(organisation);
    EXPECT_EQ(organisation["op"], Value("sys_org_getorgresult"));
    EXPECT_EQ(organisation["data"]["orginfo"]["orgname"], Value("Map Works"));

    // Another app's row for the same code is its own, also once the first one's is kept.
    exec("INSERT INTO dapp (sid, appid, title) VALUES ('other', 'otherapp', 'other')");
    exec(
        "INSERT INTO dapp_operation (sid, appid, opercode, modulename, functionname) VALUES "
        "('other-1', 'otherapp', 1, 'org', 'sys_org_gethotcity')");
    // Code 1 of the first app has already been used above. A map kept by code alone would answer
    // this request with getparameter.
    EXPECT_EQ(mapped("otherapp", 1, Value::record())["op"], Value("sys_org_gethotcityresult"));
    // Asking for the first app again shows that the other app's row has not replaced its own.
    EXPECT_EQ(mapped(appid, 1, Value::of({{"parametername", "maxvyid"}}))["op"], Value("getparameter"));

    // A code below 0 is a base operation, whatever the app.
    exec("INSERT INTO operations (opercode, opername) VALUES (-7, 'getparameter')");
    exec(
        "INSERT INTO dapp_operation (sid, appid, opercode, modulename, functionname) VALUES "
        "('shadow', ?, -7, 'org', 'sys_org_gethotcity')",
        {appid});
    Value base = mapped(appid, -7, Value::of({{"parametername", "maxvyid"}}));
    EXPECT_EQ(base["op"], Value("getparameter")) << json_write(base);
    EXPECT_EQ(numint(base["parametervalue"]), 10000);
}

// A node that reads the map for every request shows a map edit at once.
class DappMapUncached : public DappMapGateway {
protected:
    // Zero seconds turns off the keeping of map rows between requests.
    std::string more_settings() const override { return "[gateway]\nmap_cache_seconds = 0\n\n"; }
};

TEST_P(DappMapUncached, AMapEditShowsAtOnce) {
    exec("INSERT INTO dapp (sid, appid, title) VALUES ('d', 'editedapp', 'edited')");
    exec(
        "INSERT INTO dapp_operation (sid, appid, opercode, modulename, functionname) VALUES "
        "('op', 'editedapp', 4, 'fun', 'getparameter')");
    // This request comes before the edit on purpose: a node that kept map rows would now hold the
    // old one and answer the next request from it.
    EXPECT_EQ(mapped("editedapp", 4, Value::of({{"parametername", "maxvyid"}}))["op"], Value("getparameter"));
    exec("UPDATE dapp_operation SET modulename = 'org', functionname = 'sys_org_gethotcity' WHERE sid = 'op'");
    EXPECT_EQ(mapped("editedapp", 4, Value::record())["op"], Value("sys_org_gethotcityresult"));
    // Only the dapp goes; its row in dapp_operation stays. That row now names sys_org_gethotcity,
    // so a reply from `fun` shows that a map without its dapp is not used.
    exec("DELETE FROM dapp WHERE appid = 'editedapp'");
    // Without the dapp the request's own names stand.
    Value own = call(Value::of({{"protocoltype", 3},
                                {"functionname", "getparameter"},
                                {"operation", Value::of({{"prot_opercode", 4}, {"prot_appid", "editedapp"}})},
                                {"protocol", Value::of({{"parametername", "maxvyid"}})}}));
    EXPECT_EQ(own["cmd"], Value("fun")) << json_write(own);
}

// Deriving a fixture does not repeat the base fixture's tests, so each suite needs its own
// instantiation and runs only the tests written for it.
INSTANTIATE_TEST_SUITE_P(DappMap, DappMapUncached, testing::ValuesIn(test_database_labels()), test_database_name);
INSTANTIATE_TEST_SUITE_P(DappMap, DappMapGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
