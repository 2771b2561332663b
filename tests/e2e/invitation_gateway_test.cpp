// Link codes on a running node, on each test database: the lookup runs before login, and a
// client address that keeps missing is barred from every code for a while.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

#include "accounts/codes.h"
#include "core/lib/db.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

std::string settings_for(const TestDatabase& db) {
    // The second exemption is what lets `lookup` call its operation with an empty bearer.
    return "[auth]\ntype = \"jwt\"\nkey = \"invitations-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\", \"fun_reg_getmailorsphone\"]\n\n" +
           toml_database_section(db);
}

class InvitationGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        // The test's own handle opens on the database the node is using, so a code issued through
        // it is one the node can find.
        db_ = std::make_unique<Database>(test_db_.options);
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }
    Value lookup(int64_t code, const std::string& bearer = "") {
        return post_route(node_->web_port(), Value::of({{"functionname", "reg_getmailorsphone"}, {"scode", code}}),
                          bearer);
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(InvitationGateway, TwentyMissesBarTheAddressFromEveryCode) {
    ASSERT_TRUE(issue_sms_code(*db_, "13900000001", "123456", 0, std::time(nullptr)).ok);
    // This lookup proves the code is good before the misses begin, so its later refusal can only
    // come from the misses.
    Value found = lookup(123456);
    EXPECT_EQ(found["sphone"], Value("13900000001")) << json_write(found);
    // Codes 200000 to 200019 were never issued. A miss answers -2, the same as a barred address,
    // so only a code known to be good can show the difference afterwards.
    for (int miss = 0; miss < 20; ++miss) EXPECT_EQ(lookup(200000 + miss)["result"], Value(-2));
    Value barred = lookup(123456);
    EXPECT_EQ(barred["result"], Value(-2)) << json_write(barred);
    EXPECT_EQ(barred["status"], Value(false));
    // The refusal must not carry the phone number that the same code returned before.
    EXPECT_FALSE(barred.has("sphone"));
}

INSTANTIATE_TEST_SUITE_P(Invitations, InvitationGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
