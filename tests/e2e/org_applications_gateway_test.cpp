// Join applications, the back-office review and links between organisations on a running
// node, on each test database: users log in through the gateway and call the "org" module;
// the rows in the node's database (messages included) and the link frames are what is checked.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kCreator = 5000401;    // creates organisation A
constexpr int64_t kApplicant = 5000402;
constexpr int64_t kOtherCreator = 5000403;  // creates organisation B
constexpr int64_t kAdmin = 5000404;
constexpr int64_t kOrgA = 800401;
constexpr int64_t kOrgB = 800402;
// No test inserts this id into orgreg, so it stands for an organisation that is not registered.
// One test does use it as the child end of a link.
constexpr int64_t kMissingOrg = 800499;

// Only kAdmin is listed under admins. That is why the same sys_org_ calls succeed for kAdmin and
// are expected to return kRefused for kCreator, although kCreator owns organisations.
std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"org-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\nadmins = [" +
           std::to_string(kAdmin) + "]\n\n" + toml_database_section(db);
}

// Here status follows from the result: code(1) has status true, while code(-3) has status false.
Value code(int64_t result) { return Value::of({{"result", result}, {"status", result > 0}}); }
// Status is passed separately because these replies do not follow the rule in code(): an answered
// application is expected as result 0 with status true.
Value pair(int64_t result, bool status, int64_t vyid, int64_t orgid) {
    return Value::of({{"result", result}, {"status", status}, {"vyid", vyid}, {"orgid", orgid}});
}
const Value kRefused = Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}});

