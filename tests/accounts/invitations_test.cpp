// Invitations on both databases: batches by phone, mail and account with their SMS, mails
// and type-23 messages through loopback stand-ins, link codes, scan codes and pending
// invitations, following an invitation into applications, and the inviter's batches.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "accounts/codes.h"
#include "accounts/fake_gateway.h"
#include "core/lib/random.h"
#include "messaging/application_fixture.h"
#include "messaging/friend_applications.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Olga (A) owns group G and invites; Otto (B) holds an account with his phone and address
// as credentials; Max (C) scans; Mia owns group H; Nina created organisation O.
constexpr int64_t kA = kOwner;
constexpr int64_t kB = kOutsider;
constexpr int64_t kC = kMember;
constexpr int64_t kG = kRoom;
constexpr int64_t kH = 7002;
constexpr int64_t kO = 8001;
// No account is created under this number, so it stands for an inviter without a name and for a
// scanning user who does not exist.
constexpr int64_t kNoAccount = 3999;
const std::string kSite = "https://vy.example";
const std::string kBPhone = "13800003004";
const std::string kBMail = "otto@example.org";
const std::string kNewPhone = "13911112222";
const std::string kNewMail = "new@example.org";

class InvitationTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        Value gateway = Value::of({{"url", sms_.url()}, {"name", "acct"}, {"password", "pw"}, {"productid", "1012"}});
        set_setting("smsgateway", gateway);
        // Starts from the default section and changes only the site, so the other web server keys
        // keep their values.
        Value web = default_settings()["webserver"];
        web.set("site", kSite);
        set_setting("webserver", web);
        // The random part keeps tests that run at the same time from sharing a directory and
        // reading each other's mail log.
        workdir_ = std::filesystem::path(testing::TempDir()) / ("invitations-" + random_hex(12));
        std::filesystem::create_directories(workdir_ / "tools");
        std::filesystem::path script = workdir_ / "tools" / "sendmail.sh";
        // The script appends its three arguments as one line to mails.log in its own directory.
        // They are separated by the control character with octal code 037, which the tests'
        // subjects and bodies do not contain; mails() splits on the same character.
        std::ofstream(script)
            << "#!/bin/sh\nprintf '%s\\037%s\\037%s\\n' \"$1\" \"$2\" \"$3\" >> \"${0%/*}/mails.log\"\n";
        // A newly written file is not executable, and the script has to be.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        set_workdir(workdir_.string());

        credential(kB, 1, kBPhone);
        credential(kB, 2, kBMail);
        // The usercount of 1 matches the one membership that the join below adds.
        ASSERT_TRUE(db().exec("INSERT INTO room (roomid, roomname, createvyid, usercount) VALUES (?, 'other', ?, 1)",
                              {kH, kManager})
                        .ok);
        join(kH, kManager, room_role::kOwner);
        add_organisation(kO, kOtherMember, {});
    }
    void TearDown() override {
        // With an error code remove_all does not throw, so a failed clean-up cannot fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(workdir_, ignored);
    }

    void credential(int64_t vyid, int64_t certtype, const std::string& item) {
        // A failing ASSERT leaves only this helper; the calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(
            db().exec("INSERT INTO userauth (vyid, certtype, certitem) VALUES (?, ?, ?)", {vyid, certtype, item}).ok);
    }
    // Friend A, groups G and H, organisation O.
    static Value wishes() {
        // The wishes are mixed on purpose: A can grant friendship and group G himself, but group H
        // belongs to Mia and organisation O to Nina, so following them must leave those two
        // pending.
        return Value::list({Value::of({{"itype", 1}, {"tovyid", kA}}), Value::of({{"itype", 2}, {"roomid", kG}}),
                            Value::of({{"itype", 2}, {"roomid", kH}}),
                            Value::of({{"itype", 3}, {"orgid", kO}, {"deptno", "001"}})});
    }
    // What snode holds depends on itype: a phone for 1, a mail address for 2 and an account number
    // for 9.
    static Value invitee(int64_t itype, Value snode, const std::string& name = "") {
        return Value::of({{"inviname", name}, {"itype", itype}, {"snode", std::move(snode)}, {"remark", "hi"}});
    }
    Value invite(int64_t inviter, Value invilist, Value inviapply = wishes()) {
        Value data = Value::of({{"invilist", std::move(invilist)}});
        // An absent value leaves the key out of the request, which is a different case from
        // sending an empty list.
        if (inviapply.is_present()) data.set("inviapply", inviapply);
        return as_user(inviter, "reg_inviuser", data);
    }
    std::vector<Value> invitations() { return rows("SELECT * FROM invitation ORDER BY id"); }
    // Moves every counted code send `seconds` into the past.
    void age_code_sends(int64_t seconds) { ASSERT_TRUE(db().exec("UPDATE attempts SET at = at - ?", {seconds}).ok); }

    // Each mail as its recipient, subject and body.
    std::vector<std::vector<std::string>> mails() {
        std::vector<std::vector<std::string>> out;
        // Before the first mail there is no log. The stream then fails to open, the loop does not
        // run and the list is empty.
        std::ifstream log(workdir_ / "tools" / "mails.log");
        for (std::string line; std::getline(log, line);) out.push_back(split(line, "\037"));
        return out;
    }
    std::vector<Value> messages_of_type(int64_t link, int64_t type) {
        std::vector<Value> found;
        for (const Value& m : messages_on(link))
            if (numint(m["type"]) == type) found.push_back(m);
        return found;
    }
    static std::vector<int64_t> ids(const Value& list, const char* key) {
        std::vector<int64_t> out;
        for (const auto& [k, entry] : list.as_record()) out.push_back(numint(entry[key]));
        return out;
    }

    // A test gets its own fixture object and so its own gateway, and the list of recorded requests
    // starts empty.
    FakeGateway sms_{"0"};
    std::filesystem::path workdir_;
};

