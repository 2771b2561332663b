// Registry upkeep on a running node, on each test database: base operations and an app's
// operation map kept through the gateway and then reached by type-3 requests, refusals to
// others, toolbars, and `dapp_7zip` running a stand-in 7-Zip tool found on the node's search
// path.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

namespace fs = std::filesystem;

// The key goes into the node's [auth] settings and also signs the tokens in call(), so the two
// must stay the same string.
constexpr const char* kKey = "dapp-maintenance-e2e-key";
// Only this id is written to the `admins` list of the node's settings. kOwner gets his rights from
// the dapp row that SetUp inserts, and kOther has neither.
constexpr int64_t kAdmin = 5000901;
constexpr int64_t kOwner = 5000902;
constexpr int64_t kOther = 5000903;
constexpr const char* kApp = "app-e2e-maintained";

class DappMaintenanceGateway : public testing::TestWithParam<std::string> {
protected:
    // The tool and PATH must be ready before NodeProcess starts, because a child process gets its
    // environment at launch.
    void SetUp() override {
        tools_ = make_temp_dir();
        record_ = tools_ + "/arguments.txt";
        // The script appends one line per argument. The quoted "$@" keeps an argument with a space
        // on one line, and the record file does not exist until the tool has run. The temporary
        // stream closes at the end of the statement, so the script is complete before it can be
        // started.
        std::ofstream(tools_ + "/7za") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record_
                                       << "'; done\n";
        fs::permissions(tools_ + "/7za", fs::perms::owner_all);
        // getenv returns null when PATH is unset, and a std::string must not be built from null.
        const char* path = getenv("PATH");
        saved_path_ = path ? path : "";
        setenv("PATH", (tools_ + ":" + saved_path_).c_str(), 1);  // the node inherits it

        database_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY,
                                              std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
                                                  "\"\nurl = \"localhost\"\nadmins = [" + std::to_string(kAdmin) +
                                                  "]\n\n[webserver]\nsite_root = \"html\"\next_root = \"/ext\"\n\n" +
                                                  toml_database_section(database_));
        db_ = std::make_unique<Database>(database_.options);
        // A failed insert is fatal here, so googletest skips the test body. The owner column holds
        // kOwner, and the module and style ids come back in the toolbar test.
        ASSERT_TRUE(db_->exec("INSERT INTO dapp (sid, appid, vyid, title, dappmodule, istyle) "
                              "VALUES ('dapp-e2e', ?, ?, 'Maintained', 'mod-e2e', 'sty-e2e')",
                              {kApp, kOwner})
                        .ok);
    }
    void TearDown() override {
        // The node goes first, while the tool directory it was started with still exists. PATH
        // belongs to the whole test process, so it is put back for the tests that follow.
        node_.reset();
        setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(tools_);
    }

    // The caller's identity travels only in the signed token, made anew for each request. The
    // request itself is JSON, URL-encoded into the form field `data`. An unreadable reply fails
    // the test but does not stop it.
    Value call(int64_t vyid, const Value& request) {
        Value user = Value::of({{"vyid", vyid}});
        std::string token = token_sign(user, kKey, std::time(nullptr)).payload.as_text();
        HttpReply reply = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                                    "data=" + url_encode(json_write(request)), {{"Authorization", "Bearer " + token}});
        Parsed parsed = json_read(reply.body);
        EXPECT_TRUE(parsed.ok()) << reply.raw;
        return parsed.value;
    }
    // A function of the "dapplist" module; its result is the `data` of the route reply.
    Value dapplist(int64_t vyid, const std::string& function, Value fields) {
        // `fields` is a copy, so a caller can send the same Value again.
        fields.set("modulename", "dapplist").set("functionname", function);
        Value reply = call(vyid, fields);
        EXPECT_EQ(reply["cmd"], Value("dapplist")) << json_write(reply);
        // For example, "setoperation" is answered with the op "setoperationresult".
        EXPECT_EQ(reply["op"], Value(function + "result"));
        return reply["data"];
    }
    // A type-3 request naming the style reader, its fields in `protocol`.
    Value type3(const std::string& appid, int64_t opercode, const Value& fields) {
        // The sender is neither owner nor administrator, so mapped calls are shown to work for an
        // ordinary user. The names sent here differ from those in the map, so the reply's `cmd`
        // tells which of the two was used.
        return call(kOther, Value::of({{"protocoltype", 3},
                                       {"modulename", "dapplist"},
                                       {"functionname", "getdappstyle"},
                                       {"operation", Value::of({{"prot_appid", appid}, {"prot_opercode", opercode}})},
                                       {"protocol", fields}}));
    }
    // Before the tool has run the file cannot be opened, the loop does not start and the result is
    // empty.
    std::vector<std::string> recorded() {
        std::vector<std::string> lines;
        std::ifstream in(record_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    std::string tools_, record_, saved_path_;
    TestDatabase database_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

const Value kDone = Value::of({{"result", 1}, {"status", true}});

TEST_P(DappMaintenanceGateway, AMaintainedMapAndBaseOperationAnswerTypeThreeRequests) {
    Value base = Value::of({{"opercode", -7}, {"opername", "getparameter"}, {"operalias", "parameter"}});
    // The refusal comes first on purpose: had it stored the row, the administrator's call below
    // would get -1 for a duplicate instead of 1.
    EXPECT_EQ(numint(dapplist(kOwner, "setoperation", base)["result"]), -403);
    EXPECT_EQ(dapplist(kAdmin, "setoperation", base), kDone);
    EXPECT_EQ(dapplist(kAdmin, "setoperation", base), Value::of({{"result", -1}, {"status", false}}));

    // Unlike a base operation, a row of the app's own map may be set by the dapp's owner.
    Value row =
        Value::of({{"itype", 0}, {"appid", kApp}, {"opercode", 1}, {"modname", "fun"}, {"funname", "getparameter"}});
    EXPECT_EQ(numint(dapplist(kOther, "setdappoperation", row)["result"]), -403);
    EXPECT_EQ(dapplist(kOwner, "setdappoperation", row), Value::of({{"result", 1}, {"status", true}, {"edittype", 0}}));

    Value parameter = Value::of({{"parametername", "maxroomid"}});
    // Code 1 is found in the map of kApp. Code -7 is a base operation and is found although no
    // dapp has the id "any-app".
    for (const auto& [appid, opercode] : std::vector<std::pair<std::string, int64_t>>{{kApp, 1}, {"any-app", -7}}) {
        Value reply = type3(appid, opercode, parameter);
        EXPECT_EQ(reply["cmd"], Value("fun")) << appid << " " << opercode << ": " << json_write(reply);
        EXPECT_EQ(reply["op"], Value("getparameter"));
        EXPECT_EQ(numint(reply["parametervalue"]), 100000);
    }
    // Without a map row the request's own module and function stand.
    ASSERT_EQ(dapplist(kAdmin, "setdappstyle", Value::of({{"sid", "sty-e2e"}, {"sname", "Plain"}})), kDone);
    // Code 2 has no row, so getdappstyle runs and reads `sid` from the `protocol` fields.
    Value unmapped = type3(kApp, 2, Value::of({{"sid", "sty-e2e"}}));
    EXPECT_EQ(unmapped["cmd"], Value("dapplist")) << json_write(unmapped);
    EXPECT_EQ(unmapped["data"]["styinfo"]["sname"], Value("Plain"));
}

TEST_P(DappMaintenanceGateway, ToolbarsListTheirDappsModuleAndStyle) {
    // `dappid` holds the dapp's sid, not its appid. These requests use call() directly because the
    // toolbar replies carry their fields at the top level, not under `data`.
    Value entry =
        Value::of({{"functionname", "toolbar_set"}, {"dappcmd", "chat"}, {"dappid", "dapp-e2e"}, {"orderid", 1}});
    EXPECT_EQ(numint(call(kOwner, entry)["result"]), -403);
    Value added = call(kAdmin, entry);
    EXPECT_EQ(added["result"], Value(1)) << json_write(added);
    Value list = call(kOther, Value::of({{"functionname", "toolbar_getlist"}, {"dappcmd", "chat"}}));
    // Lists in a Value count from 1, so [1] below is the first entry.
    ASSERT_EQ(list["toolbarlist"].seq_len(), 1u) << json_write(list);
    EXPECT_EQ(list["toolbarlist"][1]["sid"], added["sid"]);
    // The entry was sent without these three values; they match the dapp row, where the style is
    // the column `istyle`.
    EXPECT_EQ(list["toolbarlist"][1]["appid"], Value(kApp));
    EXPECT_EQ(list["toolbarlist"][1]["dappmodule"], Value("mod-e2e"));
    EXPECT_EQ(list["toolbarlist"][1]["dappstyle"], Value("sty-e2e"));
}

TEST_P(DappMaintenanceGateway, AnInstalledModuleIsPackedByAdministratorsOnly) {
    // The folder lies under the configured site_root and ext_root. The space in its name shows
    // whether the path reaches the tool as one argument.
    fs::create_directories(node_->workdir() + "/html/ext/my module");
    Value request = Value::of({{"spath", "my module"}, {"zipname", "my module.7z"}});
    EXPECT_EQ(numint(dapplist(kOther, "dapp_7zip", request)["result"]), -403);
    // The paths tried are a climb out through `spath`, an absolute `spath` and a climb out through
    // `zipname`.
    for (const Value& bad : {Value::of({{"spath", "../.."}, {"zipname", "up.7z"}}),
                             Value::of({{"spath", node_->workdir()}, {"zipname", "abs.7z"}}),
                             Value::of({{"spath", "my module"}, {"zipname", "../x.7z"}})}) {
        Value fields = bad;
        // The names are set by hand because dapplist() expects a `cmd` of "dapplist", while these
        // replies have "error".
        fields.set("modulename", "dapplist").set("functionname", "dapp_7zip");
        EXPECT_EQ(call(kAdmin, fields)["cmd"], Value("error")) << json_write(bad);
    }
    // This must stand before the accepted request, since the record only grows. It covers the
    // refused user as well.
    EXPECT_TRUE(recorded().empty()) << "nothing ran";

    Value packed = call(kAdmin, request.set("modulename", "dapplist").set("functionname", "dapp_7zip"));
    EXPECT_EQ(packed["cmd"], Value("dapplist")) << json_write(packed);
    EXPECT_FALSE(packed.has("data"));
    // Symbolic links in the temporary path are resolved on both sides, or equal places could
    // compare as different.
    fs::path workdir = fs::canonical(node_->workdir());
    ASSERT_EQ(recorded().size(), 3u);
    EXPECT_EQ(recorded()[0], "a");
    EXPECT_EQ(fs::weakly_canonical(recorded()[1]), workdir / "archives/my module.7z");
    EXPECT_EQ(fs::weakly_canonical(recorded()[2]), workdir / "html/ext/my module");
}

INSTANTIATE_TEST_SUITE_P(Dapp, DappMaintenanceGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
