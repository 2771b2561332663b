// Applications to join organisations and the back office's review, through the "org" module
// on both databases: what is stored, which messages go to whom, and the client refusals.
#include "org/applications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "messaging/application_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Drives the path of an application to join an organisation, from applying through the answer to
// membership, and then the administrators' review of organisations. The helpers send each request
// as a given user, and the tests compare the reply, the stored rows and the messages that reached
// each link. Refusals are checked by taking a text snapshot of the tables before the call and
// comparing it afterwards. The review tests build on the same fixture and add enough organisations
// to fill more than one page.
constexpr int64_t kOrg = 800101;
constexpr int64_t kApplicant = kOutsider;  // Otto
constexpr int64_t kApplicantLink = kOutsiderLink;

class OrgApplicationsTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        // Olga creates the organisation, Mia manages it, Max is a member.
        add_organisation(kOrg, kOwner, {{kOwner, 0}, {kManager, 1}, {kMember, 2}});
    }
    Value org(int64_t vyid, const std::string& function, Value data) {
        return as_client("org", vyid, function, std::move(data));
    }
    Value apply(int64_t vyid, int64_t orgid = kOrg, const std::string& deptno = "001") {
        return org(vyid, "org_setuserapply",
                   Value::of({{"orgid", orgid}, {"deptno", deptno}, {"msg", "let me in"}, {"desname", "d"},
                              {"applyfrom", "qr"}}));
    }
    // The answerer is the calling client, while the applicant travels in the data as "vyid". The
    // department must match the one applied for, so a test that applies elsewhere has to pass it
    // here too.
    Value answer(int64_t answerer, int64_t applicant, int64_t status, const std::string& deptno = "001") {
        return org(answerer, "org_setorganswer",
                   Value::of({{"vyid", applicant}, {"orgid", kOrg}, {"deptno", deptno}, {"status", status},
                              {"msg", "fine"}}));
    }
    // Builds the reply shared by applying and answering. It always names kOrg, so a test that uses
    // another organisation has to write its reply out in full.
    static Value pair(int64_t result, bool status, int64_t vyid) {
        return Value::of({{"result", result}, {"status", status}, {"vyid", vyid}, {"orgid", kOrg}});
    }
    std::vector<Value> applications() { return rows("SELECT * FROM orgapply ORDER BY id"); }
    int64_t memberships(int64_t vyid) {
        return count("SELECT COUNT(*) AS n FROM orguser WHERE orgid = ? AND vyid = ?", {kOrg, vyid});
    }
    int64_t department_links(int64_t vyid, const std::string& deptno) {
        return count("SELECT COUNT(*) AS n FROM orgdeptuser WHERE orgid = ? AND vyid = ? AND deptno = ?",
                     {kOrg, vyid, deptno});
    }
    // Joins the fixture's own snapshot with the four organisation tables into one text. The fixed
    // sort orders matter: without them two equal states could give different texts and fail the
    // comparison.
    std::string org_rows() {
        std::string text = everything();
        for (const char* sql : {"SELECT * FROM orgapply ORDER BY id", "SELECT * FROM orguser ORDER BY orgid, vyid",
                                "SELECT * FROM orgdeptuser ORDER BY orgid, vyid, deptno",
                                "SELECT * FROM orgreg ORDER BY orgid"})
            for (const Value& row : rows(sql)) text += json_write(row);
        return text;
    }
};