TEST_P(InvitationTest, ABatchReachesPhonesMailAndAccounts) {
    // Six invitees go in but only four are stored: the entries with itype 0 and -1 leave no row,
    // SMS or message.
    Value reply = invite(kA, Value::list({invitee(1, kBPhone, "Otto"), invitee(1, kNewPhone), invitee(2, kNewMail),
                                          invitee(9, kB), invitee(0, "13900000009"), invitee(-1, kBPhone)}));
    EXPECT_EQ(reply["result"], Value(0));
    EXPECT_EQ(reply["status"], Value(true));
    std::string batch = reply["batchid"].as_text();
    // The batch id is a version 4 UUID in lower case, 36 characters long, which is why the third
    // group must start with 4.
    EXPECT_TRUE(std::regex_match(batch, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));

    std::vector<Value> stored = invitations();
    ASSERT_EQ(stored.size(), 4u);
    // Each row fills only the column that belongs to its itype; the other two stay empty or 0.
    struct Case {
        int64_t itype;
        std::string sphone, smail;
        int64_t ivyid;
    } cases[] = {{1, kBPhone, "", 0}, {1, kNewPhone, "", 0}, {2, "", kNewMail, 0}, {9, "", "", kB}};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(stored[i]["batchid"], Value(batch));
        EXPECT_EQ(numint(stored[i]["vyid"]), kA);
        EXPECT_EQ(numint(stored[i]["itype"]), cases[i].itype);
        EXPECT_EQ(stored[i]["sphone"], Value(cases[i].sphone));
        EXPECT_EQ(stored[i]["smail"], Value(cases[i].smail));
        EXPECT_EQ(numint(stored[i]["ivyid"]), cases[i].ivyid);
        // The wishes are stored as JSON text with each invitation, so a later request can read
        // them from any row of the batch.
        EXPECT_EQ(stored[i]["inviapply"], Value(json_write(wishes())));
        EXPECT_EQ(stored[i]["createdate"], stored[0]["createdate"]);
    }
    EXPECT_EQ(stored[0]["inviname"], Value("Otto"));
    EXPECT_EQ(stored[0]["remark"], Value("hi"));

    std::vector<RecordedRequest> sent = sms_.requests();
    // Only the two phones cause an SMS. They go out in the order of the list, so the first is
    // Otto's.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].key("sdst"), kBPhone);
    std::smatch code;
    std::string returning = sent[0].key("smsg");
    // Otto's phone already belongs to an account, so his link leads to login.html. The new phone
    // gets register.html and another text.
    ASSERT_TRUE(std::regex_match(
        returning, code,
        std::regex(
            "欢迎回到岚拓，请登录完成后续操作https://vy\\.example/login\\.html\\?scode=([0-9]{6})。【VY岚拓】")));
    // The code in the link must be the one stored for the phone, or the link could not be resolved
    // later.
    EXPECT_EQ(db().first("SELECT scode FROM smscode WHERE sphone = ?", {kBPhone}).row["scode"], Value(code[1].str()));
    EXPECT_EQ(sent[1].key("sdst"), kNewPhone);
    std::string fresh = sent[1].key("smsg");
    EXPECT_TRUE(std::regex_match(
        fresh, std::regex("您的邀请链接是https://vy\\.example/register\\.html\\?scode=[0-9]{6}。【VY岚拓】")));

    std::vector<std::vector<std::string>> got = mails();
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].size(), 3u);
    EXPECT_EQ(got[0][0], kNewMail);
    EXPECT_EQ(got[0][1], "[岚拓平台邀请]");
    std::string mail_code =
        db().first("SELECT scode FROM smailcode WHERE smail = ?", {kNewMail}).row["scode"].as_text();
    // Mail codes have eight digits and SMS codes six.
    EXPECT_EQ(mail_code.size(), 8u);
    EXPECT_EQ(got[0][2],
              "Olga邀请您加入岚拓，请点击链接：" + kSite + "/register.html?scode=" + mail_code + " 完成注册!");

    // Otto gets two messages for one batch, one because his account holds the invited phone and
    // one because he is invited by number.
    EXPECT_EQ(messages_of_type(kOutsiderLink, 23),
              (std::vector<Value>{message(23, kA, batch), message(23, kA, batch)}));
}

