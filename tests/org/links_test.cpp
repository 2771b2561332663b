// Links between organisations through the "org" module on both databases: applications and
// answers with their messages, the links they write and remove, the parent tree, and the
// client refusals.
#include "org/links.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "messaging/application_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kOrgA = 800201;  // Olga's, Mia manages it
constexpr int64_t kOrgB = 800202;  // Nina's
constexpr int64_t kMissingOrg = 800299;

// Two organisations act as clients of each other. apply() writes an application, answer() with
// status 1 turns it into a link, and remove() takes away links and applications. The answering
// side needs the application's sid, which sid_of() reads from the table.
class OrgLinksTest : public ApplicationTest {
protected:
    void SetUp() override {
        ApplicationTest::SetUp();
        // The second number of each pair is the role: 0 for the creator, 1 for a manager, 2 for a
        // plain member.
        add_organisation(kOrgA, kOwner, {{kOwner, 0}, {kManager, 1}, {kMember, 2}});
        add_organisation(kOrgB, kOtherMember, {{kOtherMember, 0}});
    }
    Value org(int64_t vyid, const std::string& function, Value data) {
        return as_client("org", vyid, function, std::move(data));
    }
    // The caller acts for `from`. Type 1 asks to become a child of `to`, type 2 invites `to` to
    // become a child of `from`.
    Value apply(int64_t vyid, int64_t from, int64_t to, int64_t type) {
        return org(vyid, "org_setorgtoorgapply",
                   Value::of({{"orgid", from}, {"toorgid", to}, {"type", type}, {"msg", "together"}}));
    }
    // These three values are enough to find one application, because a second one with the same
    // three is refused with -5.
    std::string sid_of(int64_t from, int64_t to, int64_t type) {
        return db().first("SELECT sid FROM orgrelevanceapply WHERE applyorgid = ? AND answerorgid = ? AND type = ?",
                          {from, to, type})
            .row["sid"]
            .as_text();
    }
    Value answer(int64_t vyid, const std::string& sid, int64_t status) {
        return org(vyid, "org_setorgtoorganswer", Value::of({{"sid", sid}, {"status", status}, {"msg", "welcome"}}));
    }
    // The list is passed as a Value so that tests can send a real list, the same list as JSON
    // text, or something that is neither.
    Value remove(int64_t vyid, int64_t orgid, Value orglist) {
        return org(vyid, "org_delorgtoorgapply", Value::of({{"orgid", orgid}, {"orglist", std::move(orglist)}}));
    }
    // The links as "child<parent".
    std::vector<std::string> links() {
        std::vector<std::string> found;
        // Sorted by both columns, so a comparison does not depend on which link was written first.
        for (const Value& row : rows("SELECT orgid, parentorgid FROM orgrelevance ORDER BY orgid, parentorgid"))
            found.push_back(std::to_string(numint(row["orgid"])) + "<" + std::to_string(numint(row["parentorgid"])));
        return found;
    }
    // A snapshot of the stored state as text, with all columns of both link tables added to what
    // everything() gives. Equal text before and after a refused call shows that it changed
    // nothing.
    std::string link_rows() {
        std::string text = everything();
        for (const char* sql : {"SELECT * FROM orgrelevance ORDER BY id", "SELECT * FROM orgrelevanceapply ORDER BY id"})
            for (const Value& row : rows(sql)) text += json_write(row);
        return text;
    }
    // The status follows from the sign of the result: code(1) is true, code(-5) is false.
    static Value code(int64_t result) { return Value::of({{"result", result}, {"status", result > 0}}); }
    // The pair is fixed to A asking B. That holds for the answer's message too, which travels back
    // to A but keeps orgid A and toorgid B.
    static Value link_message(int64_t type, int64_t from, const std::string& text) {
        return Value::of({{"type", type}, {"from", from},
                          {"msg", Value::of({{"orgid", kOrgA}, {"toorgid", kOrgB}, {"msg", text}})}});
    }
    // Cuts the children down to number and tag. Seen from the organisation asked about, tag 1 is a
    // parent and tag 2 a child; the organisation itself has tag 0.
    std::vector<Value> tag_numbers(const Value& node) {
        std::vector<Value> found;
        for (const auto& [key, child] : node["children"].as_record())
            found.push_back(Value::of({{"orgid", child["orgid"]}, {"tag", child["tag"]}}));
        return found;
    }
};

TEST_P(OrgLinksTest, AJoinApplicationMakesTheApplicantAChild) {
    EXPECT_EQ(apply(kManager, kOrgA, kOrgB, 1), code(1));
    Value stored = db().first("SELECT * FROM orgrelevanceapply", {}).row;
    // The manager sent the application, but the row names the creators of both organisations, and
    // the message below comes from the creator as well.
    EXPECT_EQ(numint(stored["applyvyid"]), kOwner);
    EXPECT_EQ(numint(stored["answervyid"]), kOtherMember);
    EXPECT_EQ(numint(stored["status"]), 0);
    EXPECT_EQ(numint(stored["answerunread"]), 1);
    EXPECT_EQ(stored["sid"].as_text().size(), 36u);
    EXPECT_EQ(messages_on(kOtherMemberLink), (std::vector<Value>{link_message(131, kOwner, "together")}));

    // Drops the application's message, so the check after the answer sees the answer's message
    // alone.
    host().forget_sent();
    EXPECT_EQ(answer(kOtherMember, sid_of(kOrgA, kOrgB, 1), 1), code(1));
    // Type 1 puts the applicant below: A is the child, B the parent.
    EXPECT_EQ(links(), (std::vector<std::string>{"800201<800202"}));
    EXPECT_EQ(messages_on(kOwnerLink), (std::vector<Value>{link_message(132, kOtherMember, "welcome")}));
    Value answered = db().first("SELECT * FROM orgrelevanceapply", {}).row;
    EXPECT_EQ(numint(answered["status"]), 1);
    // The unread mark now stands on the applicant's side, as it stood on the answering side after
    // the application.
    EXPECT_EQ(numint(answered["applyunread"]), 1);
    EXPECT_EQ(answered["answermsg"], Value("welcome"));

    // Approved again: still one link.
    EXPECT_EQ(answer(kAdmin, sid_of(kOrgA, kOrgB, 1), 1), code(1));
    // The second approval came from kAdmin, who has no role in either organisation.
    EXPECT_EQ(links(), (std::vector<std::string>{"800201<800202"}));

    Value parent = org(kMember, "org_getorgparent", Value::of({{"orgid", kOrgA}}))["orglist"];
    // The node's id carries the name; the number is found in orgid.
    EXPECT_EQ(parent["id"], Value("Acme"));
    EXPECT_EQ(parent["tag"], Value(0));
    EXPECT_EQ(parent["img"], Value("/img/default/noorgpic.png"));
    EXPECT_EQ(tag_numbers(parent), (std::vector<Value>{Value::of({{"orgid", kOrgB}, {"tag", 1}})}));
    Value children = org(kMember, "org_getorgchild", Value::of({{"orgid", kOrgB}}));
    ASSERT_EQ(children["childlist"].size(), 1u);
    // The same link read from the other end: B lists A as its child.
    EXPECT_EQ(children["childlist"][1]["orgid"], Value(kOrgA));
}

TEST_P(OrgLinksTest, AnInvitationMakesTheOrganisationAskedAChild) {
    EXPECT_EQ(apply(kOwner, kOrgA, kOrgB, 2), code(1));
    host().forget_sent();
    // Status 3 sends message 133 and writes no link. It is not final, since the same application
    // is approved just below.
    EXPECT_EQ(answer(kOtherMember, sid_of(kOrgA, kOrgB, 2), 3), code(1));
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(messages_on(kOwnerLink), (std::vector<Value>{link_message(133, kOtherMember, "welcome")}));
    EXPECT_EQ(answer(kOtherMember, sid_of(kOrgA, kOrgB, 2), 1), code(1));
    // The reverse of a join: for type 2 the organisation asked becomes the child, so B stands
    // below A.
    EXPECT_EQ(links(), (std::vector<std::string>{"800202<800201"}));
    Value node = org(kMember, "org_getorgparent", Value::of({{"orgid", kOrgA}}))["orglist"];
    EXPECT_EQ(tag_numbers(node), (std::vector<Value>{Value::of({{"orgid", kOrgB}, {"tag", 2}})}));
}

TEST_P(OrgLinksTest, RefusedApplicationsAnswerTheirCodesWritingNothing) {
    // An application that was answered with 2 stays in the table, which is why the third case
    // below still gets -5.
    apply(kOwner, kOrgA, kOrgB, 1);
    answer(kOtherMember, sid_of(kOrgA, kOrgB, 1), 2);
    host().forget_sent();
    std::string before = link_rows();
    struct Case {
        const char* name;
        int64_t vyid, from, to, type;
        Value reply;
    };
    // The two role cases use type 2, for which no application exists yet, so -5 cannot be the
    // reply. kOtherMember fails although he created B, because the role has to be held in the
    // applying organisation. The missing applicant is sent by kAdmin, since nobody has a role
    // there.
    for (const Case& c : std::vector<Case>{
             {"type 0", kOwner, kOrgA, kOrgB, 0, code(-4)},
             {"itself", kOwner, kOrgA, kOrgA, 1, code(-6)},
             {"again after a refusal", kManager, kOrgA, kOrgB, 1, code(-5)},
             {"missing organisation asked", kOwner, kOrgA, kMissingOrg, 1, code(-2)},
             {"missing applicant", kAdmin, kMissingOrg, kOrgA, 1, code(-1)},
             {"a member", kMember, kOrgA, kOrgB, 2, permission_denied()},
             {"the other creator", kOtherMember, kOrgA, kOrgB, 2, permission_denied()},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(apply(c.vyid, c.from, c.to, c.type), c.reply);
        EXPECT_EQ(link_rows(), before);
        EXPECT_TRUE(host().sent_ws().empty());
    }
    // Comes after the loop because it writes a row, which would break the comparison with the
    // snapshot.
    EXPECT_EQ(apply(kOwner, kOrgA, kOrgB, 2), code(1));  // the other kind is another application
}

TEST_P(OrgLinksTest, RefusedAnswersAnswerTheirCodesWritingNothing) {
    apply(kOwner, kOrgA, kOrgB, 1);
    std::string sid = sid_of(kOrgA, kOrgB, 1);
    host().forget_sent();
    // Taken while the application is still open, so a refused answer that changed its status or
    // unread marks would show.
    std::string before = link_rows();
    struct Case {
        const char* name;
        int64_t vyid;
        std::string sid;
        int64_t status;
        Value reply;
    };
    // The right to answer lies with the organisation asked. The creator of A has the highest role
    // on his own side and is still refused, just like someone outside both.
    for (const Case& c : std::vector<Case>{
             {"no sid", kOtherMember, "", 1, code(-1)},
             {"status 0", kOtherMember, sid, 0, code(-2)},
             {"unknown sid", kOtherMember, "nope", 1, code(-3)},
             {"the applying creator", kOwner, sid, 1, permission_denied()},
             {"an outsider", kOutsider, sid, 1, permission_denied()},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer(c.vyid, c.sid, c.status), c.reply);
        EXPECT_EQ(link_rows(), before);
        EXPECT_TRUE(host().sent_ws().empty());
    }
}

TEST_P(OrgLinksTest, RemovingTakesTheChosenDirectionsAndEveryApplication) {
    // Each organisation applies to the other with type 1. Once both are approved, there is a link
    // in each direction between the same two.
    apply(kOwner, kOrgA, kOrgB, 1);
    apply(kOtherMember, kOrgB, kOrgA, 1);
    answer(kOtherMember, sid_of(kOrgA, kOrgB, 1), 1);
    answer(kOwner, sid_of(kOrgB, kOrgA, 1), 1);
    ASSERT_EQ(links(), (std::vector<std::string>{"800201<800202", "800202<800201"}));
    host().forget_sent();
    std::string before = link_rows();
    // Type 1 names the link in which the other organisation is the parent, here 800201<800202.
    Value entry1 = Value::list({Value::of({{"toorgid", kOrgB}, {"type", 1}})});
    EXPECT_EQ(remove(kMember, kOrgA, entry1), permission_denied());
    // An empty text and an empty record both count as no list and get -1; the snapshot below shows
    // they removed nothing.
    EXPECT_EQ(remove(kOwner, kOrgA, ""), code(-1));
    EXPECT_EQ(remove(kOwner, kOrgA, Value::record()), code(-1));
    EXPECT_EQ(link_rows(), before);

    EXPECT_EQ(remove(kManager, kOrgA, entry1), code(1));
    EXPECT_EQ(links(), (std::vector<std::string>{"800202<800201"}));
    // Both applications are gone, even the one from B whose link is still there.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgrelevanceapply"), 0);

    // Accepted again only because the removal deleted the earlier application; with that row left,
    // the reply would be -5 and no link would come back.
    apply(kOwner, kOrgA, kOrgB, 1);
    answer(kOtherMember, sid_of(kOrgA, kOrgB, 1), 1);
    host().forget_sent();
    // The list may also arrive as JSON text. Type 0 removes both directions at once.
    EXPECT_EQ(remove(kOwner, kOrgA, json_write(Value::list({Value::of({{"toorgid", kOrgB}, {"type", 0}})}))), code(1));
    EXPECT_TRUE(links().empty());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgrelevanceapply"), 0);
    // Unlike applying and answering, removing tells nobody.
    EXPECT_TRUE(host().sent_ws().empty());
}

TEST_P(OrgLinksTest, TheTreeShowsAMissingOrganisationAsRemoved) {
    Value alone = org(kMember, "org_getorgparent", Value::of({{"orgid", kOrgA}}));
    // Without links the children are an empty record, not an empty list.
    EXPECT_EQ(alone["orglist"]["children"], Value::record());
    EXPECT_EQ(org(kMember, "org_getorgparent", Value::record()), code(-1));
    EXPECT_EQ(org(kMember, "org_getorgchild", Value::record()), code(-1));
    // Written straight into the table, because applying for an organisation that does not exist is
    // refused.
    ASSERT_TRUE(db().exec("INSERT INTO orgrelevance (orgid, parentorgid, orderid) VALUES (?, ?, 0)",
                          {kMissingOrg, kOrgA})
                    .ok);
    Value node = org(kMember, "org_getorgparent", Value::of({{"orgid", kOrgA}}))["orglist"];
    EXPECT_EQ(node["children"][1]["orgname"], Value("已注销"));
    EXPECT_EQ(node["children"][1]["id"], Value("已注销"));
    // The removed organisation keeps its place in the tree as a child of A.
    EXPECT_EQ(node["children"][1]["tag"], Value(2));
}

TEST_P(OrgLinksTest, TheApplicationListGroupsTheCreatorsApplicationsByDay) {
    struct Row {
        const char* sid;
        int64_t from, fromvyid, to, tovyid;
        const char* applydate;
    };
    // Olga is the applicant in s1 and s3 and the one asked in s2. She has no part in s4, so it
    // must not count, and the total is 3. The rows go in with the oldest first, so the expected
    // order cannot come from the order of insertion.
    for (const Row& r : std::vector<Row>{{"s1", kOrgA, kOwner, kOrgB, kOtherMember, "2026-03-01 09:00:00"},
                                         {"s2", kOrgB, kOtherMember, kOrgA, kOwner, "2026-03-02 09:00:00"},
                                         {"s3", kOrgA, kOwner, kMissingOrg, 0, "2026-03-02 10:00:00"},
                                         {"s4", kOrgB, kOtherMember, kMissingOrg, 0, "2026-03-03 10:00:00"}})
        ASSERT_TRUE(db().exec("INSERT INTO orgrelevanceapply (sid, applyorgid, applyvyid, answerorgid, answervyid, "
                              "type, status, applydate) VALUES (?, ?, ?, ?, ?, 1, 0, ?)",
                              {r.sid, r.from, r.fromvyid, r.to, r.tovyid, r.applydate})
                        .ok);
    // No organisation is sent; the list is chosen by the caller alone.
    Value list = org(kOwner, "org_getorgtoorgapplylist", Value::record());
    EXPECT_EQ(list["total"], Value(3));
    ASSERT_EQ(list["slist"].size(), 2u);
    // The newest day comes first. Within it s3 from 10:00 stands before s2 from 09:00, so the
    // times run backwards too.
    EXPECT_EQ(list["slist"][1]["cdate"], Value("2026-03-02"));
    EXPECT_EQ(list["slist"][1]["count"], Value(2));
    EXPECT_EQ(list["slist"][1]["datelist"][1]["sid"], Value("s3"));
    EXPECT_EQ(list["slist"][1]["datelist"][1]["type"], Value(1));
    // The organisation asked in s3 does not exist, and its application is listed all the same,
    // with the name used for removed ones.
    EXPECT_EQ(list["slist"][1]["datelist"][1]["answerorgidinfo"]["orgname"], Value("已注销"));
    EXPECT_EQ(list["slist"][1]["datelist"][2]["sid"], Value("s2"));
    EXPECT_EQ(list["slist"][2]["cdate"], Value("2026-03-01"));
    EXPECT_EQ(list["slist"][2]["datelist"][1]["applyorgidinfo"]["orgname"], Value("Acme"));
}

TEST_P(OrgLinksTest, ParallelIdenticalApplicationsWriteOneAndSendOneMessage) {
    // Counted from ten threads at once, hence atomic.
    std::atomic<int> written = 0;
    std::atomic<int> duplicates = 0;
    std::vector<std::thread> applicants;
    for (int i = 0; i < 10; ++i)
        applicants.emplace_back([&] {
            Value reply = apply(kOwner, kOrgA, kOrgB, 1);
            if (reply == code(1)) ++written;
            if (reply == code(-5)) ++duplicates;
        });
    for (std::thread& t : applicants) t.join();
    EXPECT_EQ(written, 1);
    // One success and nine duplicates make ten, so a call that ended with some other reply would
    // leave a count short.
    EXPECT_EQ(duplicates, 9);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgrelevanceapply"), 1);
    EXPECT_EQ(messages_on(kOtherMemberLink).size(), 1u);
}

TEST_P(OrgLinksTest, ParallelApprovalsWriteOneLink) {
    apply(kOwner, kOrgA, kOrgB, 1);
    std::string sid = sid_of(kOrgA, kOrgB, 1);
    std::vector<std::thread> answerers;
    // Both calls must report success, whichever comes first; the loser finds the link already
    // there and adds no second one. The threads share sid, so they are joined before it goes out
    // of scope.
    for (int i = 0; i < 2; ++i) answerers.emplace_back([&] { EXPECT_EQ(answer(kOtherMember, sid, 1), code(1)); });
    for (std::thread& t : answerers) t.join();
    EXPECT_EQ(links(), (std::vector<std::string>{"800201<800202"}));
}

INSTANTIATE_TEST_SUITE_P(OrgLinks, OrgLinksTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
