// Account administration through the real gateway of a running node, on each test database:
// refusals of the administrator operations, self-service that names another account, and a
// password reset with a code from the SMS stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "accounts/fake_gateway.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kAdmin = 9001;
constexpr int64_t kAlice = 6000401;
constexpr int64_t kBob = 6000402;

// The three exempt operations are the ones the tests call without a token: the login and both
// steps of the password reset. The administrator id is written out here, so it has to stay equal
// to kAdmin.
std::string settings_for(const TestDatabase& db, const std::string& sms_url) {
    return "[auth]\ntype = \"jwt\"\nkey = \"account-admin-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\", \"admin_sys_user_getsmscode\", \"admin_sys_user_setpassword\"]\n"
           "admins = [9001]\n\n[smsgateway]\nurl = \"" +
           sms_url + "\"\nname = \"e2e\"\npassword = \"e2e-sms\"\nproductid = \"1\"\n\n" + toml_database_section(db);
}

Value admin_request(const char* function, Value fields) {
    fields.set("modulename", "admin");
    fields.set("functionname", function);
    return fields;
}

class AccountAdminGateway : public testing::TestWithParam<std::string> {
protected:
    // The settings text needs the database options and the SMS URL, so both exist before the node
    // is started.
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_, sms_.url()));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kAdmin, kAlice, kBob}) add_account(*db_, vyid);
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    std::string token(int64_t vyid) { return login_reply(node_->web_port(), vyid)["token"].as_text(); }
    // The operation's own reply, out of the module's wrapping.
    Value call(const char* function, Value fields, const std::string& bearer = "") {
        Value reply = post_route(node_->web_port(), admin_request(function, std::move(fields)), bearer);
        EXPECT_EQ(reply["cmd"], Value("admin")) << json_write(reply);
        return reply["data"];
    }
    // Returns the whole reply so that callers can compare its code: 0 for an accepted login, 2 for
    // the replaced password.
    Value password_login(int64_t vyid, const std::string& password) {
        return post_route(node_->web_port(), Value::of({{"functionname", "loginfortype"},
                                                        {"logintype", 0},
                                                        {"username", phone_of(vyid)},
                                                        {"password", password}}));
    }
    int64_t credentials_of(int64_t vyid) {
        return numint(db_->first("SELECT COUNT(*) AS n FROM userauth WHERE vyid = ?", {vyid}).row["n"]);
    }
    Value name_of(int64_t vyid) { return db_->first("SELECT svyname FROM userreg WHERE vyid = ?", {vyid}).row["svyname"]; }

    FakeGateway sms_{"0"};
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(AccountAdminGateway, OthersAreRefusedAndSelfServiceStaysWithTheTokenUser) {
    const std::string alice = token(kAlice);
    // The refusals are compared as whole records, so a refused listing cannot carry any account
    // data along.
    Value denied = Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}});
    EXPECT_EQ(call("sys_user_setotherauth", Value::of({{"vyid", kBob}, {"certtype", 1}, {"certitem", "13999990000"}}), alice),
              denied);
    EXPECT_EQ(call("sys_user_deleteotherauth",
                   Value::of({{"vyid", kBob}, {"certtype", 1}, {"certitem", phone_of(kBob)}}), alice),
              denied);
    EXPECT_EQ(call("sys_user_getlist", Value::of({{"page", 0}, {"pagesize", 10}}), alice), denied);
    // One credential proves both refusals: a stored addition would give 2, a completed deletion 0.
    EXPECT_EQ(credentials_of(kBob), 1);

    // The request refused above succeeds for the administrator and counts the three accounts from
    // SetUp.
    Value listed = call("sys_user_getlist", Value::of({{"page", 0}, {"pagesize", 10}}), token(kAdmin));
    EXPECT_EQ(listed["totaltmp"], Value(3)) << json_write(listed);

    // The request names kBob but carries the token of kAlice. It is not refused: the token's
    // account is the one renamed, and kBob keeps the old name.
    Value renamed = call("updateusername", Value::of({{"vyid", kBob}, {"vyname", "Alice A."}}), alice);
    EXPECT_EQ(renamed["vyid"], Value(kAlice)) << json_write(renamed);
    EXPECT_EQ(name_of(kAlice), Value("Alice A."));
    EXPECT_EQ(name_of(kBob), Value("user " + std::to_string(kBob)));
}

TEST_P(AccountAdminGateway, PasswordResetWithAnSmsCode) {
    Value sent = call("sys_user_getsmscode", Value::of({{"sphone", phone_of(kAlice)}}));
    ASSERT_EQ(sent["status"], Value(true)) << json_write(sent);
    const std::string code = last_sms_code(sms_);
    // The steps below need a real code, so the test stops here if none arrived.
    ASSERT_EQ(code.size(), 4u);
    // Kept in a variable because the same request is sent again later to show that a code works
    // once.
    Value reset_request = Value::of({{"sphone", phone_of(kAlice)}, {"scode", code}, {"password", "Fresh-Pass1"}});
    Value reset = call("sys_user_setpassword", reset_request);
    EXPECT_EQ(reset["status"], Value(true)) << json_write(reset);
    EXPECT_EQ(reset["result"], Value(1));
    // The new password must not be echoed anywhere in the reply.
    EXPECT_EQ(json_write(reset).find("Fresh-Pass1"), std::string::npos);
    // Trying both passwords shows that the new one replaced the old one and was not merely added
    // beside it.
    EXPECT_EQ(password_login(kAlice, kChatPassword)["code"], Value(2));
    EXPECT_EQ(password_login(kAlice, "Fresh-Pass1")["code"], Value(0));
    EXPECT_EQ(call("sys_user_setpassword", reset_request)["result"], Value(-1)) << "the code is used up";

    const std::string alice = password_login(kAlice, "Fresh-Pass1")["token"].as_text();
    // A valid token is not enough to change the password: a wrong old password gives -1, and the
    // current one still logs in.
    EXPECT_EQ(call("sys_user_updatepassword", Value::of({{"oldpass", "not-it"}, {"newpass", "Other-1"}}), alice),
              Value::of({{"result", -1}, {"status", false}}));
    EXPECT_EQ(password_login(kAlice, "Fresh-Pass1")["code"], Value(0)) << "nothing changed";
}

INSTANTIATE_TEST_SUITE_P(AccountAdmin, AccountAdminGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
