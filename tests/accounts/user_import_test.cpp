/*
 * Runs user imports through the dispatch table and checks both the reply and the rows left in the
 * account, organisation and group tables. A request carries a userlist plus options: opertype 1
 * with an orgid also joins the people to an organisation, and opertype 2 with a roomid to a group.
 * Rows succeed or fail one by one, so a reply with failures still has result 0, and the failed
 * rows come back in errorlist. Repeating a row must reuse what an earlier import stored, which the
 * tests check in sequence, within one list and from parallel threads.
 */
#include "accounts/user_import.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "accounts/login_fixture.h"
#include "org/schema.h"

namespace vy {
namespace {

// Becomes an administrator only through the setting written in SetUp. It has no userreg row, so
// tests can expect exact row counts in that table.
constexpr int64_t kAdmin = 9001;
// Must equal the orgid that reg_createimport puts in its request, because the last test feeds that
// request back and needs this organisation to exist.
constexpr int64_t kOrg = 800227;
constexpr int64_t kRoom = 5000001;
constexpr int64_t kExisting = 4000101;
constexpr const char* kExistingPhone = "13900000101";
constexpr const char* kOtherMail = "other@example.com";

class UserImportTest : public LoginFixture {
protected:
    void SetUp() override {
        LoginFixture::SetUp();
        ensure_tables(db(), org_tables());
        // The right to import comes from this list, so an id outside it, such as 4000777 below, is
        // refused.
        set_setting("auth", "admins", Value::list({kAdmin}));
    }

    // An import through the dispatch table, as the gateway runs it for the token's user.
    Value import_as(int64_t vyid, Value request, const std::string& op = "reg_userimport") {
        Value tokenuser = Value::of({{"vyid", vyid}});
        return run(op, std::move(request), Road::Gateway, &tokenuser);
    }
    // Imports as the administrator. The list is set last, so it replaces a userlist that extra
    // might carry.
    Value import(Value userlist, Value extra = Value::record()) {
        Value request = extra;
        request.set("userlist", std::move(userlist));
        return import_as(kAdmin, request);
    }
    // Expects result 0 and status true even when failure is above zero, because a failed row does
    // not fail the request. Requests refused as a whole are checked without this helper.
    void expect_counts(const Value& reply, int64_t total, int64_t success, int64_t failure) {
        EXPECT_EQ(reply["result"], Value(0)) << json_write(reply);
        EXPECT_EQ(reply["status"], Value(true));
        EXPECT_EQ(reply["total"], Value(total));
        EXPECT_EQ(reply["success"], Value(success));
        EXPECT_EQ(reply["failure"], Value(failure)) << json_write(reply["errorlist"]);
    }
    // The password is the prefix followed by the phone, so 13500000001 gets pw-13500000001 and
    // people with different phones have different passwords.
    static Value person(const std::string& phone, const std::string& name, const std::string& password = "pw-" ) {
        return Value::of({{"phone", phone}, {"name", name}, {"password", password + phone}});
    }
    void add_organisation(int64_t orgid) {
        ASSERT_TRUE(db().exec("INSERT INTO orgreg (orgid, orgname, createvyid) VALUES (?, 'Org', ?)", {orgid, kAdmin}).ok);
    }
    // Looks in the credentials and not in userreg, so it also finds the number of a phone whose
    // account row was never written.
    int64_t phone_owner(const std::string& phone) {
        return numint(db().first("SELECT vyid FROM userauth WHERE certtype = 1 AND certitem = ?", {phone}).row["vyid"]);
    }
    // The table and the condition are pasted into the SQL text, so they must be literals from the
    // tests; values go through params.
    int64_t rows_where(const std::string& table, const std::string& where, const std::vector<Value>& params) {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + table + " WHERE " + where, params).row["n"]);
    }
    // Reads the stored maxvyid, from which new account numbers are drawn. Comparing it before and
    // after an import shows how many were used.
    int64_t counter() {
        return numint(db().first("SELECT paramvalue FROM sys_parameter WHERE paramname = 'maxvyid'").row["paramvalue"]);
    }
    // Text order puts a parent directly before its children, as in 001, 001001, 001001001, so the
    // result can be compared with a fixed list.
    std::vector<std::string> department_numbers() {
        std::vector<std::string> numbers;
        for (const Value& row : db().rowsa("SELECT deptno FROM orgdept WHERE orgid = ? ORDER BY deptno", {kOrg}))
            numbers.push_back(row["deptno"].as_text());
        return numbers;
    }
    std::vector<std::string> linked_departments(int64_t vyid) {
        std::vector<std::string> numbers;
        for (const Value& row : db().rowsa("SELECT deptno FROM orgdeptuser WHERE orgid = ? AND vyid = ? ORDER BY deptno",
                                           {kOrg, vyid}))
            numbers.push_back(row["deptno"].as_text());
        return numbers;
    }
    // A row with a three-level path: `deptname4` empty ends it, so `deptname5` is not read.
    static Value with_path(Value row) {
        row.set("deptname1", "Head office");
        row.set("deptname2", "Sales");
        row.set("deptname3", "North");
        row.set("deptname4", "");
        row.set("deptname5", "Never");
        return row;
    }
};