TEST_P(InvitationTest, ListsWithoutWishesOrInviteesAndRefusals) {
    invite(kA, Value::list({invitee(9, kC)}), Value());
    ASSERT_EQ(invitations().size(), 1u);
    EXPECT_EQ(invitations()[0]["inviapply"], Value("[]"));

    // An empty list is not an error: it gets a batch id but adds no row.
    Value empty = invite(kA, Value::list());
    EXPECT_EQ(empty["result"], Value(0));
    EXPECT_EQ(empty["batchid"].as_text().size(), 36u);
    EXPECT_EQ(invitations().size(), 1u);

    // An inviter without a name is greeted as a welcome.
    Call call{node(), Road::Internal, "fun", "reg_inviuser",
              Value::of({{"vyid", kNoAccount}, {"invilist", Value::list({invitee(2, kBMail)})}})};
    // The inviter has no account and so no name to put into the mail. The address belongs to Otto,
    // so the link leads to login.html.
    EXPECT_EQ(funindex(call)["result"], Value(0));
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0][2].rfind("欢迎回到岚拓，请点击链接：" + kSite + "/login.html?scode=", 0), 0u);

    // Without an inviter the result is -1, and without an invitee list it is -2.
    EXPECT_EQ(internal("reg_inviuser", Value::of({{"invilist", Value::list()}}))["result"], Value(-1));
    EXPECT_EQ(as_user(kA, "reg_inviuser", Value::record())["result"], Value(-2));
    Value settings = Value::of({{"max_invitees", 2}});
    set_setting("register", settings);
    // Three invitees exceed the limit of 2 and the whole batch is refused. The count stays at the
    // two rows stored earlier in this test, so not even the first two invitees get in.
    Value many = invite(kA, Value::list({invitee(9, kB), invitee(9, kC), invitee(9, kManager)}));
    EXPECT_EQ(many["result"], Value(-3));
    EXPECT_EQ(many["status"], Value(false));
    EXPECT_EQ(invitations().size(), 2u);
}