TEST_P(OrgApplicationsTest, ApplyingTwiceStoresTwoApplicationsAndSendsTheCreatorTwoMessages) {
    // The second application is not merged with the first or refused, and both calls give the same
    // reply.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(apply(kApplicant), pair(1, true, kApplicant));
    std::vector<Value> stored = applications();
    ASSERT_EQ(stored.size(), 2u);
    for (const Value& row : stored) {
        EXPECT_EQ(numint(row["vyid"]), kApplicant);
        EXPECT_EQ(row["deptno"], Value("001"));
        // A new application waits with status 0 and is marked unread for the side that has to
        // answer it.
        EXPECT_EQ(numint(row["status"]), 0);
        EXPECT_EQ(numint(row["answerunread"]), 1);
        EXPECT_EQ(row["applymsg"], Value("let me in"));
    }
    Value application = message(121, kApplicant, "let me in");
    // The creator gets one message of type 121 for each application. The manager may answer as
    // well but is not told.
    EXPECT_EQ(messages_on(kOwnerLink), (std::vector<Value>{application, application}));
    EXPECT_TRUE(messages_on(kManagerLink).empty());

    // Forgetting the earlier messages makes the empty check below speak for the next call alone.
    host().forget_sent();
    std::string before = org_rows();
    // No organisation 800102 exists in this fixture, so the call gives -1 and must neither store a
    // row nor send a message.
    EXPECT_EQ(apply(kApplicant, kOrg + 1), Value::of({{"result", -1}, {"status", false}, {"vyid", kApplicant},
                                                      {"orgid", kOrg + 1}}));
    EXPECT_EQ(org_rows(), before);
    EXPECT_TRUE(host().sent_ws().empty());
}

TEST_P(OrgApplicationsTest, AnApprovalMakesTheApplicantAMemberOfTheAppliedDepartment) {
    apply(kApplicant);
    host().forget_sent();
    EXPECT_EQ(answer(kOwner, kApplicant, 1), pair(0, true, kApplicant));
    Value member = db().first("SELECT * FROM orguser WHERE orgid = ? AND vyid = ?", {kOrg, kApplicant}).row;
    // An approved applicant joins with usertype 2, the same role SetUp gives the ordinary member.
    EXPECT_EQ(numint(member["usertype"]), 2);
    EXPECT_EQ(member["vyname"], Value("Otto"));
    EXPECT_EQ(member["userid"], Value("13800003004"));
    EXPECT_EQ(department_links(kApplicant, "001"), 1);
    Value stored = applications().front();
    EXPECT_EQ(numint(stored["status"]), 1);
    // The unread mark is now on the applicant's side, as the answer is news to him.
    EXPECT_EQ(numint(stored["applyunread"]), 1);
    EXPECT_EQ(stored["answermsg"], Value("fine"));
    // The answer text "fine" is stored in answermsg, but the message itself goes out with an empty
    // text.
    Value approved = Value::of({{"type", 122}, {"from", kOwner}, {"msg", ""}});
    EXPECT_EQ(messages_on(kOwnerLink), (std::vector<Value>{approved, approved}));  // the sender's copy, then to itself
    EXPECT_EQ(messages_on(kApplicantLink), (std::vector<Value>{approved}));

    // Answered again, the member stays one member with one link.
    EXPECT_EQ(answer(kManager, kApplicant, 1), pair(0, true, kApplicant));
    EXPECT_EQ(memberships(kApplicant), 1);
    EXPECT_EQ(department_links(kApplicant, "001"), 1);
}

TEST_P(OrgApplicationsTest, AnyOtherVerdictIsStoredAndSendsTheRefusal) {
    apply(kApplicant);
    // The verdict 0 is also the status of an unanswered application. Given as an answer it
    // overwrites the 2 from the first round and still sends a refusal, so anything other than 1
    // tried here counts as a no.
    for (int64_t verdict : {2, 0}) {
        host().forget_sent();
        EXPECT_EQ(answer(kManager, kApplicant, verdict), pair(0, true, kApplicant));
        EXPECT_EQ(numint(applications().front()["status"]), verdict);
        // The manager answered, yet the message comes from the creator. The sender shown to the
        // applicant does not depend on who gave the answer.
        EXPECT_EQ(messages_on(kApplicantLink), (std::vector<Value>{Value::of({{"type", 123}, {"from", kOwner},
                                                                                {"msg", ""}})}));
    }
    EXPECT_EQ(memberships(kApplicant), 0);
}

