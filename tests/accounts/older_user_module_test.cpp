// The older user maintenance module at its boundary: its function table called on a node
// over a real database, as a node that registered it would call it.
#include "accounts/older_user_module.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts/user_admin_fixture.h"
#include "core/lib/password.h"

namespace vy {
namespace {

// The first number given out while the credential table is empty. The second constant lies far
// above it, so it does not collide with the few numbers a test draws.
constexpr int64_t kFirst = 4000001;
constexpr int64_t kUser = 7200001;

// Takes the functions straight from the module's own table and calls them as an admin, as kUser or
// internally, with the helpers of the base fixture. The module keeps its credentials in
// userotherauth, while the admin module's are in userauth; several tests fill one and check that
// the other plays no part.
class OlderUserModuleTest : public UserAdminTest {
protected:
    Operation op(const std::string& name) { return table_.at(name); }
    Value admin_call(const std::string& name, Value data) { return as_admin(op(name), std::move(data)); }
    Value user_call(const std::string& name, Value data) { return as_user(kUser, op(name), std::move(data)); }
    // The reply of getnewvyid is the bare number and not a record, so it is read directly. It
    // works as an admin, since other users are refused.
    int64_t new_number(const std::string& item, int64_t certtype = 1) {
        return numint(admin_call("getnewvyid", Value::of({{"certtype", certtype}, {"certitem", item}})));
    }
    // Table and condition are pasted into the SQL text; values belong in params, one for each
    // question mark.
    int64_t rows_where(const std::string& table, const std::string& condition, const std::vector<Value>& params) {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + table + " WHERE " + condition, params).row["n"]);
    }

    const FunctionTable table_ = older_user_functions();
};

// The next number is the largest vyid in userotherauth plus one. Three new credentials give
// 4000001 to 4000003, the row inserted by hand lifts the largest to 4000500, and the next
// credential gets 4000501. That makes five rows, as the repeated request adds none.
TEST_P(OlderUserModuleTest, NumbersFollowTheLargestInItsOwnCredentialTable) {
    // Read before the first call, to show at the end that this module leaves the other numbering
    // alone.
    int64_t counter = counter_value();
    EXPECT_EQ(new_number("13900000001"), kFirst) << "an empty table starts at 4000001";
    EXPECT_EQ(new_number("a@example.com", 3), kFirst + 1);
    EXPECT_EQ(new_number("13900000001"), kFirst) << "a known credential keeps its account";
    // A credential is the pair of type and item, so a phone number stored as type 3 does not find
    // the account that holds it as type 1.
    EXPECT_EQ(new_number("13900000001", 3), kFirst + 2) << "the same item of another type is another credential";
    ASSERT_TRUE(
        db().exec("INSERT INTO userotherauth (vyid, certtype, certitem, istatus) VALUES (4000500, 1, 'x', 0)").ok);
    EXPECT_EQ(new_number("13900000002"), 4000501);
    EXPECT_EQ(count_rows("userotherauth"), 5);
    EXPECT_EQ(count_rows("userauth"), 0);
    EXPECT_EQ(counter_value(), counter) << "the user-number counter is not used";
    Value row = db().first("SELECT * FROM userotherauth WHERE vyid = ?", {kFirst + 1}).row;
    EXPECT_EQ(numint(row["certtype"]), 3);
    EXPECT_EQ(row["certitem"], Value("a@example.com"));
    EXPECT_EQ(numint(row["istatus"]), 0);
    // A date and time written in full, as in "2024-01-31 12:00:00", is 19 characters long.
    EXPECT_EQ(row["certdate"].as_text().size(), 19u);

    EXPECT_EQ(user_call("getnewvyid", Value::of({{"certtype", 1}, {"certitem", "13900000003"}})), permission_denied());
    // An empty item throws instead of being numbered, and neither this call nor the refused one
    // before it may leave a row, so the count stays at 5.
    EXPECT_THROW(new_number(""), std::invalid_argument);
    EXPECT_EQ(count_rows("userotherauth"), 5);
}