TEST_P(UserImportTest, EachRowSucceedsOrFailsWithItsCodeAndTheFailedRowsComeBackAsSent) {
    add_account(kExisting, kExistingPhone, kOtherMail);
    int64_t before = counter();
    // A new phone together with a mail that already belongs to kExisting: the two point at
    // different accounts, which gives -7.
    Value mail_of_another = Value::of({{"phone", "13700000003"}, {"name", "Mallory"}, {"smail", kOtherMail},
                                       {"password", "secret-3"}, {"job", "guest"}});
    // Rows 1, 2 and 5 fail, for a ten-digit phone, an empty name and the foreign mail. Row 3
    // creates an account, and row 4 succeeds because its phone already has one.
    Value rows = Value::list({Value::of({{"phone", "1370000000"}, {"name", "Short"}, {"password", "secret-1"}}),
                              Value::of({{"phone", "13700000002"}, {"name", ""}}),
                              Value::of({{"phone", "13700000004"}, {"name", "Nora"}, {"password", "secret-4"},
                                         {"company", "ACME"}, {"job", "chemist"}, {"smail", "nora@example.com"}}),
                              Value::of({{"phone", kExistingPhone}, {"name", "Renamed"}, {"password", "other"}}),
                              mail_of_another});
    Value reply = import(rows);
    expect_counts(reply, 5, 2, 3);
    Value errors = reply["errorlist"];
    ASSERT_EQ(errors.seq_len(), 3u);
    struct Expected {
        size_t row;
        int64_t error;
        const char* info;
    } expected[] = {{1, -1, "手机号码格式错误"}, {2, -2, "姓名为空"}, {5, -7, "手机号和邮箱来源于不同VYID"}};
    // Builds the expected error from the row as sent, with its password overwritten. __rowNum__ is
    // the place within errorlist and not within the request: the fifth row sent comes back with 3.
    for (size_t i = 0; i < 3; ++i) {
        Value sent = rows[int64_t(expected[i].row)];
        sent.set("password", Value());
        sent.set("error", expected[i].error);
        sent.set("errorinfo", expected[i].info);
        sent.set("__rowNum__", int64_t(i + 1));
        EXPECT_EQ(errors[int64_t(i + 1)], sent) << i;
    }
    EXPECT_EQ(json_write(reply).find("secret"), std::string::npos) << "no password comes back";

    // Logging in with the plain password proves that the import stored it in a form the login
    // accepts.
    Value nora_login = password_login("13700000004", "secret-4");
    ASSERT_EQ(nora_login["code"], Value(0)) << json_write(nora_login);
    int64_t nora = phone_owner("13700000004");
    Value account = db().first("SELECT * FROM userreg WHERE vyid = ?", {nora}).row;
    EXPECT_EQ(account["svyname"].as_text(), "Nora");
    EXPECT_EQ(account["company"].as_text(), "ACME");
    EXPECT_EQ(account["job"].as_text(), "chemist");
    EXPECT_EQ(account["avatar"].as_text(), "/img/default/user/defaultIcon1.png");
    EXPECT_EQ(numint(db().first("SELECT vyid FROM userauth WHERE certtype = 3 AND certitem = ?", {"nora@example.com"})
                         .row["vyid"]),
              nora);
    EXPECT_EQ(db().first("SELECT email FROM userregsub WHERE vyid = ?", {nora}).row["email"].as_text(),
              "nora@example.com");

    // The fourth row sent another name and password for a known phone. It counts as a success but
    // must not overwrite the account.
    EXPECT_EQ(phone_owner(kExistingPhone), kExisting);
    EXPECT_EQ(rows_where("userreg", "sphone = ?", {kExistingPhone}), 1);
    EXPECT_EQ(db().first("SELECT svyname FROM userreg WHERE vyid = ?", {kExisting}).row["svyname"].as_text(),
              "user 4000101") << "an existing account stays as it was";
    // Rows 1, 2 and 4 take no number: two are rejected on their fields and one finds its account.
    EXPECT_EQ(counter(), before + 2) << "a number for the new person and one for the -7 row's phone";

    int64_t mallory = phone_owner("13700000003");
    EXPECT_GT(mallory, 0) << "the -7 row's phone credential stays";
    EXPECT_EQ(rows_where("userreg", "vyid = ?", {mallory}), 0);
    // Sending the -7 row again must meet the credential left by the first try. It fails the same
    // way, with the same number and an unchanged counter, so retries do not use up numbers.
    Value again = import(Value::list({mail_of_another}));
    expect_counts(again, 1, 0, 1);
    EXPECT_EQ(again["errorlist"][1]["error"], Value(-7));
    EXPECT_EQ(phone_owner("13700000003"), mallory);
    EXPECT_EQ(counter(), before + 2) << "the stored credential is found again";
}