// Each test gets its own database and its own node; the string parameter is the label that chooses
// the database.
class OrgJoinLinkGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        // The node has to be up before any row is added, because it makes the schema while
        // starting and its constructor returns only once the ports are printed. The logins come
        // last, since they need both the running gateway and the accounts.
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kCreator, kApplicant, kOtherCreator, kAdmin}) add_account(*db_, vyid);
        add_organisation(kOrgA, "Alpha", kCreator);
        add_organisation(kOrgB, "Beta", kOtherCreator);
        for (int64_t vyid : {kCreator, kApplicant, kOtherCreator, kAdmin}) login(vyid);
    }
    void TearDown() override {
        // Resetting the node waits for its process to exit, so it is no longer working on the
        // database when the test's own connection closes.
        node_.reset();
        db_.reset();
    }

    void add_organisation(int64_t orgid, const std::string& name, int64_t creator) {
        ASSERT_TRUE(db_->exec("INSERT INTO orgreg (orgid, orgname, createvyid) VALUES (?, ?, ?)", {orgid, name, creator})
                        .ok);
        // The creator also needs a membership row. It has usertype 0, whereas an approved
        // applicant is later expected to have usertype 2.
        ASSERT_TRUE(db_->exec("INSERT INTO orguser (orgid, vyid, usertype) VALUES (?, ?, 0)", {orgid, creator}).ok);
    }
    const std::string& login(int64_t vyid) {
        // operator[] creates an empty entry on first use, which marks the user as not logged in
        // yet; later calls return the stored token.
        std::string& bearer = bearers_[vyid];
        if (bearer.empty()) bearer = login_reply(node_->web_port(), vyid)["token"].as_text();
        return bearer;
    }
    // A function of the "org" module as `vyid`: the record it returned.
    Value org(int64_t vyid, const std::string& function, Value fields) {
        fields.set("modulename", "org");
        fields.set("functionname", function);
        // at() throws for a user who has not logged in. It also never changes the map, unlike
        // operator[], which matters because the parallel test calls this from several threads at
        // once.
        Value reply = post_route(node_->web_port(), fields, bearers_.at(vyid));
        // The reply is named after the function: "org_setuserapply" is answered by
        // "org_setuserapplyresult". EXPECT is used because ASSERT cannot be used in a function
        // that returns a value.
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    // The notices stored, as "type from>to", oldest first.
    std::vector<std::string> notices() {
        // One string holds type, sender and receiver, as in "121 5000402>5000401", so comparing
        // the whole vector also checks the order and that no extra notice was stored.
        std::vector<std::string> found;
        for (const Value& row : db_->rowsa("SELECT type, sendvyid, tovyid FROM message WHERE type >= 100 ORDER BY id"))
            found.push_back(std::to_string(numint(row["type"])) + " " + std::to_string(numint(row["sendvyid"])) + ">" +
                            std::to_string(numint(row["tovyid"])));
        return found;
    }
    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        // The query must name its result column n.
        return numint(db_->first(sql, params).row["n"]);
    }
    // Joins the rows of the tables these calls can touch into one text, to be compared before and
    // after a call that must change nothing. The fixed ordering makes equal contents give equal
    // text. Messages contribute only their ids, so an added message shows up but an edited one
    // does not.
    std::string snapshot() {
        std::string text;
        for (const char* sql : {"SELECT * FROM orgapply ORDER BY id", "SELECT * FROM orguser ORDER BY orgid, vyid",
                                "SELECT * FROM orgdeptuser ORDER BY orgid, vyid", "SELECT * FROM orgreg ORDER BY orgid",
                                "SELECT * FROM orgrelevance ORDER BY id", "SELECT * FROM orgrelevanceapply ORDER BY id",
                                "SELECT id FROM message ORDER BY id"})
            for (const Value& row : db_->rowsa(sql)) text += json_write(row);
        return text;
    }
    // The type is seen from the applying organisation: 1 asks to become a child of `to`, 2 asks to
    // become its parent.
    Value apply_link(int64_t vyid, int64_t from, int64_t to, int64_t type) {
        return org(vyid, "org_setorgtoorgapply",
                   Value::of({{"orgid", from}, {"toorgid", to}, {"type", type}, {"msg", "together"}}));
    }
    // The node makes the sid and the test reads it from the table. Type is part of the lookup
    // because the same two organisations can have one application in each direction.
    std::string sid_of(int64_t from, int64_t to, int64_t type) {
        return db_->first("SELECT sid FROM orgrelevanceapply WHERE applyorgid = ? AND answerorgid = ? AND type = ?",
                          {from, to, type})
            .row["sid"]
            .as_text();
    }
    // Status 1 accepts the application and 2 refuses it.
    Value answer_link(int64_t vyid, const std::string& sid, int64_t status) {
        return org(vyid, "org_setorgtoorganswer", Value::of({{"sid", sid}, {"status", status}, {"msg", "ok"}}));
    }
    // Returns the organisations linked to orgid: tag 1 selects its parents and tag 2 its children.
    // The call is made as kApplicant, who manages neither organisation, so reading the links needs
    // no manager role.
    std::vector<int64_t> tree(int64_t orgid, int64_t tag) {
        std::vector<int64_t> found;
        Value node = org(kApplicant, "org_getorgparent", Value::of({{"orgid", orgid}}))["orglist"];
        for (const auto& [key, child] : node["children"].as_record())
            if (child["tag"] == Value(tag)) found.push_back(numint(child["orgid"]));
        return found;
    }

    // Declared first so that it is destroyed last, after the node and the connection that use it.
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
};