// Finding the largest number and inserting the next must not interleave between callers, or two
// would get the same one. Each of 20 threads asks for a credential of its own and for one that all
// share, which makes 21 credentials in all.
TEST_P(OlderUserModuleTest, ParallelCallsNeverShareANumber) {
    std::mutex lock;
    std::vector<int64_t> numbers;
    std::set<int64_t> shared;
    std::vector<std::thread> callers;
    for (int i = 0; i < 20; ++i)
        callers.emplace_back([&, i] {
            int64_t own = new_number("1390000" + std::to_string(1000 + i));
            int64_t one = new_number("13811112222");
            // Guards only the two containers. The calls above run outside the lock, so they really
            // overlap.
            std::lock_guard<std::mutex> hold(lock);
            numbers.push_back(own);
            shared.insert(one);
        });
    for (std::thread& t : callers) t.join();
    std::set<int64_t> distinct(numbers.begin(), numbers.end());
    // After the merge the set holds 20 own numbers and the shared one. A shared credential
    // numbered twice would give more than 21, and a shared number equal to someone's own would
    // give fewer.
    shared.insert(distinct.begin(), distinct.end());
    EXPECT_EQ(distinct.size(), 20u);
    EXPECT_EQ(shared.size(), 21u) << "one credential asked for at once gets one number";
    EXPECT_EQ(*shared.begin(), kFirst);
    // 21 distinct numbers from 4000001 to 4000021 leave no room for a gap.
    EXPECT_EQ(*shared.rbegin(), kFirst + 20) << "no number is skipped";
    EXPECT_EQ(count_rows("userotherauth"), 21);
}

// The cases run in order and build on each other's rows, so the expected row counts are running
// totals: 2 from the setup, 3 once a second account takes the mail, 4 after the new credential.
TEST_P(OlderUserModuleTest, AddingACredentialNeedsTheAccountThereAndRefusesOnlyItsOwnItems) {
    // On the empty table a becomes 4000001 and b 4000002, so the new credential in the last case
    // gets b + 1, which is 4000003.
    const int64_t a = new_number("13900000001");
    const int64_t b = new_number("b@example.com", 3);
    add_credential(a, 3, "b@example.com");  // the admin module's table does not count here
    struct Case {
        const char* name;
        int64_t vyid;
        int64_t certtype;
        std::string item;
        Value reply;
        int64_t rows;  // of userotherauth after
    } cases[] = {
        {"no row in this table", kUser, 1, "13900000009",
         Value::of({{"result", false}, {"status", -1}, {"vyid", kUser}}), 2},
        {"another account's mail", a, 3, "b@example.com", Value::of({{"result", true}, {"status", 0}, {"vyid", a}}), 3},
        {"its own mail again", a, 3, "b@example.com", Value::of({{"result", false}, {"status", -2}, {"vyid", a}}), 3},
        {"its own phone", a, 1, "13900000001", Value::of({{"result", false}, {"status", -2}, {"vyid", a}}), 3},
        {"vyid 0, a held credential", 0, 3, "b@example.com", Value::of({{"result", true}, {"status", 0}, {"vyid", b}}),
         3},
        {"vyid 0, a new credential", 0, 1, "13900000004", Value::of({{"result", true}, {"status", 0}, {"vyid", b + 1}}),
         4},
    };
    // Status -1 means that the vyid has no row in this table, and -2 that the account already
    // holds the item. With vyid 0 the call works like getnewvyid: it finds the holder or numbers a
    // new account. By then both a and b hold the mail, and the reply names b, whose row is the
    // older.
    for (const Case& c : cases) {
        Value reply = admin_call("sys_user_setotherauth",
                                 Value::of({{"vyid", c.vyid}, {"certtype", c.certtype}, {"certitem", c.item}}));
        EXPECT_EQ(reply, c.reply) << c.name;
        EXPECT_EQ(count_rows("userotherauth"), c.rows) << c.name;
    }
    // One mail may stand under two accounts; only a repeat within the same account is refused.
    EXPECT_EQ(rows_where("userotherauth", "certitem = ?", {"b@example.com"}), 2);
    EXPECT_EQ(count_rows("userreg"), 0) << "no account row is written";
    EXPECT_EQ(user_call("sys_user_setotherauth", Value::of({{"vyid", a}, {"certtype", 1}, {"certitem", "139"}})),
              permission_denied());
}