TEST_P(UserImportTest, APhoneWithoutAnAccountAndAMissingCounterFailTheirRows) {
    // A phone credential that belongs to number 0 has no account behind it, so the row is refused
    // with -3 instead of taking the phone over.
    add_credential(0, kCertPhone, "13700000031");
    Value held = import(Value::list({person("13700000031", "Held")}));
    expect_counts(held, 1, 0, 1);
    EXPECT_EQ(held["errorlist"][1]["error"], Value(-3));
    EXPECT_EQ(held["errorlist"][1]["errorinfo"], Value("当前手机号已经注册"));

    // Without the counter row no number can be drawn. Both people fail with -4, so the first
    // failure does not end the run.
    ASSERT_TRUE(db().exec("DELETE FROM sys_parameter WHERE paramname = 'maxvyid'").ok);
    Value unnumbered = import(Value::list({person("13700000032", "Unnumbered"), person("13700000033", "Next")}));
    expect_counts(unnumbered, 2, 0, 2);
    EXPECT_EQ(unnumbered["errorlist"][2]["error"], Value(-4));
    EXPECT_EQ(unnumbered["errorlist"][2]["errorinfo"], Value("VYID申请失败"));
    // Leaves out the credential inserted by hand above: a row that got no number must not leave
    // its phone behind.
    EXPECT_EQ(rows_where("userauth", "certitem <> ?", {"13700000031"}), 0);
}

TEST_P(UserImportTest, PhonesAreElevenBytesAndANumberReadsAsItsDigits) {
    // Ten digits and é make 11 characters but 12 bytes in UTF-8, so a check by characters would
    // let this phone through. The third phone is an integer and must be accepted as its eleven
    // digits.
    Value reply = import(Value::list({Value::of({{"phone", "1380000000é"}, {"name", "Wide"}}),
                                      Value::of({{"phone", "138000000012"}, {"name", "Long"}}),
                                      Value::of({{"phone", 13800000003}, {"name", "Number"}, {"password", "n-3"}})}));
    expect_counts(reply, 3, 1, 2);
    EXPECT_EQ(reply["errorlist"][1]["error"], Value(-1)) << "11 characters, 12 bytes";
    EXPECT_EQ(reply["errorlist"][2]["error"], Value(-1));
    EXPECT_EQ(reply["errorlist"][2]["__rowNum__"], Value(2));
    EXPECT_GT(phone_owner("13800000003"), 0);
    EXPECT_EQ(password_login("13800000003", "n-3")["code"], Value(0));
}

TEST_P(UserImportTest, RowsWithoutAPasswordTakeTheImportPasswordAndWithNeitherNoPasswordMatches) {
    Value rows = Value::list({Value::of({{"phone", "13600000001"}, {"name", "Default"}})});
    expect_counts(import(rows), 1, 1, 0);
    // With no password in the row or the settings, the account is created with an empty stored
    // password.
    EXPECT_EQ(db().first("SELECT svypassword FROM userreg WHERE sphone = ?", {"13600000001"}).row["svypassword"],
              Value(""));
    // The empty stored password must not match an empty one typed at login, or anybody could enter
    // such an account.
    EXPECT_NE(password_login("13600000001", "")["code"], Value(0));

    // From here on, a row without its own password gets this one.
    set_setting("account", "importpassword", "imported-Pass");
    expect_counts(import(Value::list({Value::of({{"phone", "13600000002"}, {"name", "Imported"}})})), 1, 1, 0);
    EXPECT_EQ(password_login("13600000002", "imported-Pass")["code"], Value(0));
}

