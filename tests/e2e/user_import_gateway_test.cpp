// The bulk import on a running node, on each test database: only an administrator's token
// imports, the hashes are made on the node's workers, and the imported people log in.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/lib/db.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Only kAdmin is written into the admins setting below. kUser gets an ordinary account, so the two
// logins differ in that right alone.
constexpr int64_t kAdmin = 4000901;
constexpr int64_t kUser = 4000902;
constexpr int64_t kOrg = 800227;
constexpr int kPeople = 12;

// The exempt entry lets people log in before they hold a token; the last loop of the test relies
// on it. The setting names the function as fun_loginfortype, while requests call it loginfortype.
std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"import-e2e-key\"\nurl = \"localhost\"\nexempt = [\"fun_loginfortype\"]\n"
           "admins = [" + std::to_string(kAdmin) + "]\n\n" + toml_database_section(db);
}

class UserImportGateway : public testing::TestWithParam<std::string> {
protected:
    // The node and db_ work on the same database, so the test can prepare rows and count results
    // behind the node's back. The database must exist before its section can go into the settings.
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }
    Value post(const Value& request, const std::string& bearer) { return post_route(node_->web_port(), request, bearer); }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(UserImportGateway, AnAdministratorImportsPeopleWhoThenLogIn) {
    add_account(*db_, kAdmin);
    add_account(*db_, kUser);
    ASSERT_TRUE(db_->exec("INSERT INTO orgreg (orgid, orgname, createvyid) VALUES (?, 'Org', ?)", {kOrg, kAdmin}).ok);
    Value rows = Value::record();
    for (int i = 0; i < kPeople; ++i) {
        // Phones run from 15100000000 to 15100000011, which needs 64-bit arithmetic, hence the LL.
        // Each password is "pw-" plus the phone, so the login loop can rebuild it from i.
        std::string phone = std::to_string(15100000000LL + i);
        rows.push(Value::of({{"phone", phone}, {"name", "Person " + std::to_string(i)}, {"password", "pw-" + phone},
                             {"deptname1", "Head office"}, {"deptname2", "Sales"}, {"deptname3", "North"}}));
    }
    Value request = Value::of({{"functionname", "reg_userimport"}, {"opertype", 1}, {"orgid", kOrg}, {"userlist", rows}});

    // The same request goes out twice and only the token differs. The count of 0 shows that the
    // refusal came before any member was written, which also keeps the second run's success count
    // at 12.
    Value refused = post(request, login_reply(node_->web_port(), kUser)["token"].as_text());
    EXPECT_EQ(refused["result"], Value(-403)) << json_write(refused);
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM orguser").row["n"]), 0);

    Value reply = post(request, login_reply(node_->web_port(), kAdmin)["token"].as_text());
    EXPECT_EQ(reply["cmd"], Value("fun"));
    EXPECT_EQ(reply["op"], Value("reg_userimport"));
    EXPECT_EQ(reply["success"], Value(kPeople)) << json_write(reply);
    // All twelve people name the same three department levels, so the import has to reuse them: 3
    // rows, not 36.
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM orgdept").row["n"]), 3);
    // Checks the first and the last person, i = 0 and i = 11, to cover both ends of the list.
    for (int i : {0, kPeople - 1}) {
        std::string phone = std::to_string(15100000000LL + i);
        Value login = post_route(node_->web_port(), Value::of({{"functionname", "loginfortype"},
                                                               {"logintype", 0},
                                                               {"username", phone},
                                                               {"password", "pw-" + phone}}));
        EXPECT_EQ(login["code"], Value(0)) << phone << ": " << json_write(login);
    }
}

INSTANTIATE_TEST_SUITE_P(UserImport, UserImportGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