TEST_P(OlderUserModuleTest, ListsArePagedFromZero) {
    // A credential can't be given to kUser directly, since adding one needs a row of that account
    // in this table and new rows are numbered by the module. So one is numbered first and then
    // moved to kUser.
    const int64_t owner = new_number(phone_of(kUser));
    ASSERT_TRUE(db().exec("UPDATE userotherauth SET vyid = ? WHERE vyid = ?", {kUser, owner}).ok);
    // With the phone from above, these two mails make three credentials. The next loop makes three
    // rows for each of the other lists, so the same page sums fit all four.
    for (int i = 1; i <= 2; ++i)
        ASSERT_TRUE(admin_call("sys_user_setotherauth",
                               Value::of({{"vyid", kUser},
                                          {"certtype", 3},
                                          {"certitem", std::to_string(i) + "@example.com"}}))["result"] == Value(true));
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_EQ(user_call("sys_user_setdevice", Value::of({{"edittype", 0}, {"deviceid", "d" + n}}))["status"],
                  Value(true));
        ASSERT_EQ(user_call("sys_user_setlabel",
                            Value::of({{"edittype", 0}, {"labeltype", i}, {"labelcontent", n}}))["status"],
                  Value(true));
        // Called internally with the vyid in the data, whereas the device and label calls above
        // run as the user and name no vyid.
        ASSERT_EQ(internal(op("sys_user_setfriend"),
                           Value::of({{"vyid", kUser}, {"friendvyid", kUser + i}, {"edittype", 0}}))["status"],
                  Value(true));
    }
    add_credential(kUser, 1, phone_of(kUser));  // in the admin module's table: not listed
    struct Case {
        const char* op;
        const char* list;
        const char* first_column;  // of the first row of page 0
        Value first_value;
    } cases[] = {{"sys_user_getotherauth", "userotherauth", "certitem", Value(phone_of(kUser))},
                 {"sys_user_getdevice", "userdevice", "deviceid", Value("d1")},
                 {"sys_user_getlabel", "userlabel", "labeltype", Value(1)},
                 {"sys_user_getfriend", "userfriend", "friendvyid", Value(kUser + 1)}};
    // Three rows at two a page: page 0 has two, page 1 has one and page 2 is empty. The total
    // counts pages, so 3 rows give 2.
    for (const Case& c : cases) {
        Value first = user_call(c.op, Value::of({{"page", 0}, {"pagesize", 2}}));
        EXPECT_EQ(first[c.list].seq_len(), 2u) << c.op;
        // Lists are keyed from 1, so index 1 is the first row although pages count from 0.
        EXPECT_EQ(first[c.list][1][c.first_column], c.first_value) << c.op;
        EXPECT_EQ(first["page"], Value(0)) << c.op;
        EXPECT_EQ(first["pagesize"], Value(2)) << c.op;
        EXPECT_EQ(first["total"], Value(2)) << c.op << ": pages, a part page counted";
        Value second = user_call(c.op, Value::of({{"page", 1}, {"pagesize", 2}}));
        EXPECT_EQ(second[c.list].seq_len(), 1u) << c.op << ": page 1 is the second page";
        EXPECT_EQ(second["page"], Value(1)) << c.op;
        EXPECT_EQ(user_call(c.op, Value::of({{"page", 2}, {"pagesize", 2}}))[c.list], Value::record()) << c.op;
        // A page size of 0 has to be caught before the number of pages is worked out, which would
        // divide by it. The answer is an empty list and a total of 0.
        Value unsized = user_call(c.op, Value::of({{"page", 0}, {"pagesize", 0}}));
        EXPECT_EQ(unsized[c.list], Value::record()) << c.op;
        EXPECT_EQ(unsized["total"], Value(0)) << c.op;
        // This number is not among the friends added above, kUser + 1 to kUser + 3, so no list has
        // a row for it.
        EXPECT_EQ(as_user(kUser + 9, op(c.op), Value::of({{"page", 0}, {"pagesize", 2}}))[c.list], Value::record())
            << c.op << ": another user's rows are not his";
    }
}