TEST_P(UserImportTest, APathMakesEachDepartmentOnceAndLinksTheMemberToItsLastLevel) {
    add_organisation(kOrg);
    Value first = with_path(person("13500000001", "Ann"));
    // Marks Ann as a manager of the department she is linked to, which adds an orgdeptmanage row
    // with managetype 1. Ben's row has no such field and gets none.
    first.set("deptmaster", 1);
    // Sent as text on purpose; it is read back below as the number 7.
    first.set("orderid", "7");
    first.set("job", "lead");
    Value extra = Value::of({{"opertype", 1}, {"orgid", kOrg}, {"jobtime", "2020-01-02 03:04:05"}});
    expect_counts(import(Value::list({first}), extra), 1, 1, 0);
    expect_counts(import(Value::list({with_path(person("13500000002", "Ben"))}), extra), 1, 1, 0);
    // Each level adds three digits to its parent's number. Ben's import with the same path finds
    // these three departments and adds no more.
    EXPECT_EQ(department_numbers(), (std::vector<std::string>{"001", "001001", "001001001"}));
    EXPECT_EQ(rows_where("orgdept", "deptname = ?", {"Never"}), 0);

    int64_t ann = phone_owner("13500000001"), ben = phone_owner("13500000002");
    EXPECT_EQ(linked_departments(ann), std::vector<std::string>{"001001001"});
    EXPECT_EQ(linked_departments(ben), std::vector<std::string>{"001001001"});
    Value member = db().first("SELECT * FROM orguser WHERE orgid = ? AND vyid = ?", {kOrg, ann}).row;
    // The phone serves as the member's userid within the organisation.
    EXPECT_EQ(member["userid"].as_text(), "13500000001");
    EXPECT_EQ(member["vyname"].as_text(), "Ann");
    EXPECT_EQ(numint(member["usertype"]), 2);
    EXPECT_EQ(numint(member["orderid"]), 7);
    EXPECT_EQ(member["job"].as_text(), "lead");
    EXPECT_EQ(member["jobtime"].as_text(), "2020-01-02 03:04:05");
    EXPECT_TRUE(password_verify(member["userpass"].as_text(), "pw-13500000001"));
    EXPECT_EQ(db().first("SELECT svypassword FROM userreg WHERE vyid = ?", {ann}).row["svypassword"],
              member["userpass"]) << "one hash for the account and the membership";
    EXPECT_EQ(rows_where("orgdeptmanage", "orgid = ? AND vyid = ? AND deptno = ? AND managetype = 1",
                         {kOrg, ann, "001001001"}),
              1);
    EXPECT_EQ(rows_where("orgdeptmanage", "vyid = ?", {ben}), 0);

    // The same person with a deptno and a changed path. Only the deptno may count, so the link
    // goes to 777 and no department called Elsewhere appears.
    Value again = first;
    again.set("deptno", "777");
    again.set("deptname1", "Elsewhere");
    // The list also repeats the first row, whose link and manager row already exist and must not
    // be doubled.
    expect_counts(import(Value::list({again, first}), extra), 2, 2, 0);
    EXPECT_EQ(rows_where("orgdept", "deptname = ?", {"Elsewhere"}), 0) << "deptno wins over the path";
    EXPECT_EQ(linked_departments(ann), (std::vector<std::string>{"001001001", "777"}));
    EXPECT_EQ(rows_where("orguser", "vyid = ?", {ann}), 1);
    // One manager row for 001001001 and one for 777, while the membership itself stays single.
    EXPECT_EQ(rows_where("orgdeptmanage", "vyid = ?", {ann}), 2);
}