TEST_P(OrgJoinLinkGateway, ApplicantsApplyAndTheCreatorAnswers) {
    Value join = Value::of({{"orgid", kOrgA}, {"deptno", "001"}, {"msg", "let me in"}});
    Value missing = join;
    missing.set("orgid", kMissingOrg);
    EXPECT_EQ(org(kApplicant, "org_setuserapply", missing), pair(-1, false, kApplicant, kMissingOrg));
    EXPECT_TRUE(notices().empty());
    // A repeated application is not merged with the first: both calls succeed, leaving two pending
    // rows and two notices to the creator.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(org(kApplicant, "org_setuserapply", join), pair(1, true, kApplicant, kOrgA));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgapply WHERE vyid = ? AND orgid = ? AND status = 0",
                    {kApplicant, kOrgA}),
              2);
    std::string applied = "121 " + std::to_string(kApplicant) + ">" + std::to_string(kCreator);
    EXPECT_EQ(notices(), (std::vector<std::string>{applied, applied}));

    // Nobody but a manager answers, and only an application that exists.
    std::string before = snapshot();
    Value approve = Value::of({{"vyid", kApplicant}, {"orgid", kOrgA}, {"deptno", "001"}, {"status", 1}});
    EXPECT_EQ(org(kOtherCreator, "org_setorganswer", approve), kRefused);
    // Only the department differs from the real application, which is enough for the answer to
    // find nothing and return -2.
    Value elsewhere = approve;
    elsewhere.set("deptno", "002");
    EXPECT_EQ(org(kCreator, "org_setorganswer", elsewhere), pair(-2, false, kApplicant, kOrgA));
    EXPECT_EQ(snapshot(), before);

    // One approval covers both pending applications, yet it must give a single membership and a
    // single department row.
    EXPECT_EQ(org(kCreator, "org_setorganswer", approve), pair(0, true, kApplicant, kOrgA));
    EXPECT_EQ(numint(db_->first("SELECT usertype FROM orguser WHERE orgid = ? AND vyid = ?", {kOrgA, kApplicant})
                         .row["usertype"]),
              2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgdeptuser WHERE orgid = ? AND vyid = ? AND deptno = '001'",
                    {kOrgA, kApplicant}),
              1);
    std::string creator = std::to_string(kCreator);
    // The approval adds two notices of type 122, first to the creator who answered and then to the
    // applicant. The two earlier 121 notices stay in front because the list is ordered by id.
    std::vector<std::string> expected{applied, applied, "122 " + creator + ">" + creator,
                                      "122 " + creator + ">" + std::to_string(kApplicant)};
    EXPECT_EQ(notices(), expected);

    // Answering with status 0 after the approval is accepted too: both applications end with
    // status 0 again, and the applicant is sent notice 123.
    Value pending = approve;
    pending.set("status", 0);
    EXPECT_EQ(org(kCreator, "org_setorganswer", pending), pair(0, true, kApplicant, kOrgA));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgapply WHERE vyid = ? AND status = 0", {kApplicant}), 2);
    EXPECT_EQ(notices().back(), "123 " + creator + ">" + std::to_string(kApplicant));

    // Moves the oldest application to another day so that the list has two date groups. The inner
    // SELECT is wrapped in a derived table because MySQL and MariaDB reject an UPDATE whose
    // subquery reads the updated table directly.
    ASSERT_TRUE(db_->exec("UPDATE orgapply SET createdate = ? WHERE id = (SELECT m FROM (SELECT MIN(id) AS m FROM "
                          "orgapply) AS firstrow)",
                          {"2026-01-02 03:04:05"})
                    .ok);
    Value listed = org(kCreator, "org_getorgapplylist", Value::record());
    EXPECT_EQ(listed["total"], Value(2));
    ASSERT_EQ(listed["slist"].size(), 2u);
    // Groups are indexed from 1 with the newest day first, so the application moved to January is
    // in group 2.
    EXPECT_EQ(listed["slist"][1]["cdate"], Value(local_time_as("%Y-%m-%d", std::time(nullptr))));
    EXPECT_EQ(listed["slist"][2]["cdate"], Value("2026-01-02"));
    EXPECT_EQ(listed["slist"][2]["datelist"][1]["orginfo"]["orgname"], Value("Alpha"));
}

