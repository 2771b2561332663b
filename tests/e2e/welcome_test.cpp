// The first-login welcome through the real gateway of a running node: the message is stored
// for the new user by direct messaging, once.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "accounts/login.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/password.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Logs a freshly inserted account in twice over HTTP and checks in the database what the node
// stored. SetUp starts the node, opens a second connection to the same database and inserts the
// account. login() then sends the request, and the test reads the tables through that connection.
// The first login has to leave two message rows and two conversation rows, and the second must add
// no message.
constexpr const char* kPassword = "welcome-Password";
constexpr int64_t kNewUser = 4000301;
const std::string kPhone = "13800000301";

// login() sends no token, so its function has to be listed as exempt. The request's loginfortype
// appears here with fun_ in front.
std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"welcome-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\n\n" +
           toml_database_section(db);
}

class WelcomeGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        std::string now = local_time_text(std::time(nullptr));
        // The row starts with firstlogin 0, the value the first reply is expected to carry. A
        // failed ASSERT in SetUp also keeps the test body from running.
        ASSERT_TRUE(db_->exec("INSERT INTO userreg (vyid, svypassword, sphone, svyname, istatus, firstlogin, createdate) "
                              "VALUES (?, ?, ?, 'New user', 0, 0, ?)",
                              {kNewUser, password_hash(kPassword), kPhone, now})
                        .ok);
        ASSERT_TRUE(db_->exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, 1, ?, 0, ?)",
                              {kNewUser, kPhone, now})
                        .ok);
    }
    void TearDown() override {
        // The node goes before the connection. Both resets are harmless on null pointers, so this
        // also works after a SetUp that stopped early.
        node_.reset();
        db_.reset();
    }

    Value login() {
        Value request = Value::of({{"functionname", "loginfortype"}, {"username", kPhone}, {"password", kPassword}});
        // The JSON is url-encoded because it travels as the form field data, where a raw & or =
        // would break the field apart.
        HttpReply reply = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                                    "data=" + url_encode(json_write(request)));
        return json_read(reply.body).value;
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(WelcomeGateway, TheFirstLoginStoresOneWelcomeFromTheWelcomeAccount) {
    Value first = login();
    ASSERT_EQ(first["code"], Value(0)) << json_write(first);
    EXPECT_EQ(numint(first["data"]["firstlogin"]), 0);

    std::vector<Value> copies = db_->rowsa(
        "SELECT sendvyid, tovyid, message, type, op, sendtype, status FROM message ORDER BY sendtype");
    // Ordering by sendtype makes the index the expected value: copies[0] has sendtype 0 and
    // copies[1] has 1.
    ASSERT_EQ(copies.size(), 2u) << "the sender's and the receiver's copy";
    for (size_t i = 0; i < copies.size(); ++i) {
        EXPECT_EQ(numint(copies[i]["sendvyid"]), 109);
        EXPECT_EQ(numint(copies[i]["tovyid"]), kNewUser);
        EXPECT_EQ(copies[i]["message"], Value(welcome_text()));
        EXPECT_EQ(numint(copies[i]["type"]), 0);
        EXPECT_EQ(copies[i]["op"], Value("msg"));
        EXPECT_EQ(numint(copies[i]["sendtype"]), int64_t(i));
    }
    // Conversation rows are keyed by direction, here "109>4000301", with "4000301>109" looked up
    // next. Each must count one unread message.
    Value row = db_->first("SELECT unreaded, lastmsgid FROM message_list WHERE msglistid = ?",
                           {"109>" + std::to_string(kNewUser)})
                    .row;
    EXPECT_EQ(numint(row["unreaded"]), 1);
    Value own = db_->first("SELECT unreaded FROM message_list WHERE msglistid = ?",
                           {std::to_string(kNewUser) + ">109"})
                    .row;
    EXPECT_EQ(numint(own["unreaded"]), 1);

    Value second = login();
    ASSERT_EQ(second["code"], Value(0)) << json_write(second);
    EXPECT_EQ(numint(second["data"]["firstlogin"]), 1);
    // The count has no filter, so any further message from the second login would raise it above
    // 2.
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM message").row["n"]), 2) << "welcomed once";
}

INSTANTIATE_TEST_SUITE_P(Welcome, WelcomeGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