TEST_P(UserImportTest, TheOrganisationStepNeedsAnOrganisation) {
    add_organisation(kOrg);
    Value rows = Value::list({person("13400000001", "Cy")});
    // Neither an orgid of 0 with opertype 1 nor a real orgid with opertype 0 starts the
    // organisation step. Both rows still succeed as plain account imports, and orguser stays
    // empty.
    expect_counts(import(rows, Value::of({{"opertype", 1}, {"orgid", 0}})), 1, 1, 0);
    expect_counts(import(rows, Value::of({{"opertype", 0}, {"orgid", kOrg}})), 1, 1, 0);
    EXPECT_EQ(count_rows("orguser"), 0);
    // An orgid that is given but has no orgreg row fails the row with -10, unlike the orgid of 0
    // above, which skips the step.
    Value unknown = import(rows, Value::of({{"opertype", 1}, {"orgid", kOrg + 1}}));
    expect_counts(unknown, 1, 0, 1);
    EXPECT_EQ(unknown["errorlist"][1]["error"], Value(-10));
    EXPECT_EQ(unknown["errorlist"][1]["errorinfo"], Value("组织不存在"));
    expect_counts(import(rows, Value::of({{"opertype", 1}, {"orgid", kOrg}})), 1, 1, 0);
    // A row with neither path nor deptno still gets a link row, with an empty department number.
    EXPECT_EQ(linked_departments(phone_owner("13400000001")), std::vector<std::string>{""})
        << "a member outside every department";
}

TEST_P(UserImportTest, TheGroupStepAddsPlainMembers) {
    ASSERT_TRUE(db().exec("INSERT INTO room (roomid, roomname, createvyid) VALUES (?, 'Group', ?)", {kRoom, kAdmin}).ok);
    // The same person twice in one list: both entries count as successes, but only one account and
    // one group membership may result.
    Value rows = Value::list({person("13300000001", "Di"), person("13300000001", "Di")});
    expect_counts(import(rows, Value::of({{"opertype", 2}, {"roomid", kRoom}})), 2, 2, 0);
    int64_t di = phone_owner("13300000001");
    EXPECT_EQ(rows_where("roomuser", "roomid = ? AND vyid = ? AND usertype = 2", {kRoom, di}), 1);
    EXPECT_EQ(rows_where("userreg", "sphone = ?", {"13300000001"}), 1) << "the second listing writes nothing new";
    // The people exist by now, so the -14 comes from the group step alone, and it is reported for
    // both entries.
    Value unknown = import(rows, Value::of({{"opertype", 2}, {"roomid", kRoom + 1}}));
    expect_counts(unknown, 2, 0, 2);
    EXPECT_EQ(unknown["errorlist"][2]["error"], Value(-14));
    EXPECT_EQ(unknown["errorlist"][2]["errorinfo"], Value("群不存在"));
}

TEST_P(UserImportTest, OnlyAdministratorsImportAndAnEmptyListImportsNothing) {
    // The organisation exists, so the refusals below cannot be mistaken for a missing
    // organisation.
    add_organisation(kOrg);
    Value request = Value::of({{"opertype", 1}, {"orgid", kOrg}, {"userlist", Value::list({person("13200000001", "Eve")})}});
    for (const char* op : {"reg_userimport", "reg_createimport"}) {
        Value refused = import_as(4000777, request, op);
        EXPECT_EQ(refused["result"], Value(-403)) << op;
        EXPECT_EQ(refused["msg"], Value("permission denied")) << op;
        EXPECT_EQ(refused["status"], Value(false)) << op;
        // Built by hand and passed straight to funindex with no token user, which must be refused
        // just like a user who is no administrator.
        Call tokenless{node(), Road::Gateway, "fun", op, request, nullptr, nullptr, nullptr};
        EXPECT_EQ(funindex(tokenless)["result"], Value(-403)) << op;
    }
    // A refused request must stop before its first write, so none of these tables may hold a row.
    for (const char* table : {"userreg", "userauth", "userregsub", "orguser", "orgdeptuser"})
        EXPECT_EQ(count_rows(table), 0) << table;

    // A missing list, an empty one and a text in its place are all treated as no rows: the reply
    // is a success with zero counts.
    for (Value empty : {Value::record(), Value::of({{"userlist", Value::list()}}), Value::of({{"userlist", "rows"}})}) {
        Value reply = import_as(kAdmin, empty);
        expect_counts(reply, 0, 0, 0);
        EXPECT_EQ(reply["errorlist"], Value::record());
        // The empty errorlist must be written as a JSON array and not as an object.
        EXPECT_EQ(json_write(reply["errorlist"]), "[]");
    }
}

// With a bound of 2, three rows are refused before the first is written, not cut down to two.
// Exactly two rows still pass, so the bound is inclusive.
TEST_P(UserImportTest, AListLongerThanTheBoundIsRefusedWhole) {
    set_setting("account", "max_import_rows", 2);
    Value reply = import(Value::list({person("13100000001", "A"), person("13100000002", "B"), person("13100000003", "C")}));
    EXPECT_EQ(reply["result"], Value(-1));
    EXPECT_EQ(reply["status"], Value(false));
    EXPECT_EQ(count_rows("userauth"), 0);
    expect_counts(import(Value::list({person("13100000001", "A"), person("13100000002", "B")})), 2, 2, 0);
}

