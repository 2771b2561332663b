/*
 * Checks the requests that list, delete, add and look up an account's credentials, once for each
 * test database. The fixture sets up two accounts, and each test sends requests as a user or as an
 * administrator. It then compares the whole reply or some of its fields and, where a request may
 * write, counts the rows left in the tables. Several tests run a table of cases against the same
 * rows, so each case starts from what the one before it left.
 */
#include "accounts/credentials.h"

#include <gtest/gtest.h>

#include <string>

#include "accounts/user_admin_fixture.h"
#include "core/lib/json.h"

namespace vy {
namespace {

constexpr int64_t kOwner = 7100001;
constexpr int64_t kOther = 7100002;

class CredentialsTest : public UserAdminTest {
protected:
    void SetUp() override {
        UserAdminTest::SetUp();
        add_account(kOwner);
        add_account(kOther);
        // With this mail userauth holds three rows, because each added account already brings its
        // registered phone. The row counts of 3 and 4 expected when adding credentials rest on
        // this.
        add_credential(kOther, 3, "other@example.com");
    }
    // Counts in the table itself, so a wrong reply cannot hide a row that was written or kept by
    // mistake.
    int64_t credentials_of(int64_t vyid) {
        return numint(db().first("SELECT COUNT(*) AS n FROM userauth WHERE vyid = ?", {vyid}).row["n"]);
    }
};

TEST_P(CredentialsTest, ListMarksTheRegisteredPhoneAndNamesWechatLogins) {
    add_credential(kOwner, 1, "13700000001");
    add_credential(kOwner, 2, "union-owner");
    ASSERT_TRUE(db().exec("INSERT INTO wxlogintmp (openid, nickname) VALUES ('union-owner', '微信名')").ok);
    Value reply = as_user(kOwner, sys_user_getotherauth, Value::record());
    EXPECT_EQ(reply["total"], Value(3));
    const Value& list = reply["userauth"];
    int64_t allowed = 0;
    // Lists in a reply are indexed from 1. The flags are summed over the whole list, so the total
    // of 1 shows that no second entry is marked as well.
    for (int64_t i = 1; i <= 3; ++i) {
        allowed += numint(list[i]["certallow"]);
        if (list[i]["certallow"] == Value(1)) {
            EXPECT_EQ(list[i]["certitem"], Value(phone_of(kOwner)));
        }
    }
    EXPECT_EQ(allowed, 1);
    // The two phones have certtype 1 and take places 1 and 2, which leaves place 3 to the login of
    // type 2. Its nickname comes from the wxlogintmp row whose openid equals the certitem.
    EXPECT_EQ(list[3]["certtype"], Value(2)) << "ordered by type";
    EXPECT_EQ(list[3]["wxname"], Value("微信名"));
    EXPECT_EQ(list[3]["openid"], Value("union-owner"));
    EXPECT_FALSE(list[1].has("wxname"));
}

TEST_P(CredentialsTest, RemovalKeepsTheRegisteredPhone) {
    add_credential(kOwner, 1, "13700000001");
    // The order of the cases matters. The owner starts with two credentials; the refused
    // registered phone leaves 2, the second phone goes and leaves 1, and an item that is not there
    // gives result 0 with status true and still leaves 1.
    struct Case {
        const char* name;
        int64_t certtype;
        std::string item;
        Value result;
        bool status;
        int64_t left;
    } cases[] = {{"registered phone", 1, phone_of(kOwner), -1, false, 2},
                 {"second phone", 1, "13700000001", 1, true, 1},
                 {"missing", 1, "13700000009", 0, true, 1}};
    for (const Case& c : cases) {
        Value reply = as_admin(sys_user_deleteotherauth,
                               Value::of({{"vyid", kOwner}, {"certtype", c.certtype}, {"certitem", c.item}}));
        EXPECT_EQ(reply, Value::of({{"result", c.result}, {"status", c.status}})) << c.name;
        EXPECT_EQ(credentials_of(kOwner), c.left) << c.name;
    }
}

TEST_P(CredentialsTest, AddingRefusesCredentialsOfOtherAccountsAndNumbersNewOnes) {
    // The cases share one table of three rows. The two refusals keep it at 3, the new mail makes
    // it 4, and the last case stays at 4 because vyid 0 with a known item only returns the account
    // that holds it.
    struct Case {
        const char* name;
        int64_t vyid;
        int64_t certtype;
        std::string item;
        Value reply;
        int64_t credentials;  // rows of userauth after
    } cases[] = {
        {"another account's mail", kOwner, 3, "other@example.com",
         Value::of({{"result", false}, {"status", -2}, {"vyid", kOwner}}), 3},
        {"an account without credentials", 7100099, 3, "new@example.com",
         Value::of({{"result", false}, {"status", -1}, {"vyid", 7100099}}), 3},
        {"a new mail", kOwner, 3, "owner@example.com", Value::of({{"result", true}, {"status", 0}, {"vyid", kOwner}}), 4},
        {"number of an old credential", 0, 3, "other@example.com",
         Value::of({{"result", true}, {"status", 0}, {"vyid", kOther}}), 4},
    };
    for (const Case& c : cases) {
        Value reply = as_admin(sys_user_setotherauth,
                               Value::of({{"vyid", c.vyid}, {"certtype", c.certtype}, {"certitem", c.item}}));
        EXPECT_EQ(reply, c.reply) << c.name;
        EXPECT_EQ(count_rows("userauth"), c.credentials) << c.name;
    }
    // Taken just before the request with vyid 0 and an unknown phone, which must hand out a new
    // number and store one credential without adding a userreg row.
    const int64_t accounts = count_rows("userreg");
    Value fresh = as_admin(sys_user_setotherauth, Value::of({{"vyid", 0}, {"certtype", 1}, {"certitem", "13700000042"}}));
    EXPECT_EQ(fresh["status"], Value(0));
    int64_t numbered = numint(fresh["vyid"]);
    EXPECT_GT(numbered, 0);
    EXPECT_NE(numbered, kOwner);
    EXPECT_EQ(credentials_of(numbered), 1);
    EXPECT_EQ(count_rows("userreg"), accounts) << "only the credential is written";
}

TEST_P(CredentialsTest, PhoneLookupMatchesAnyCredentialItem) {
    EXPECT_EQ(as_user(kOwner, phonetovyid, Value::of({{"sphone", phone_of(kOther)}})),
              Value::of({{"result", 0}, {"status", true}, {"vyid", kOther}}));
    // The item is compared whatever its type: a mail address sent as sphone finds its account too.
    // A miss leaves vyid out of the reply instead of setting it to 0.
    EXPECT_EQ(as_user(kOwner, phonetovyid, Value::of({{"sphone", "other@example.com"}}))["vyid"], Value(kOther));
    EXPECT_EQ(as_user(kOwner, phonetovyid, Value::of({{"sphone", "13799999999"}})),
              Value::of({{"result", -1}, {"status", false}}));
}

INSTANTIATE_TEST_SUITE_P(Credentials, CredentialsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