TEST_P(OrgApplicationsTest, ClientsAnswerOnlyAsManagersAndOnlyApplicationsThatExist) {
    apply(kApplicant, kOrg, "001");
    host().forget_sent();
    std::string before = org_rows();
    struct Case {
        const char* name;
        int64_t answerer;
        int64_t applicant;
        std::string deptno;
        Value reply;
    };
    // Callers without the right to answer get the permission reply. Those with it get -2 when no
    // application fits both person and department, and -1 when the applicant is 0. The valid
    // application to "001" stays in place throughout, so "another department" fails on the
    // department alone.
    for (const Case& c : std::vector<Case>{
             {"a member", kMember, kApplicant, "001", permission_denied()},
             {"an outsider", kOtherMember, kApplicant, "001", permission_denied()},
             {"no application", kOwner, kOtherMember, "001", pair(-2, false, kOtherMember)},
             {"another department", kOwner, kApplicant, "002", pair(-2, false, kApplicant)},
             {"nobody", kOwner, 0, "001", pair(-1, false, 0)},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.answerer, c.applicant, 1, c.deptno), c.reply);
        // The snapshot was taken before the loop, so a row written by any earlier case would also
        // show up here.
        EXPECT_EQ(org_rows(), before);
        EXPECT_TRUE(host().sent_ws().empty());
    }
    // The administrator is not among the members SetUp adds and may still answer. The success also
    // shows that the refused calls left the application open.
    EXPECT_EQ(answer(kAdmin, kApplicant, 1), pair(0, true, kApplicant));
    EXPECT_EQ(memberships(kApplicant), 1);
}

// Invitation follow-up answers on the node's own road, application or not.
TEST_P(OrgApplicationsTest, TheNodesOwnApprovalAddsAMemberWithoutAnApplication) {
    // From a client the same request would end in -2, since no application is stored. The node's
    // call skips that condition but still adds the member, links the department and notifies the
    // applicant in the creator's name.
    Value reply = as_node("org", "org_setorganswer",
                          Value::of({{"vyid", kApplicant}, {"orgid", kOrg}, {"deptno", "002"}, {"status", 1}}));
    EXPECT_EQ(reply, pair(0, true, kApplicant));
    EXPECT_EQ(memberships(kApplicant), 1);
    EXPECT_EQ(department_links(kApplicant, "002"), 1);
    EXPECT_EQ(messages_on(kApplicantLink), (std::vector<Value>{Value::of({{"type", 122}, {"from", kOwner},
                                                                            {"msg", ""}})}));
}

TEST_P(OrgApplicationsTest, ParallelApprovalsAddOneMembershipAndOneLink) {
    apply(kApplicant);
    // Both threads add to this counter, so it has to be atomic. The replies are counted in the
    // threads and judged after the join.
    std::atomic<int> answered = 0;
    std::vector<std::thread> answerers;
    for (int64_t answerer : {kOwner, kManager})
        answerers.emplace_back([&, answerer] {
            if (answer(answerer, kApplicant, 1) == pair(0, true, kApplicant)) ++answered;
        });
    for (std::thread& t : answerers) t.join();
    // Both approvals must report success, and still one membership and one link may exist. Looking
    // for the row and then inserting it, with nothing to guard the gap, could store two.
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(memberships(kApplicant), 1);
    EXPECT_EQ(department_links(kApplicant, "001"), 1);
}