TEST_P(OrgJoinLinkGateway, TheBackOfficeListsAndReviewsOrganisations) {
    // Adds ids 800403 to 800414. Those with i = 4, 8 and 12 get status 5 and the other nine get
    // status 1.
    for (int64_t i = 1; i <= 12; ++i)
        ASSERT_TRUE(db_->exec("INSERT INTO orgreg (orgid, orgname, createvyid, examinestatus) VALUES (?, ?, ?, ?)",
                              {kOrgB + i, "org " + std::to_string(i), kCreator, i % 4 == 0 ? 5 : 1})
                        .ok);
    // Status 0 applies no filter, so the count is 12 + 2 from SetUp = 14, although the page holds
    // only 10. Ids run downwards: row 1 is 800402 + 12 = 800414 and row 10 is 800405.
    Value page = org(kAdmin, "sys_org_getorglist", Value::of({{"status", 0}, {"page", 1}, {"pagesize", 10}}));
    EXPECT_EQ(page["orgcount"], Value(14));
    ASSERT_EQ(page["orglist"].size(), 10u);
    for (int64_t i = 1; i <= 10; ++i) EXPECT_EQ(page["orglist"][i]["orgid"], Value(kOrgB + 13 - i));
    // Status 5 leaves 800406, 800410 and 800414, with the highest id first.
    Value approved = org(kAdmin, "sys_org_getorglist", Value::of({{"status", 5}, {"page", 1}, {"pagesize", 10}}));
    EXPECT_EQ(approved["orgcount"], Value(3));
    ASSERT_EQ(approved["orglist"].size(), 3u);
    EXPECT_EQ(approved["orglist"][1]["orgid"], Value(kOrgB + 12));

    std::string before = snapshot();
    Value verdict = Value::of({{"orgid", kOrgA}, {"status", 5}, {"instructions", "fine"}});
    // Having created the organisation does not give the right to review it.
    EXPECT_EQ(org(kCreator, "sys_org_examine", verdict), kRefused);
    EXPECT_EQ(org(kCreator, "sys_org_getorglist", Value::of({{"page", 1}, {"pagesize", 10}})), kRefused);
    // The organisation is missing in both calls, yet status 0 gives -3 and status 5 gives -4, so
    // an unusable status is reported ahead of the missing organisation.
    EXPECT_EQ(org(kAdmin, "sys_org_examine", Value::of({{"orgid", kMissingOrg}, {"status", 0}})), code(-3));
    EXPECT_EQ(org(kAdmin, "sys_org_examine", Value::of({{"orgid", kMissingOrg}, {"status", 5}})), code(-4));
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(org(kAdmin, "sys_org_examine", verdict), code(1));
    Value row = db_->first("SELECT examinestatus, examinevyid FROM orgreg WHERE orgid = ?", {kOrgA}).row;
    EXPECT_EQ(numint(row["examinestatus"]), 5);
    EXPECT_EQ(numint(row["examinevyid"]), kAdmin);
}

TEST_P(OrgJoinLinkGateway, OrganisationsLinkAsParentsAndChildren) {
    std::string before = snapshot();
    // Three refusals that must write nothing: a user who does not manage the applying
    // organisation, a type that is neither 1 nor 2, and an organisation linking to itself.
    EXPECT_EQ(apply_link(kApplicant, kOrgA, kOrgB, 1), kRefused);
    EXPECT_EQ(apply_link(kCreator, kOrgA, kOrgB, 0), code(-4));
    EXPECT_EQ(apply_link(kCreator, kOrgA, kOrgA, 1), code(-6));
    EXPECT_EQ(snapshot(), before);

    EXPECT_EQ(apply_link(kCreator, kOrgA, kOrgB, 1), code(1));
    EXPECT_EQ(apply_link(kCreator, kOrgA, kOrgB, 1), code(-5));
    // The notice carries its details as JSON text, which is parsed so that the fields are compared
    // and not their formatting.
    Value application = db_->first("SELECT message FROM message WHERE type = 131", {}).row;
    EXPECT_EQ(read_json(application["message"].as_text()),
              Value::of({{"orgid", kOrgA}, {"toorgid", kOrgB}, {"msg", "together"}}));
    before = snapshot();
    // The creator of the applying organisation cannot accept its own application; only the other
    // side can.
    EXPECT_EQ(answer_link(kCreator, sid_of(kOrgA, kOrgB, 1), 1), kRefused);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(answer_link(kOtherCreator, sid_of(kOrgA, kOrgB, 1), 1), code(1));
    EXPECT_EQ(tree(kOrgA, 1), std::vector<int64_t>{kOrgB});  // A is B's child

    // The opposite direction is an application of its own, so the existing type 1 link does not
    // block it.
    EXPECT_EQ(apply_link(kCreator, kOrgA, kOrgB, 2), code(1));
    EXPECT_EQ(answer_link(kOtherCreator, sid_of(kOrgA, kOrgB, 2), 2), code(1));
    EXPECT_EQ(apply_link(kCreator, kOrgA, kOrgB, 2), code(-5));  // also after a refusal
    // A refusal is not final for the side that gave it: a new application is turned away with -5,
    // but the refused one can still be accepted through the same sid.
    EXPECT_EQ(answer_link(kOtherCreator, sid_of(kOrgA, kOrgB, 2), 1), code(1));
    EXPECT_EQ(tree(kOrgA, 2), std::vector<int64_t>{kOrgB});  // B is A's child
    std::string a = std::to_string(kCreator), b = std::to_string(kOtherCreator);
    // Each application that was written gives a 131, each acceptance a 132 and the refusal a 133.
    // The calls that returned -5 leave no notice, so five remain.
    EXPECT_EQ(notices(), (std::vector<std::string>{"131 " + a + ">" + b, "132 " + b + ">" + a, "131 " + a + ">" + b,
                                                   "133 " + b + ">" + a, "132 " + b + ">" + a}));

    before = snapshot();
    // Type 1 removes only the link in which A is the child. The link in which B is A's child must
    // survive, while no application rows may be left.
    Value one_way = Value::of({{"orgid", kOrgA}, {"orglist", Value::list({Value::of({{"toorgid", kOrgB}, {"type", 1}})})}});
    EXPECT_EQ(org(kOtherCreator, "org_delorgtoorgapply", one_way), kRefused);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(org(kCreator, "org_delorgtoorgapply", one_way), code(1));
    EXPECT_TRUE(tree(kOrgA, 1).empty());
    EXPECT_EQ(tree(kOrgA, 2), std::vector<int64_t>{kOrgB});
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgrelevanceapply"), 0);

    // Written straight to the table: the first row restores A as B's child, and the second gives A
    // a child that has no orgreg row. The child list must still include that second child, under a
    // fixed replacement name.
    ASSERT_TRUE(db_->exec("INSERT INTO orgrelevance (orgid, parentorgid, orderid) VALUES (?, ?, 0)", {kOrgA, kOrgB}).ok);
    ASSERT_TRUE(db_->exec("INSERT INTO orgrelevance (orgid, parentorgid, orderid) VALUES (?, ?, 0)", {kMissingOrg, kOrgA})
                    .ok);
    Value children = org(kApplicant, "org_getorgchild", Value::of({{"orgid", kOrgA}}))["childlist"];
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[2]["orgname"], Value("已注销"));
    // Type 0 removes the links with B in both directions. A's other child remains, because only B
    // is named in the list.
    Value both = Value::of({{"orgid", kOrgA}, {"orglist", Value::list({Value::of({{"toorgid", kOrgB}, {"type", 0}})})}});
    EXPECT_EQ(org(kCreator, "org_delorgtoorgapply", both), code(1));
    EXPECT_TRUE(tree(kOrgA, 1).empty());
    EXPECT_EQ(tree(kOrgA, 2), std::vector<int64_t>{kMissingOrg});
}