// Follows three accounts through adding (edittype 0), editing (1) and retiring (2), then pages
// through those that remain. The numbers come from the same credential table as getnewvyid, so the
// accounts are kFirst to kFirst + 2.
TEST_P(OlderUserModuleTest, AddedAccountsAreNumberedHereAndListedWithoutTheirPassword) {
    Value added = admin_call("sys_user_set", Value::of({{"edittype", 0},
                                                        {"certtype", 1},
                                                        {"certitem", "13900000001"},
                                                        {"password", "secret-1"},
                                                        {"sphone", "13900000001"},
                                                        {"svyname", "First"},
                                                        {"signature", "not kept"},
                                                        {"avatar", "/not-kept.png"},
                                                        {"stoken", "t1"}}));
    EXPECT_EQ(added, Value::of({{"result", 1}, {"status", true}, {"vyid", kFirst}, {"edittype", 0}}));
    Value row = account(kFirst);
    // The column holds a hash, so the password is checked against it with password_verify and not
    // by comparing text.
    EXPECT_TRUE(password_verify(row["svypassword"].as_text(), "secret-1"));
    // A column that was not written reads as a missing field. Signature and avatar were sent but
    // are not taken over, and no creation date is set.
    EXPECT_FALSE(row.has("signature"));
    EXPECT_FALSE(row.has("avatar"));
    EXPECT_FALSE(row.has("createdate"));
    EXPECT_TRUE(profile(kFirst).is_present());
    for (const char* phone : {"13900000002", "13900000003"})
        ASSERT_EQ(admin_call("sys_user_set", Value::of({{"edittype", 0},
                                                        {"certtype", 1},
                                                        {"certitem", phone},
                                                        {"password", "pw"},
                                                        {"sphone", phone}}))["status"],
                  Value(true));
    EXPECT_EQ(admin_call("sys_user_set", Value::of({{"edittype", 1},
                                                    {"vyid", kFirst},
                                                    {"svyname", "Edited"},
                                                    {"signature", "still not kept"}}))["status"],
              Value(true));
    EXPECT_EQ(account(kFirst)["svyname"], Value("Edited"));
    EXPECT_FALSE(account(kFirst).has("signature"));
    // The middle account is retired, so the paging below has a gap in the numbers to step over.
    ASSERT_EQ(admin_call("sys_user_set", Value::of({{"edittype", 2}, {"vyid", kFirst + 1}}))["status"], Value(true));

    Value first = admin_call("sys_user_getlist", Value::of({{"page", 0}, {"pagesize", 1}, {"type", 1}}));
    // Two accounts remain, and at one a page they fill two pages, so both totals are 2.
    EXPECT_EQ(first["totaltmp"], Value(2)) << "the retired account is left out";
    EXPECT_EQ(first["total"], Value(2));
    EXPECT_EQ(first["pagesize"], Value(1));
    ASSERT_EQ(first["userlist"].seq_len(), 1u) << "no type: paged whatever `type` says";
    const Value& listed = first["userlist"][1];
    EXPECT_EQ(listed["vyid"], Value(kFirst));
    EXPECT_FALSE(listed.has("svypassword"));
    EXPECT_EQ(listed["sphone"], Value("13900000001")) << "every other column";
    EXPECT_TRUE(listed.has("stoken"));
    EXPECT_TRUE(listed.has("id"));
    EXPECT_EQ(listed["istatus"], Value(1));
    Value second = admin_call("sys_user_getlist", Value::of({{"page", 1}, {"pagesize", 1}}));
    EXPECT_EQ(second["page"], Value(1));
    // Retired accounts are left out before the pages are cut: kFirst + 1 does not take up page 1,
    // and kFirst + 2 moves into it.
    EXPECT_EQ(second["userlist"][1]["vyid"], Value(kFirst + 2)) << "page 1 is the second page";
    EXPECT_EQ(user_call("sys_user_getlist", Value::of({{"page", 0}, {"pagesize", 1}})), permission_denied());
}