TEST_P(OrgApplicationsTest, TheApplicationListGroupsByDayNewestFirst) {
    ASSERT_TRUE(db().exec("INSERT INTO orgreg (orgid, orgname, createvyid) VALUES (?, 'Other', ?)",
                          {kOrg + 1, kOtherMember})
                    .ok);
    struct Row {
        int64_t vyid, orgid;
        const char* createdate;
    };
    // The rows go in oldest first, so a list that merely kept the insertion order would fail. Two
    // of them share 2026-03-02 to test the order within a day.
    for (const Row& r : std::vector<Row>{{kApplicant, kOrg, "2026-03-01 09:00:00"},
                                         {kMember, kOrg, "2026-03-02 08:00:00"},
                                         {kApplicant, kOrg, "2026-03-02 10:00:00"},
                                         {kApplicant, kOrg + 1, "2026-03-03 10:00:00"},
                                         {kOwner, kOrg + 1, "2026-03-04 10:00:00"}})
        ASSERT_TRUE(db().exec("INSERT INTO orgapply (vyid, orgid, deptno, status, createdate, applymsg) "
                              "VALUES (?, ?, '', 0, ?, 'hi')",
                              {r.vyid, r.orgid, r.createdate})
                        .ok);
    // Turns the reply into one line per day, such as "2026-03-02: 3004/800101 3003/800101", with
    // the applicant before the slash and the organisation after it. Along the way it checks that
    // each day's count matches its entries.
    auto days_of = [&](int64_t viewer) {
        Value list = org(viewer, "org_getorgapplylist", Value::record());
        std::vector<std::string> days;
        int64_t listed = 0;
        for (const auto& [key, day] : list["slist"].as_record()) {
            std::string text = day["cdate"].as_text() + ":";
            for (const auto& [position, entry] : day["datelist"].as_record())
                text += " " + std::to_string(numint(entry["vyid"])) + "/" + std::to_string(numint(entry["orgid"]));
            EXPECT_EQ(day["count"], Value(int64_t(day["datelist"].size())));
            listed += numint(day["count"]);
            days.push_back(text);
        }
        // The total counts applications and not days: the creator's list has 4 applications on 3
        // days.
        EXPECT_EQ(list["total"], Value(listed));
        return days;
    };
    // The creator and the manager see the organisation's applications and their own.
    std::vector<std::string> managed{"2026-03-04: 3001/800102", "2026-03-02: 3004/800101 3003/800101",
                                     "2026-03-01: 3004/800101"};
    EXPECT_EQ(days_of(kOwner), managed);
    EXPECT_EQ(days_of(kApplicant), (std::vector<std::string>{"2026-03-03: 3004/800102", "2026-03-02: 3004/800101",
                                                             "2026-03-01: 3004/800101"}));
    Value first = org(kOwner, "org_getorgapplylist", Value::record())["slist"][1]["datelist"][1];
    EXPECT_EQ(first["orginfo"]["orgname"], Value("Other"));
    EXPECT_EQ(first["vyidinfo"]["svyname"], Value("Olga"));
    EXPECT_EQ(first["status"], Value(0));
}

// Adds eleven organisations to the one from the base fixture, twelve in all. That fills one page
// of ten and leaves two for the next.
class OrgReviewTest : public OrgApplicationsTest {
protected:
    void SetUp() override {
        OrgApplicationsTest::SetUp();
        // 800102 .. 800112, every third approved; Mia reviewed the first.
        for (int64_t i = 1; i <= 11; ++i)
            ASSERT_TRUE(db().exec("INSERT INTO orgreg (orgid, orgname, createvyid, examinestatus, examinevyid, "
                                  "managepass, userpass) VALUES (?, ?, ?, ?, ?, 'h1', 'h2')",
                                  {kOrg + i, "org " + std::to_string(i), kMember, i % 3 == 0 ? 5 : 1,
                                   i == 1 ? kManager : 0})
                            .ok);
    }
    Value list(int64_t vyid, Value fields) { return org(vyid, "sys_org_getorglist", std::move(fields)); }
    // Keeps the order of the reply, so comparing the result checks the sorting as well as the
    // selection.
    static std::vector<int64_t> numbers(const Value& reply) {
        std::vector<int64_t> found;
        for (const auto& [key, entry] : reply["orglist"].as_record()) found.push_back(numint(entry["orgid"]));
        return found;
    }
};