TEST_P(OrgJoinLinkGateway, ParallelRequestsWriteOneApplicationOneLinkAndOneMembership) {
    // Ten clients send the same application at once. The counters are atomic because all the
    // threads share them, and 1 + 9 = 10 shows that each reply was either the success or the
    // duplicate code.
    std::atomic<int> written = 0, duplicates = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < 10; ++i)
        clients.emplace_back([&] {
            Value reply = apply_link(kCreator, kOrgA, kOrgB, 1);
            if (reply == code(1)) ++written;
            if (reply == code(-5)) ++duplicates;
        });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(written, 1);
    EXPECT_EQ(duplicates, 9);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgrelevanceapply"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 131"), 1);

    // Read once before the threads start, so that both clients answer the very same application.
    std::string sid = sid_of(kOrgA, kOrgB, 1);
    org(kApplicant, "org_setuserapply", Value::of({{"orgid", kOrgA}, {"deptno", "001"}}));
    clients.clear();
    // Both clients send both answers, and each must be told it succeeded, so a repeated answer is
    // not an error. The counts below then show that the second one added no further link,
    // membership or department row.
    for (int i = 0; i < 2; ++i)
        clients.emplace_back([&] {
            EXPECT_EQ(answer_link(kOtherCreator, sid, 1), code(1));
            EXPECT_EQ(org(kCreator, "org_setorganswer",
                          Value::of({{"vyid", kApplicant}, {"orgid", kOrgA}, {"deptno", "001"}, {"status", 1}})),
                      pair(0, true, kApplicant, kOrgA));
        });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgrelevance"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orguser WHERE orgid = ? AND vyid = ?", {kOrgA, kApplicant}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM orgdeptuser WHERE orgid = ? AND vyid = ?", {kOrgA, kApplicant}), 1);
}

// Runs every test above once for each database label.
INSTANTIATE_TEST_SUITE_P(OrgJoinLinkGateway, OrgJoinLinkGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
