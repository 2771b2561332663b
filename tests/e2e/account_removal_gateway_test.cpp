// The admin module's account removal, scan-login ids and file tools on a running node, on
// each test database, through the real gateway.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>

#include "core/lib/db.h"
#include "core/lib/json.h"
#include "core/lib/urlencoded.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Each test runs a node process on a test database with one administrator and one ordinary
// account, and sends admin module requests over HTTP. admin_module returns the full wrapped reply,
// so a test can check the operation name as well as the data inside. The outcome is confirmed by
// logging in again or by counting rows through a separate connection.
constexpr int64_t kAdmin = 5000401;
constexpr int64_t kUser = 5000402;

// setloginid is exempt because it is called before any login. The limit of 2 ids per client is low
// enough for a third request to reach it.
std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"account-admin-e2e-key\"\nurl = \"localhost\"\n"
           "admins = [" +
           std::to_string(kAdmin) +
           "]\n"
           "exempt = [\"fun_loginfortype\", \"admin_setloginid\"]\n\n"
           "[throttle]\nlogin_ids_per_client = 2\n\n" +
           toml_database_section(db);
}

class AccountRemovalGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        add_account(*db_, kAdmin);
        add_account(*db_, kUser);
    }
    // The node is stopped before the test's own connection is closed.
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    std::string bearer_of(int64_t vyid) { return login_reply(node_->web_port(), vyid)["token"].as_text(); }
    Value admin_module(const std::string& function, Value fields, const std::string& bearer = "") {
        fields.set("modulename", "admin");
        fields.set("functionname", function);
        return post_route(node_->web_port(), fields, bearer);
    }
    Value password_login(int64_t vyid) {
        return post_route(node_->web_port(), Value::of({{"functionname", "loginfortype"},
                                                        {"logintype", 0},
                                                        {"username", phone_of(vyid)},
                                                        {"password", kChatPassword}}));
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(AccountRemovalGateway, AnAdministratorRemovesAnAccountForGood) {
    // Both tokens are fetched up front, since kUser can no longer log in once the account is
    // removed.
    const std::string user = bearer_of(kUser);
    const std::string admin = bearer_of(kAdmin);
    // The ordinary user aims at the administrator's account; the administrator's login further
    // down shows that it survived.
    Value refused = admin_module("deleteuser", Value::of({{"sphone", phone_of(kAdmin)}}), user);
    EXPECT_EQ(refused["data"]["result"], Value(-403)) << json_write(refused);

    Value removed = admin_module("deleteuser", Value::of({{"sphone", phone_of(kUser)}}), admin);
    EXPECT_EQ(removed["op"], Value("deleteuserresult"));
    EXPECT_EQ(removed["data"]["result"], Value(1)) << json_write(removed);
    // Any code but 0 counts as a failed login here; the exact one is left open.
    EXPECT_NE(password_login(kUser)["code"], Value(0));
    EXPECT_EQ(password_login(kAdmin)["code"], Value(0));
    // Removing the same phone number again finds no account and answers -1.
    EXPECT_EQ(admin_module("deleteuser", Value::of({{"sphone", phone_of(kUser)}}), admin)["data"]["result"], Value(-1));
}

TEST_P(AccountRemovalGateway, ScanLoginIdsBeforeLoginAreLimitedPerAddress) {
    // regex_match has to cover the whole text, so an id is exactly 32 lowercase hexadecimal
    // digits.
    const std::regex hex32("[0-9a-f]{32}");
    // One request names a websocket and the other sends no fields. Both get an id, and both count
    // towards the same client's limit.
    Value first = admin_module("setloginid", Value::of({{"websocket_name", "5"}}));
    Value second = admin_module("setloginid", Value::record());
    for (const Value& reply : {first, second}) {
        EXPECT_EQ(reply["data"]["result"], Value(0)) << json_write(reply);
        EXPECT_TRUE(std::regex_match(reply["data"]["loginid"].as_text(), hex32));
    }
    EXPECT_NE(first["data"]["loginid"], second["data"]["loginid"]);
    // The third request goes over the limit of 2 and is answered with -2 and no id.
    EXPECT_EQ(admin_module("setloginid", Value::record())["data"], Value::of({{"result", -2}, {"status", false}}));
    // Two rows for three requests: the refused one stored nothing.
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM logincode").row["n"]), 2);
}

TEST_P(AccountRemovalGateway, FileToolsAnswerOthersWithTheForbiddenPage) {
    const std::string user = bearer_of(kUser);
    Value request = Value::of({{"modulename", "admin"}, {"functionname", "sys_getdir"}, {"path", "."}});
    // Posted directly because the HTTP status is what matters here. The body is the JSON request,
    // URL-encoded in the data field, with the token in the Authorization header.
    HttpReply forbidden = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                                    "data=" + url_encode(json_write(request)), {{"Authorization", user}});
    EXPECT_EQ(forbidden.status, 403) << forbidden.raw;

    Value listed = admin_module("sys_getdir", Value::of({{"path", "."}}), bearer_of(kAdmin));
    EXPECT_EQ(listed["op"], Value("sys_getdirresult")) << json_write(listed);
    // Even the administrator gets an error for the root directory, while "." is listed.
    Value outside = admin_module("sys_getdir", Value::of({{"path", "/"}}), bearer_of(kAdmin));
    EXPECT_EQ(outside["cmd"], Value("error")) << json_write(outside);
    // parse names another operation in its cmd and op fields. For an ordinary user its data is a
    // plain false, not the 403 page that sys_getdir gives.
    EXPECT_EQ(admin_module("parse", Value::of({{"cmd", "sysuser"}, {"op", "deleteuser"}}), user)["data"], Value(false));
}

INSTANTIATE_TEST_SUITE_P(AccountRemoval, AccountRemovalGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