TEST_P(InvitationTest, LinkCodesResolveToTheirPhoneOrAddress) {
    int64_t now = std::time(nullptr);
    ASSERT_TRUE(issue_sms_code(db(), "13900000001", "123456", 0, now).ok);
    ASSERT_TRUE(issue_sms_code(db(), "13900000002", "100000", 0, now).ok);
    ASSERT_TRUE(issue_mail_code(db(), "a@example.org", "12345678", now).ok);
    ASSERT_TRUE(issue_mail_code(db(), "b@example.org", "10000000", now).ok);
    // The code may come as a number or as text and is returned as a number. 100000 and 10000000
    // are the smallest codes of six and eight digits. A well-formed number that matches nothing
    // gives -2; 0, text that is no number and a missing code give -1.
    struct Case {
        Value scode;
        Value reply;
    } cases[] = {
        {123456, Value::of({{"result", 0}, {"status", true}, {"sphone", "13900000001"}, {"scode", 123456}})},
        {"12345678", Value::of({{"result", 0}, {"status", true}, {"smail", "a@example.org"}, {"scode", 12345678}})},
        {100000, Value::of({{"result", 0}, {"status", true}, {"sphone", "13900000002"}, {"scode", 100000}})},
        {10000000, Value::of({{"result", 0}, {"status", true}, {"smail", "b@example.org"}, {"scode", 10000000}})},
        {int64_t(1234567890), Value::of({{"result", -2}, {"status", false}})},
        {0, Value::of({{"result", -1}, {"status", false}})},
        {"12a", Value::of({{"result", -1}, {"status", false}})},
        {Value(), Value::of({{"result", -1}, {"status", false}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(json_write(c.scode));
        Value reply = as_user(kB, "reg_getmailorsphone", Value::of({{"scode", c.scode}}));
        // The cases compare the whole reply but do not list these two keys.
        reply.remove("cmd");
        reply.remove("op");
        EXPECT_EQ(reply, c.reply);
    }
}

TEST_P(InvitationTest, ASecondInvitationOfAPhoneReplacesTheCodeOfTheFirstLink) {
    // Reads the code from the last SMS sent, so it must be called right after the invitation in
    // question.
    auto link_code = [this] {
        std::string text = sms_.requests().back().key("smsg");
        std::smatch code;
        EXPECT_TRUE(std::regex_search(text, code, std::regex("scode=([0-9]{6})")));
        return std::stoll(code[1].str());
    };
    invite(kA, Value::list({invitee(1, kNewPhone)}));
    int64_t first = link_code();
    age_code_sends(120);  // past the one-a-minute limit of the phone
    invite(kC, Value::list({invitee(1, kNewPhone)}));
    int64_t second = link_code();
    // Codes are drawn anew and may by chance be equal. The first code would then still resolve, so
    // the check is made only when they differ.
    if (first != second) {
        EXPECT_EQ(internal("reg_getmailorsphone", Value::of({{"scode", first}}))["result"], Value(-2));
    }
    EXPECT_EQ(internal("reg_getmailorsphone", Value::of({{"scode", second}}))["sphone"], Value(kNewPhone));
    EXPECT_EQ(invitations().size(), 2u);
}

TEST_P(InvitationTest, InvitationSendsKeepTheCodeSendLimitsAndStillRecordTheInvitation) {
    // Runs the same steps for a phone and for a mail address. Each round makes three invitations,
    // and all are stored even when nothing is sent, which gives the 6 at the end.
    for (const Value& list : {Value::list({invitee(1, kNewPhone)}), Value::list({invitee(2, kNewMail)})}) {
        SCOPED_TRACE(json_write(list));
        ASSERT_EQ(invite(kA, list)["result"], Value(0));
        // Both counts are taken after the first send, as the base for what follows.
        size_t sms = sms_.requests().size();
        size_t mail = mails().size();
        // The second within a minute sends nothing and leaves the first link's code standing.
        ASSERT_EQ(invite(kC, list)["result"], Value(0));
        EXPECT_EQ(sms_.requests().size(), sms);
        EXPECT_EQ(mails().size(), mail);
        age_code_sends(120);
        ASSERT_EQ(invite(kC, list)["result"], Value(0));
        // Exactly one more send over both channels. In the mail round the base is 2 SMS and 1
        // mail, and the sum afterwards is 4.
        EXPECT_EQ(sms_.requests().size() + mails().size(), sms + mail + 1);
    }
    EXPECT_EQ(invitations().size(), 6u);
}

TEST_P(InvitationTest, AnAddressPastItsMissesFindsNoCodeUntilTheWindowPasses) {
    ASSERT_TRUE(issue_sms_code(db(), "13900000001", "123456", 0, std::time(nullptr)).ok);
    // The same correct lookup is repeated at each stage, so a change in its answer comes from the
    // misses counted in between and not from the code.
    Call lookup{node(), Road::Gateway, "fun", "reg_getmailorsphone", Value::of({{"scode", 123456}})};
    for (int miss = 1; miss < 20; ++miss)
        EXPECT_EQ(internal("reg_getmailorsphone", Value::of({{"scode", 654321}}))["result"], Value(-2));
    // Misses from the node itself count nothing; from a client they do.
    EXPECT_EQ(funindex(lookup)["result"], Value(0));
    // Twenty wrong codes, 654321 to 654340, fill the allowance of the client's address.
    for (int miss = 0; miss < 20; ++miss) {
        Call wrong{node(), Road::Gateway, "fun", "reg_getmailorsphone", Value::of({{"scode", 654321 + miss}})};
        EXPECT_EQ(funindex(wrong)["result"], Value(-2));
    }
    // The correct code now gets the same -2 as an unknown one. The same lookup from the node
    // itself is still answered.
    EXPECT_EQ(funindex(lookup)["result"], Value(-2));
    EXPECT_EQ(internal("reg_getmailorsphone", Value::of({{"scode", 123456}}))["result"], Value(0));

    // A window that began ten minutes ago is over.
    ASSERT_TRUE(db().exec("UPDATE attempts SET at = at - 600").ok);
    // Shifting the counted attempts by 600 seconds ends the window, and the code, which was never
    // used up, resolves again.
    EXPECT_EQ(funindex(lookup)["result"], Value(0));
}

TEST_P(InvitationTest, AScanCodeAddsTheScanningUserToItsBatch) {
    Value issued = as_user(kA, "reg_getsqrcode", Value::of({{"inviapply", wishes()}}));
    EXPECT_EQ(issued["status"], Value(true));
    EXPECT_EQ(issued["result"], Value(1));
    std::string code = std::to_string(issued["scode"].as_integer());
    // The scan code has ten digits and no leading zero, so it keeps its length when turned into a
    // number. It can exceed 32 bits.
    EXPECT_TRUE(std::regex_match(code, std::regex("[1-9][0-9]{9}")));
    EXPECT_EQ(issued["qrurl"], Value(kSite + "/login.html?scode=" + code));

    // The ivyid in the data names Otto, but the stored row further down has Max: for a signed-in
    // user the session decides who scanned.
    Value scanned = as_user(kC, "reg_setqrprocess", Value::of({{"scode", code}, {"ivyid", kB}}));
    EXPECT_EQ(scanned["result"], Value(0));
    ASSERT_EQ(scanned["slist"].size(), 1u);
    const Value& record = scanned["slist"][1];
    EXPECT_EQ(record["vyid"], Value(kA));
    EXPECT_EQ(record["vyname"], Value("Olga"));
    // The flat list of wishes comes back sorted by itype into friends, groups and organisations,
    // each in its original order.
    EXPECT_EQ(ids(record["invifriend"], "tovyid"), std::vector<int64_t>{kA});
    EXPECT_EQ(ids(record["invigroup"], "roomid"), (std::vector<int64_t>{kG, kH}));
    EXPECT_EQ(ids(record["inviorg"], "orgid"), std::vector<int64_t>{kO});
    for (const auto& [k, group] : record["invigroup"].as_record()) {
        EXPECT_EQ(group["itype"], Value(2));
        EXPECT_EQ(group["applyvyid"], Value(kA));
    }
    // The stored wish has only the room number; the name is added from the room table. The deptno
    // of the organisation wish is not passed on to the scanning user.
    EXPECT_EQ(record["invigroup"][2]["roomname"], Value("other"));
    EXPECT_FALSE(record["inviorg"][1].has("deptno"));
    std::vector<Value> stored = invitations();
    ASSERT_EQ(stored.size(), 1u);
    // A scan is stored as an invitation of its own type 8. It carries the scanning user's number
    // and name and the batch id that was made when the code was issued.
    EXPECT_EQ(numint(stored[0]["itype"]), 8);
    EXPECT_EQ(numint(stored[0]["ivyid"]), kC);
    EXPECT_EQ(stored[0]["inviname"], Value("Max"));
    EXPECT_EQ(stored[0]["batchid"], issued["batchid"]);

    // A scan does not use up the code: the second one adds another row, so the list now has two
    // entries.
    EXPECT_EQ(as_user(kC, "reg_setqrprocess", Value::of({{"scode", code}}))["slist"].size(), 2u);

    // Each case breaks one condition: no user, no code, an unknown code and a user without an
    // account. None of them may add a row, so the count stays at 2.
    struct Case {
        Value ivyid;
        Value scode;
        int64_t result;
    } refusals[] = {{0, code, -1}, {kC, 0, -2}, {kC, "1000000000", -3}, {kNoAccount, code, -4}};
    for (const Case& c : refusals) {
        SCOPED_TRACE(c.result);
        Value reply = internal("reg_setqrprocess", Value::of({{"ivyid", c.ivyid}, {"scode", c.scode}}));
        EXPECT_EQ(reply["result"], Value(c.result));
        EXPECT_EQ(reply["status"], Value(false));
    }
    EXPECT_EQ(invitations().size(), 2u);
}

TEST_P(InvitationTest, AScanCodeWhoseInsertFailsHandsOutNoCode) {
    EXPECT_EQ(internal("reg_getsqrcode", Value::record())["result"], Value(-1));
    // Dropping the table makes the insert fail. The reply must then carry neither code nor link,
    // since nobody could resolve them.
    ASSERT_TRUE(db().exec("DROP TABLE sqrcode").ok);
    Value reply = as_user(kA, "reg_getsqrcode", Value::record());
    EXPECT_EQ(reply["status"], Value(false));
    EXPECT_FALSE(reply["result"].as_text().empty());
    EXPECT_FALSE(reply.has("scode"));
    EXPECT_FALSE(reply.has("qrurl"));
}

TEST_P(InvitationTest, PendingInvitationsReadOnlyTheUsersOwnCredentials) {
    credential(kManager, 1, "13800003002");
    invite(kA, Value::list({invitee(1, kBPhone), invitee(9, kB)}));
    invite(kA, Value::list({invitee(1, "13800003002")}));
    // Clears the messages sent by the invitations themselves, so the ones counted below come from
    // reading the pending list.
    host().forget_sent();

    Value mine = as_user(kB, "reg_getprocess", Value::of({{"sphone", kBPhone}}));
    EXPECT_EQ(mine["result"], Value(0));
    // Both invitations are Otto's: one through his phone and one through his account number. Each
    // is also sent to him again as a message.
    EXPECT_EQ(mine["slist"].size(), 2u);
    EXPECT_EQ(messages_of_type(kOutsiderLink, 23).size(), 2u);

    host().forget_sent();
    Value other = as_user(kB, "reg_getprocess", Value::of({{"sphone", "13800003002"}}));
    // Mia's phone is not among Otto's credentials, so it is ignored. Only the invitation by
    // account number is left, and Mia gets no message.
    EXPECT_EQ(other["slist"].size(), 1u);
    EXPECT_TRUE(messages_on(kManagerLink).empty());
    EXPECT_EQ(as_user(kNoAccount, "reg_getprocess", Value::record())["slist"].size(), 0u);
}

TEST_P(InvitationTest, FollowingAnInvitationAppliesAndAgreesWhatTheInviterOwns) {
    // A real invitation has to be stored first, because following one agrees to wishes only when
    // the named inviter did invite this user.
    std::string batch = invite(kA, Value::list({invitee(9, kB)}))["batchid"].as_text();
    host().forget_sent();
    Value followed =
        as_user(kB, "reg_invireg", Value::of({{"applyvyid", kA}, {"applyname", "Olga"}, {"applist", wishes()}}));
    EXPECT_EQ(followed["result"], Value(0));

    // A friendship is two rows, one for each direction, and both exist at once without a further
    // step by A.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM userfriend WHERE (vyid = ? AND friendvyid = ?) OR "
                    "(vyid = ? AND friendvyid = ?)",
                    {kA, kB, kB, kA}),
              2);
    // Both sides get the same pair of messages, one from each partner.
    std::vector<Value> agreed{message(91, kB, kFriendAgreedText), message(91, kA, kFriendAgreedText)};
    EXPECT_EQ(messages_of_type(kOwnerLink, 91), agreed);
    EXPECT_EQ(messages_of_type(kOutsiderLink, 91), agreed);
    // A owns G, so Otto becomes a member directly. A does not own H, so that wish stays as a
    // roomapply row with status 0 and its owner Mia is told.
    EXPECT_TRUE(membership(kB, kG).is_present());
    EXPECT_TRUE(membership(kB, kH).is_absent());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomapply WHERE vyid = ? AND roomid = ? AND status = 0", {kB, kH}), 1);
    EXPECT_EQ(messages_of_type(kManagerLink, 111), std::vector<Value>{message(111, kB, "Olga 推荐我添加入。")});
    std::vector<Value> org = rows("SELECT * FROM orgapply");
    // The organisation belongs to Nina, so this wish also waits, as one application with status 0
    // that keeps the deptno of the wish.
    ASSERT_EQ(org.size(), 1u);
    EXPECT_EQ(numint(org[0]["vyid"]), kB);
    EXPECT_EQ(numint(org[0]["status"]), 0);
    EXPECT_EQ(org[0]["deptno"], Value("001"));
    EXPECT_EQ(numint(org[0]["answerunread"]), 1);
    EXPECT_EQ(messages_of_type(kOtherMemberLink, 121), std::vector<Value>{message(121, kB, "Olga 推荐我添加入。")});

    Value states = as_user(kB, "reg_getbatchapply", Value::of({{"batchid", batch}}));
    EXPECT_EQ(ids(states["slist"]["invifriend"], "status"), std::vector<int64_t>{2});
    EXPECT_EQ(ids(states["slist"]["invifriend"], "vyid"), std::vector<int64_t>{kA});
    // Status 2 means the aim is reached, 1 that an application is pending and 0 that there is
    // neither. For Otto this gives 2 for G and 1 for H.
    EXPECT_EQ(ids(states["slist"]["invigroup"], "status"), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(ids(states["slist"]["inviorg"], "status"), std::vector<int64_t>{1});
    // Max asks about the same batch and gets 2 and 0, so the states are those of the asking user
    // and not of the one invited.
    EXPECT_EQ(ids(as_user(kC, "reg_getbatchapply", Value::of({{"batchid", batch}}))["slist"]["invigroup"], "status"),
              (std::vector<int64_t>{2, 0}));
    EXPECT_EQ(as_user(kB, "reg_getbatchapply", Value::of({{"batchid", "none"}}))["result"], Value(-1));

    // Mia owns H but never invited B: the application stays pending.
    as_user(kB, "reg_invireg",
            Value::of({{"applyvyid", kManager},
                       {"applyname", "Mia"},
                       {"applist", Value::list({Value::of({{"itype", 2}, {"roomid", kH}})})}}));
    // Naming the owner in applyvyid is not enough to get in; without a stored invitation from her
    // the wish remains an application.
    EXPECT_TRUE(membership(kB, kH).is_absent());
    EXPECT_EQ(as_user(kB, "reg_invireg", Value::record())["result"], Value(-1));
}

TEST_P(InvitationTest, TheInviterListsEachBatchOnce) {
    invite(kA, Value::list({invitee(1, kNewPhone), invitee(2, kNewMail), invitee(9, kB)}));
    as_user(kC, "reg_setqrprocess", Value::of({{"scode", as_user(kA, "reg_getsqrcode", Value::record())["scode"]}}));
    Value listed = as_user(kA, "reg_getbatchlist", Value::record());
    // Four invitations are stored, three in one batch and one from the scan, but they are listed
    // as two batches.
    ASSERT_EQ(listed["batchlist"].size(), 2u);
    // The newest batch comes first, so the earlier one with three invitees is at place 2.
    const Value& batch = listed["batchlist"][2];
    // Each invitee appears as the item he was invited by: a phone, an address or, for Otto, the
    // account number 3004.
    EXPECT_EQ(batch["userlist"], Value(kNewPhone + "," + kNewMail + ",3004"));
    EXPECT_EQ(batch["invifriend"], Value("Olga"));
    EXPECT_EQ(batch["invigroup"], Value("team,other"));
    EXPECT_EQ(batch["inviorg"], Value("Acme"));
    EXPECT_EQ(listed["batchlist"][1]["userlist"], Value("3003"));

    ASSERT_TRUE(db().exec("DELETE FROM room WHERE roomid = ?", {kH}).ok);
    // A group that no longer exists drops out of the names, with no empty place or stray comma
    // left behind.
    EXPECT_EQ(as_user(kA, "reg_getbatchlist", Value::record())["batchlist"][2]["invigroup"], Value("team"));
    // Otto was invited but has invited nobody, so his own list is empty.
    EXPECT_EQ(as_user(kB, "reg_getbatchlist", Value::record())["batchlist"].size(), 0u);
}

TEST_P(InvitationTest, CheckUserTellsWhichItemsAreRegistered) {
    Value checked = as_user(kA, "reg_checkuser", Value::of({{"userlist", Value::list({kBPhone, kBMail, "nobody"})}}));
    // Each item gets an entry in the order asked. The type only says whether it is registered:
    // both of Otto's items give 1 although they are stored under certtype 1 and 2.
    EXPECT_EQ(checked["userlist"], Value::list({Value::of({{"src", kBPhone}, {"type", 1}, {"vyid", kB}}),
                                                Value::of({{"src", kBMail}, {"type", 1}, {"vyid", kB}}),
                                                Value::of({{"src", "nobody"}, {"type", 0}, {"vyid", 0}})}));
    Value empty = as_user(kA, "reg_checkuser", Value::of({{"userlist", Value::list()}}));
    EXPECT_EQ(empty["result"], Value(0));
    EXPECT_EQ(empty["userlist"].size(), 0u);
    // A missing list is refused with -1, while an empty one is answered with an empty result.
    EXPECT_EQ(as_user(kA, "reg_checkuser", Value::record())["result"], Value(-1));
}

INSTANTIATE_TEST_SUITE_P(Invitations, InvitationTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