TEST_P(UserImportTest, ParallelImportsOfOnePersonEndOnOneAccount) {
    add_organisation(kOrg);
    Value row = with_path(person("13000000001", "Twin"));
    row.set("deptmaster", 1);
    row.set("smail", "twin@example.com");
    Value request = Value::of({{"opertype", 1}, {"orgid", kOrg}, {"userlist", Value::list({row})}});
    // One slot per thread, sized before the threads start, so they can write their replies without
    // a lock. The replies are read only after the joins.
    std::vector<Value> replies(6);
    std::vector<std::thread> importers;
    for (size_t i = 0; i < replies.size(); ++i)
        importers.emplace_back([&, i] { replies[i] = import_as(kAdmin, request); });
    for (std::thread& t : importers) t.join();
    // All six must report success: an importer that loses the race to create a row has to carry on
    // with the winner's row instead of failing.
    for (const Value& reply : replies) expect_counts(reply, 1, 1, 0);
    int64_t twin = phone_owner("13000000001");
    EXPECT_EQ(count_rows("userreg"), 1);
    EXPECT_EQ(count_rows("userregsub"), 1);
    EXPECT_EQ(rows_where("userauth", "vyid = ?", {twin}), 2) << "the phone and the mail";
    EXPECT_EQ(count_rows("userauth"), 2);
    EXPECT_EQ(count_rows("orguser"), 1);
    // The departments are created under the same race, so a second set of numbers such as 002
    // would show up here.
    EXPECT_EQ(department_numbers(), (std::vector<std::string>{"001", "001001", "001001001"}));
    EXPECT_EQ(linked_departments(twin), std::vector<std::string>{"001001001"});
    EXPECT_EQ(count_rows("orgdeptmanage"), 1);
    EXPECT_EQ(password_login("13000000001", "pw-13000000001")["code"], Value(0));
}

TEST_P(UserImportTest, TheOneOffTableBecomesAnImportRequestWithItsPasswords) {
    ASSERT_TRUE(db().exec("INSERT INTO aaa_imp20191104 (phone, name, password, deptname1, deptname2, deptmaster) "
                          "VALUES ('13900000201', 'Fay', 'fay-pass', 'Head office', 'Sales', 1)")
                    .ok);
    ASSERT_TRUE(db().exec("INSERT INTO aaa_imp20191104 (phone, name) VALUES ('13900000202', 'Gus')").ok);
    // This operation imports nothing itself. It returns the request that reg_userimport would
    // take, built from the table's rows.
    Value request = import_as(kAdmin, Value::record(), "reg_createimport");
    EXPECT_EQ(request["functionname"], Value("reg_userimport"));
    EXPECT_EQ(request["opertype"], Value(1));
    EXPECT_EQ(request["orgid"], Value(800227));
    EXPECT_EQ(request["cmd"], Value("fun"));
    // The reply still carries the fields of the call that produced it, which the import below must
    // tolerate.
    EXPECT_EQ(request["op"], Value("reg_createimport"));
    ASSERT_EQ(request["userlist"].seq_len(), 2u);
    EXPECT_EQ(request["userlist"][1]["password"], Value("fay-pass"));
    EXPECT_EQ(request["userlist"][1]["deptname2"], Value("Sales"));
    // A row stored without a password gets no password key at all, so the import treats it like a
    // row that never had one.
    EXPECT_FALSE(request["userlist"][2].has("password"));

    // Has to come before the import: the request asks for the organisation step, which fails with
    // -10 when the organisation is missing.
    add_organisation(kOrg);
    expect_counts(import_as(kAdmin, request), 2, 2, 0);
    EXPECT_EQ(department_numbers(), (std::vector<std::string>{"001", "001001"}));
    EXPECT_EQ(password_login("13900000201", "fay-pass")["code"], Value(0));
    // Fay's path has two levels, so she manages the second, 001001. Gus has no path and adds no
    // department.
    EXPECT_EQ(rows_where("orgdeptmanage", "deptno = ?", {"001001"}), 1);
}

// Runs the whole suite once per database label, with test_database_name supplying the readable
// part of the test names.
INSTANTIATE_TEST_SUITE_P(UserImport, UserImportTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