// The update goes to the profile row in userregsub and leaves the account row in userreg as it is,
// even when the request names one of its columns.
TEST_P(OlderUserModuleTest, ProfileUpdateAndRecordKeepToTheTwoRows) {
    add_account(kUser);
    Value updated = user_call("sys_user_setsub", Value::of({{"birthday", "1990-05-01"},
                                                            {"job", "engineer"},
                                                            {"cardbackground", "/not-kept.png"},
                                                            {"svyname", "not kept"}}));
    EXPECT_EQ(updated, Value::of({{"result", 1}, {"status", true}, {"vyid", kUser}}));
    Value sub = profile(kUser);
    // The birthday of the request is stored in the column named age, as the text that was sent.
    EXPECT_EQ(sub["age"], Value("1990-05-01"));
    EXPECT_EQ(sub["job"], Value("engineer"));
    EXPECT_FALSE(sub.has("cardbackground"));
    // The update raises the version of the profile row, which stands at 1 after this single
    // change.
    EXPECT_EQ(numint(sub["iversion"]), 1);
    EXPECT_EQ(account(kUser)["svyname"], Value("user " + std::to_string(kUser))) << "the account row is not touched";
    // On the internal road the vyid comes from the data, and 0 names no account. The refusal
    // carries no vyid field.
    EXPECT_EQ(internal(op("sys_user_setsub"), Value::of({{"vyid", 0}})),
              Value::of({{"result", false}, {"status", -1}}));

    // Written past the module, so that the read below meets a column whose text is valid JSON. It
    // must come back as the same string and not as a parsed record.
    ASSERT_TRUE(db().exec("UPDATE userregsub SET areainfo = '{\"a\":1}' WHERE vyid = ?", {kUser}).ok);
    Value record = user_call("sys_user_getuserinfo", Value::of({{"vyid", kUser}, {"orgid", 1}}));
    EXPECT_EQ(record["result"], Value(true));
    EXPECT_EQ(record["status"], Value(0));
    // The request names an orgid, but this module's record has no organisation part to answer it
    // with.
    EXPECT_FALSE(record.has("orguser"));
    EXPECT_FALSE(record["userinfo"].has("svypassword"));
    EXPECT_EQ(record["usersub"]["areainfo"], Value("{\"a\":1}")) << "stored JSON stays text";
}

TEST_P(OlderUserModuleTest, FriendsBothWaysTakeTheRemarkNameAndPointsOperationsFail) {
    Value added = internal(op("sys_user_setfriend"), Value::of({{"vyid", kUser},
                                                                {"friendvyid", kUser + 1},
                                                                {"edittype", 0},
                                                                {"itype", 1},
                                                                {"remarkname", "pal"},
                                                                {"desname", "unused"}}));
    EXPECT_EQ(added["status"], Value(true));
    // One call writes a row for each side of the friendship, and both carry the same remark name.
    EXPECT_EQ(rows_where("userfriend", "remarkname = ?", {"pal"}), 2);
    Value again =
        internal(op("sys_user_setfriend"),
                 Value::of({{"vyid", kUser}, {"friendvyid", kUser + 1}, {"edittype", 0}, {"remarkname", "x"}}));
    // A repeated add still has status true; result 0 is what tells the caller that nothing was
    // added.
    EXPECT_EQ(again, Value::of({{"result", 0}, {"status", true}, {"vyid", kUser}, {"edittype", 0}}))
        << "no 99: the standing row is kept as it is";
    EXPECT_EQ(count_rows("userfriend"), 2);

    for (const char* name : {"sys_user_transfer", "sys_user_getintegralforvyid"}) {
        // Built by hand with no token user, since the call has to reach the function itself. The
        // vyid is in the data, and both operations still end in an exception, not in a reply.
        Call call{node(), Road::Gateway, "sysuser", name, Value::of({{"vyid", kUser}}), nullptr, nullptr, nullptr};
        EXPECT_THROW(op(name)(call), std::runtime_error) << name;
    }
    // The message names an operation that exists in this table, yet on the gateway parse answers
    // false and does not run it.
    EXPECT_EQ(user_call("parse", Value::of({{"cmd", "sysuser"}, {"op", "getnewvyid"}})), Value(false))
        << "no node message on the gateway";
}

// Repeats the tests above for each label from test_database_labels().
INSTANTIATE_TEST_SUITE_P(OlderUserModule, OlderUserModuleTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy
