// Community reports on a running node, on each test database: one application per user and
// item, fault reports with their comment threads, and the user and department look-ups.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/party_node.h"

namespace vy::test {
namespace {

// Checks the partyReport functions of a running node by comparing its replies with what its tables
// hold. Requests travel through the fixture's report and report_error under a chosen user's
// number, while departments, the long answer chain and most read-backs go straight through db().
// The tests share state only through the accounts that SetUp writes, and they expect tables
// without earlier faults or departments. Replies key their rows from 1, so index 1 is the first
// row of a list.
constexpr int64_t kUser = 5003841;
constexpr int64_t kOther = 5003842;
// The organisation whose departments are served while the node has no report_orgid setting;
// kSetOrg takes its place once that setting names it.
constexpr int64_t kDefaultOrg = 800197;
constexpr int64_t kSetOrg = 900381;
constexpr const char* kAlreadyApplied = "已经申请";

class CommunityReportsGateway : public PartyNode {
protected:
    // An override replaces the base set-up, so the base has to be called by hand, and first, since
    // the accounts are written through db(). A failed insert ends only its own add_account call,
    // so the loop still goes on to the next user.
    void SetUp() override {
        PartyNode::SetUp();
        for (int64_t vyid : {kUser, kOther, kPartyAdmin}) add_account(db(), vyid);
    }
    Value report(int64_t vyid, const std::string& function, Value fields) {
        return module_call("partyReport", vyid, function, std::move(fields));
    }
    // Used for input that gets the error reply, such as a text where a number belongs. A refusal
    // with fields of its own, such as a second application, is read through report instead.
    bool report_error(int64_t vyid, const std::string& function, Value fields) {
        return module_error("partyReport", vyid, function, std::move(fields));
    }
    // Posts an answer as kOther and returns its id. With type 1, reply_to is the comment itself;
    // with type 2 it is an earlier answer under the same comment, so chaining the returned ids
    // builds a thread of any depth.
    int64_t answer(int64_t comment, int64_t type, int64_t reply_to, const std::string& text) {
        EXPECT_EQ(report(kOther, "fault_reply",
                         Value::of({{"comment_id", comment},
                                    {"reply_type", type},
                                    {"reply_id", reply_to},
                                    {"content", text},
                                    {"to_uid", kUser},
                                    {"from_uid", kUser}})),
                  Value::of({{"result", true}}));
        // The reply carries no id, so the highest one in the table is taken. That is the new row
        // only while answers are posted one at a time and ids grow.
        return numint(db().first("SELECT MAX(id) AS n FROM party_comment_reply").row["n"]);
    }
    // An empty parentno puts the department at the top level. The name is built from the number,
    // so "001" becomes "dept 001".
    void add_department(int64_t orgid, const std::string& deptno, const std::string& parentno) {
        ASSERT_TRUE(db().exec("INSERT INTO orgdept (orgid, deptno, parentno, deptname) VALUES (?, ?, ?, ?)",
                              {orgid, deptno, parentno, "dept " + deptno})
                        .ok);
    }
    // Keeps the order of the reply, so comparing the result with a list checks the sorting as well
    // as the members.
    std::vector<std::string> departments(int64_t vyid, Value fields) {
        std::vector<std::string> numbers;
        const Value reply = report(vyid, "getDepartment", std::move(fields));  // kept alive for the loop
        for (const auto& [at, row] : reply["arclist"].as_record()) numbers.push_back(row["deptno"].as_text());
        return numbers;
    }
};

TEST_P(CommunityReportsGateway, EachUserAppliesToAnItemOnce) {
    Value first =
        report(kUser, "createReport", Value::of({{"id", 1}, {"content", "I can help"}, {"remark", "evenings"}}));
    EXPECT_EQ(first["status"], Value(true)) << json_write(first);
    EXPECT_EQ(first["result"], Value(1));
    // The whole refusal, compared field by field here and by the racing threads below.
    Value again = Value::of({{"result", 0}, {"status", false}, {"msg", kAlreadyApplied}});
    // Leaving out the content changes nothing: the user and the item alone decide whether an
    // application is a repeat. Changing either one, as the next two requests do, makes it a new
    // application.
    EXPECT_EQ(report(kUser, "createReport", Value::of({{"id", 1}})), again);
    EXPECT_EQ(report(kUser, "createReport", Value::of({{"id", 2}}))["status"], Value(true));
    EXPECT_EQ(report(kOther, "createReport", Value::of({{"id", 1}}))["status"], Value(true));
    EXPECT_TRUE(report_error(kUser, "createReport", Value::of({{"id", "first"}})));

    // Eight threads apply for the same item at once. The counters are atomic because the threads
    // raise them concurrently, and one accepted plus seven refused accounts for all eight, so a
    // reply of any other kind would make a count fall short.
    std::atomic<int> accepted{0}, refused{0};
    std::vector<std::thread> racers;
    for (int i = 0; i < 8; ++i)
        racers.emplace_back([&] {
            Value reply = report(kUser, "createReport", Value::of({{"id", 3}}));
            if (reply["status"] == Value(true)) ++accepted;
            if (reply == again) ++refused;
        });
    // The threads use the counters and the expected refusal by reference, so they must end before
    // the totals are read and before those locals go.
    for (std::thread& racer : racers) racer.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(refused.load(), 7);
    // The replies alone could hide a duplicate row, so the table is counted too.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM party_report_log WHERE vyid = ? AND report_id = 3", {kUser}), 1);
    // The request named no user, so the stored number has to come from the token.
    EXPECT_EQ(numint(db().first("SELECT vyid FROM party_report_log WHERE content = 'I can help'").row["vyid"]), kUser);
}

TEST_P(CommunityReportsGateway, ListsPageFromOneAndLookUpsAnswerForTheTokensUser) {
    Value first_page = report(kUser, "list", Value::of({{"page", 1}, {"pagesize", 2}}));
    EXPECT_EQ(first_page["totaltmp"], Value(3));
    EXPECT_EQ(first_page["arclist"].size(), 2u);
    // Page 0 reads as page 1.
    EXPECT_EQ(report(kUser, "list", Value::of({{"page", 0}, {"pagesize", 2}})), first_page);
    // With three items and two to a page, page 2 holds just the third item, and it sits at key 1
    // because numbering restarts on each page.
    EXPECT_EQ(report(kUser, "list", Value::of({{"page", 2}, {"pagesize", 2}}))["arclist"][1]["id"], Value(3));
    // A negative page, or a size of zero or less, gives an empty list rather than the error reply.
    for (Value fields : {Value::of({{"page", -1}, {"pagesize", 2}}), Value::of({{"page", 1}, {"pagesize", -2}}),
                         Value::of({{"page", 1}, {"pagesize", 0}})})
        EXPECT_EQ(report(kUser, "list", fields)["arclist"], Value::record()) << json_write(fields);

    ASSERT_EQ(report(kUser, "fault",
                     Value::of({{"title", "Broken lamp"},
                                {"contacts_people", "Li"},
                                {"mobile", "139"},
                                {"address", "Gate 2"},
                                {"fault_img", "/file/a.png"}})),
              Value::of({{"result", 1}, {"status", true}}));
    Value faults = report(kOther, "fault_list", Value::of({{"page", 0}, {"pagesize", 10}}));
    EXPECT_EQ(faults["totaltmp"], Value(1));
    int64_t fault = numint(faults["arclist"][1]["id"]);
    Value detail = report(kOther, "fault_detail", Value::of({{"fault_id", fault}}));
    // The request sends this field as contacts_people, but the detail returns it as
    // contact_people.
    EXPECT_EQ(detail["result"]["contact_people"], Value("Li"));
    EXPECT_EQ(detail["result"]["vyid"], Value(kUser));
    // Only one fault exists, so the next id is free. An unknown fault still answers status true,
    // just without a result.
    EXPECT_EQ(report(kOther, "fault_detail", Value::of({{"fault_id", fault + 1}})), Value::of({{"status", true}}));

    std::string own = "user " + std::to_string(kUser);
    std::string other = "user " + std::to_string(kOther);
    // An ordinary user who asks for somebody else gets their own record; the same request from
    // kPartyAdmin returns the user it names.
    EXPECT_EQ(report(kUser, "getUser", Value::of({{"user_id", kOther}}))["arclist"]["svyname"], Value(own));
    EXPECT_EQ(report(kPartyAdmin, "getUser", Value::of({{"user_id", kOther}}))["arclist"]["svyname"], Value(other));
    // For an unknown user the entire reply is empty, without even an arclist.
    EXPECT_EQ(report(kPartyAdmin, "getUser", Value::of({{"user_id", 42}})), Value::record());
    Value found = report(kUser, "serarchUser", Value::of({{"user_id", kOther}, {"id", 2}}))["arclist"];
    EXPECT_EQ(found["svyname"], Value(own));
    EXPECT_EQ(found["id"], Value(2));
    EXPECT_TRUE(report_error(kUser, "serarchUser", Value::of({{"id", 99}})));
    // The same unknown user that getUser answers with an empty record gets the error reply here.
    EXPECT_TRUE(report_error(kPartyAdmin, "serarchUser", Value::of({{"user_id", 42}, {"id", 1}})));
}

TEST_P(CommunityReportsGateway, CommentsNestTheirAnswersAndOverlongChainsAnswerTheErrorReply) {
    int64_t fault = 7;
    for (const char* text : {"first", "second"})
        ASSERT_EQ(report(kUser, "fault_comment", Value::of({{"topic_id", fault}, {"content", text}})),
                  Value::of({{"result", true}}));
    // fault_comment answers only with a result, so the ids are looked up by content, which works
    // because each text is used once.
    int64_t first = numint(db().first("SELECT id FROM party_comment WHERE content = 'first'").row["id"]);
    int64_t second = numint(db().first("SELECT id FROM party_comment WHERE content = 'second'").row["id"]);
    // Three answers hang below one another under the first comment and a single one under the
    // second, so an answer filed under the wrong comment would show.
    int64_t top = answer(first, 1, first, "to the first");
    int64_t deeper = answer(first, 2, top, "to the answer");
    answer(first, 2, deeper, "further down");
    answer(second, 1, second, "to the second");

    Value tree = report(kOther, "fault_comment_list", Value::of({{"fault_id", fault}}))["arclist"];
    ASSERT_EQ(tree.size(), 2u) << json_write(tree);
    EXPECT_EQ(tree[1]["from_uid"], Value(kUser));
    // The nesting key changes with depth: a comment holds reply_commmon, a direct answer holds
    // reply, and everything deeper holds children.
    const Value& common = tree[1]["reply_commmon"];
    ASSERT_EQ(common.size(), 1u) << json_write(tree);
    EXPECT_EQ(common[1]["content"], Value("to the first"));
    EXPECT_EQ(common[1]["reply"][1]["content"], Value("to the answer"));
    EXPECT_EQ(common[1]["reply"][1]["children"][1]["content"], Value("further down"));
    // The last answer of a thread still carries its key, with an empty record as the value.
    EXPECT_EQ(common[1]["reply"][1]["children"][1]["children"], Value::record());
    ASSERT_EQ(tree[2]["reply_commmon"].size(), 1u);
    EXPECT_EQ(tree[2]["reply_commmon"][1]["content"], Value("to the second"));
    EXPECT_EQ(tree[2]["reply_commmon"][1]["reply"], Value::record());

    // A chain of 10,000 answers, written straight into the table.
    int64_t chain_fault = 8;
    ASSERT_EQ(report(kUser, "fault_comment", Value::of({{"topic_id", chain_fault}, {"content", "chain"}}))["result"],
              Value(true));
    int64_t chain_comment = numint(db().first("SELECT id FROM party_comment WHERE content = 'chain'").row["id"]);
    int64_t below = answer(chain_comment, 1, chain_comment, "chain top");
    std::vector<Statement> chain;
    // Link i gets id below + i and answers below + i - 1, so link 1 hangs on the top answer and
    // link 10000 on link 9999. The ids are set by hand because each row has to name the one before
    // it.
    for (int64_t i = 1; i <= 10000; ++i)
        chain.push_back(
            {"INSERT INTO party_comment_reply (id, comment_id, reply_type, reply_id, content, to_uid,"
             " from_uid, create_time) VALUES (?, ?, 2, ?, 'link', 0, 0, '')",
             {below + i, chain_comment, below + i - 1}});
    ASSERT_TRUE(db().transaction(chain).committed);
    EXPECT_TRUE(report_error(kOther, "fault_comment_list", Value::of({{"fault_id", chain_fault}})));
    // The chain was put under a topic of its own, so this one must still list both its comments
    // after the error.
    EXPECT_EQ(report(kOther, "fault_comment_list", Value::of({{"fault_id", fault}}))["arclist"].size(), 2u)
        << "the node answers on";
    EXPECT_TRUE(report_error(kOther, "fault_comment_list", Value::of({{"fault_id", "x"}})));
}

TEST_P(CommunityReportsGateway, DepartmentsAreTheConfiguredOrganisations) {
    // Both organisations get the same three numbers, so only the extra "003" of kSetOrg and the
    // orgid of a row tell whose departments were returned.
    for (int64_t orgid : {kDefaultOrg, kSetOrg}) {
        add_department(orgid, "001", "");
        add_department(orgid, "002", "");
        add_department(orgid, "001001", "001");
    }
    add_department(kSetOrg, "003", "");
    // The last case names kSetOrg in the request and still expects no "003": the organisation
    // comes from the node's settings, not from the caller.
    struct Case {
        const char* name;
        Value fields;
        std::vector<std::string> numbers;
    } cases[] = {
        {"the top level", Value::record(), {"001", "002"}},
        {"a department's own", Value::of({{"deptno", "001"}}), {"001001"}},
        {"a missing department", Value::of({{"deptno", "009"}}), {}},
        {"another organisation named", Value::of({{"orgid", kSetOrg}}), {"001", "002"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(departments(kUser, c.fields), c.numbers);
    }
    Value row = report(kUser, "getDepartment", Value::record())["arclist"][1];
    EXPECT_EQ(row["orgid"], Value(kDefaultOrg));
    EXPECT_EQ(row["deptname"], Value("dept 001"));

    // Starts the node with the other organisation configured. The rows written earlier are still
    // expected, and "003" now appears.
    start_node("report_orgid = " + std::to_string(kSetOrg) + "\n");
    EXPECT_EQ(departments(kUser, Value::record()), (std::vector<std::string>{"001", "002", "003"}));
}

INSTANTIATE_TEST_SUITE_P(CommunityReportsGateway, CommunityReportsGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