TEST_P(OrgReviewTest, TheOrganisationListPagesFromOneHighestNumberFirst) {
    Value first = list(kAdmin, Value::of({{"status", 0}, {"page", 1}, {"pagesize", 10}}));
    EXPECT_EQ(numbers(first), (std::vector<int64_t>{800112, 800111, 800110, 800109, 800108, 800107, 800106, 800105,
                                                    800104, 800103}));
    // The count covers all matches, not the ten on this page. Status 0 filters nothing, since the
    // approved organisations are included.
    EXPECT_EQ(first["orgcount"], Value(12));
    EXPECT_EQ(first["orglist"][1]["createname"], Value("Max"));
    // Organisation 800112 has the reviewer 0, so the name is left out entirely and not sent as an
    // empty text.
    EXPECT_FALSE(first["orglist"][1].has("examinename"));
    // Page 0 reads as page 1, and a missing status reads as 0.
    EXPECT_EQ(numbers(list(kAdmin, Value::of({{"page", 0}, {"pagesize", 10}}))), numbers(first));

    Value second = list(kAdmin, Value::of({{"page", 2}, {"pagesize", 10}}));
    EXPECT_EQ(numbers(second), (std::vector<int64_t>{800102, 800101}));
    EXPECT_EQ(second["orglist"][1]["examinename"], Value("Mia"));

    Value approved = list(kAdmin, Value::of({{"status", 5}, {"page", 1}, {"pagesize", 10}}));
    EXPECT_EQ(numbers(approved), (std::vector<int64_t>{800110, 800107, 800104}));
    EXPECT_EQ(approved["orgcount"], Value(3));
    // A page size of 0 gives an empty list, but leaving out the page number is an error that
    // throws.
    EXPECT_TRUE(numbers(list(kAdmin, Value::of({{"page", 1}, {"pagesize", 0}}))).empty());
    EXPECT_THROW(list(kAdmin, Value::of({{"pagesize", 10}})), std::runtime_error);
    EXPECT_EQ(list(kOwner, Value::of({{"page", 1}, {"pagesize", 10}})), permission_denied());
}

TEST_P(OrgReviewTest, TheVerdictChecksInOrderAndOnlyAdministratorsGiveIt) {
    auto examine = [&](int64_t reviewer, int64_t orgid, int64_t status) {
        return org(reviewer, "sys_org_examine",
                   Value::of({{"orgid", orgid}, {"status", status}, {"instructions", "ok"}}));
    };
    auto code = [](int64_t result) { return Value::of({{"result", result}, {"status", false}}); };
    std::string before = org_rows();
    EXPECT_EQ(examine(kOwner, kOrg, 5), permission_denied());
    EXPECT_EQ(examine(kAdmin, 0, 5), code(-1));
    // Organisation 999 does not exist, yet the answer is -3 for the status 0. The status is thus
    // checked before the organisation is looked up, and a valid status then gives -4.
    EXPECT_EQ(examine(kAdmin, 999, 0), code(-3));
    EXPECT_EQ(examine(kAdmin, 999, 5), code(-4));
    EXPECT_EQ(org_rows(), before);
    // The reviewer 0 is passed in the data of a call made as the node, and this gives -2.
    EXPECT_EQ(as_node("org", "sys_org_examine", Value::of({{"orgid", kOrg}, {"vyid", 0}, {"status", 5}})), code(-2));

    // Success is 1 here, while a successful answer to an application returns 0.
    EXPECT_EQ(examine(kAdmin, kOrg, 5), Value::of({{"result", 1}, {"status", true}}));
    Value row = db().first("SELECT * FROM orgreg WHERE orgid = ?", {kOrg}).row;
    EXPECT_EQ(numint(row["examinestatus"]), 5);
    EXPECT_EQ(numint(row["examinevyid"]), kAdmin);
    EXPECT_EQ(row["examineinstructions"], Value("ok"));
    // A time such as "2026-03-01 09:00:00" has 19 characters, so the length shows that both date
    // and time were stored.
    EXPECT_EQ(row["examinetime"].as_text().size(), 19u);
}

TEST_P(OrgReviewTest, TheCreatorsListLeavesThePasswordsOut) {
    Value reply = org(kMember, "org_getorgforback", Value::record());
    // Max belongs to 800101 as well, but Olga created it, so 11 organisations are his and not 12.
    EXPECT_EQ(reply["total"], Value(11));
    ASSERT_EQ(reply["data"].size(), 11u);
    for (const auto& [key, entry] : reply["data"].as_record()) {
        EXPECT_FALSE(entry.has("managepass"));
        EXPECT_FALSE(entry.has("userpass"));
        EXPECT_EQ(entry["createvyid"], Value(kMember));
    }
    EXPECT_EQ(org(kApplicant, "org_getorgforback", Value::record())["total"], Value(0));
}

INSTANTIATE_TEST_SUITE_P(OrgApplications, OrgApplicationsTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);
// Tests of a derived fixture form a suite of their own and need their own instantiation. The one
// above does not run them.
INSTANTIATE_TEST_SUITE_P(OrgReview, OrgReviewTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
