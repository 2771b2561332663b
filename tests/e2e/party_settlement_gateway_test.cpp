// Ratings and points settlement of party-building tasks on a running node, on each test
// database: the publisher pays each signed-up participant once, the ledger's refusals leave
// them unpaid for a later settlement, and nobody else rates, settles or marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/party_node.h"

namespace vy::test {
namespace {

// Drives the rating and settlement calls of the partyBuilding module through a running node and
// checks what they leave behind. Each test recharges the publisher first, because publishing a
// task is refused when places times reward exceeds the points balance, then creates a task with
// signed-up participants, settles or rates, and compares the outcome. Outcomes are read from both
// sides: balances through the gateway, payment rows and flags straight from the database. The
// participant constants ascend, so the id lists read back in vyid order can be compared directly
// with lists written in that order.
constexpr int64_t kPublisher = 5003831;
constexpr int64_t kStranger = 5003832;
constexpr int64_t kAnn = 5003833;
constexpr int64_t kBen = 5003834;
constexpr int64_t kCid = 5003835;
constexpr int64_t kLate = 5003836;  // never signs up
constexpr const char* kSettled = "积分结算完成";

// Builds the user_list argument, one record with a user_id per entry. Order and repeats are kept,
// so a test can name the same participant twice.
Value users(std::initializer_list<int64_t> ids) {
    Value list = Value::record();
    for (int64_t id : ids) list.push(Value::of({{"user_id", id}}));
    return list;
}

class PartySettlementGateway : public PartyNode {
protected:
    // The base class goes first: db() dereferences a pointer that only its start_node fills.
    void SetUp() override {
        PartyNode::SetUp();
        for (int64_t vyid : {kPublisher, kStranger, kAnn, kBen, kCid, kLate}) add_account(db(), vyid);
    }
    // Goes through module_call, which expects the module's own reply, so an error reply fails the
    // test here. Calls that should end in an error reply use module_error instead.
    Value party(int64_t vyid, const std::string& function, Value fields) {
        return module_call("partyBuilding", vyid, function, std::move(fields));
    }
    // A task of `reward` points a place, with these participants signed up.
    int64_t task_with(int64_t reward, std::initializer_list<int64_t> participants) {
        // An empty participant list still gives a task with one place. The template argument is
        // spelled out because size() is unsigned and would not match the other operand.
        int64_t places = std::max<int64_t>(participants.size(), 1);
        // The all-zero closing time stands for no deadline, so sign-ups stay open.
        Value fields = Value::of({{"stitle", "Plant trees"},
                                  {"itype", 1},
                                  {"pnumber", places},
                                  {"integral", reward},
                                  {"closetime", "0000-00-00 00:00:00"}});
        Value created = party(kPublisher, "party_create", fields);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and does not compile in
        // a function that returns one.
        EXPECT_EQ(created["status"], Value(true)) << json_write(created);
        int64_t task = numint(created["id"]);
        // Each participant signs up under their own token. The status has to be the text "1"; the
        // number 1 is refused as an invalid parameter.
        for (int64_t vyid : participants)
            EXPECT_EQ(party(vyid, "party_myCreateReserve", Value::of({{"party_id", task}, {"status", "1"}}))["status"],
                      Value(true));
        return task;
    }
    // Hands back the function's record without judging its status, so the same helper serves full,
    // partial and refused settlements.
    Value settle(int64_t task, Value listed, int64_t caller = kPublisher) {
        return party(caller, "party_integral_settlement", Value::of({{"party_id", task}, {"user_list", listed}}));
    }
    // The participants with a settlement row, and those whose sign-up is marked settled.
    std::vector<int64_t> paid(int64_t task) {
        // Reads the payment rows without DISTINCT, so a participant paid twice appears twice and
        // breaks the comparison. The integral_type filter matters because ratings are stored in
        // the same table.
        std::vector<int64_t> ids;
        for (const Value& row : db().rowsa("SELECT vyid FROM party_integral WHERE party_id = ? AND integral_type = 1"
                                           " ORDER BY vyid",
                                           {task}))
            ids.push_back(numint(row["vyid"]));
        return ids;
    }
    std::vector<int64_t> marked(int64_t task) {
        // Looks at the sign-up rows, not the payment rows. Comparing both lists shows that a
        // payment and its mark are written together or not at all.
        std::vector<int64_t> ids;
        for (const Value& row : db().rowsa("SELECT vyid FROM party_reserve WHERE party_id = ? AND settlement_status = 1"
                                           " ORDER BY vyid",
                                           {task}))
            ids.push_back(numint(row["vyid"]));
        return ids;
    }
    // The flag of the task as a whole. It reads 1 after a settlement even if some participants are
    // still unpaid.
    int64_t task_settled(int64_t task) {
        return numint(db().first("SELECT settlement_status FROM party WHERE id = ?", {task}).row["settlement_status"]);
    }
};

TEST_P(PartySettlementGateway, EachSignedUpParticipantIsPaidOnceAndOthersNever) {
    give_points(kPublisher, 100);
    int64_t task = task_with(20, {kAnn, kBen, kCid});
    // The list names kAnn twice and kLate, who has no sign-up. Three payments of 20 take 100 down
    // to 40; paying the repeat or kLate as well would leave 20.
    EXPECT_EQ(settle(task, users({kAnn, kBen, kCid, kLate, kAnn})),
              Value::of({{"result", true}, {"status", true}, {"msg", kSettled}}));
    EXPECT_EQ(balance(kPublisher), "40.000000");
    for (int64_t vyid : {kAnn, kBen, kCid}) EXPECT_EQ(balance(vyid), "20.000000");
    EXPECT_EQ(balance(kLate), "0.000000");
    std::vector<int64_t> three{kAnn, kBen, kCid};
    EXPECT_EQ(paid(task), three);
    EXPECT_EQ(marked(task), three);
    EXPECT_EQ(task_settled(task), 1);

    // Settling again with everyone paid is a success that moves nothing: those already paid are
    // skipped, not refused.
    EXPECT_EQ(settle(task, users({kAnn, kBen, kCid})),
              Value::of({{"result", true}, {"status", true}, {"msg", kSettled}}));
    EXPECT_EQ(balance(kPublisher), "40.000000");
    EXPECT_EQ(paid(task), three);
}

TEST_P(PartySettlementGateway, ARefusedTransferLeavesTheParticipantUnpaidForALaterSettlement) {
    give_points(kPublisher, 100);
    int64_t task = task_with(30, {kAnn, kBen});
    // The balance passed the budget test at publishing; now it covers one payment only.
    Value spend = Value::of({{"functionname", "integral_transfer"}, {"tovyid", kStranger}, {"value", 50}});
    // Publishing needed 2 * 30 = 60 of the 100 points. Sending 50 away leaves 50, which pays kAnn
    // 30 and leaves 20, too little for kBen.
    ASSERT_EQ(post_route(node_->web_port(), spend, bearer(kPublisher))["status"], Value(true));
    Value reply = settle(task, users({kAnn, kBen}));
    EXPECT_EQ(reply["status"], Value(false)) << json_write(reply);
    // A partial settlement reports a false status and names those left out. kAnn's payment stands;
    // it is not rolled back because kBen's failed.
    EXPECT_EQ(reply["unpaid"], Value::list({kBen})) << json_write(reply);
    EXPECT_EQ(paid(task), std::vector<int64_t>{kAnn});
    EXPECT_EQ(marked(task), std::vector<int64_t>{kAnn});
    EXPECT_EQ(balance(kBen), "0.000000");
    // The task counts as settled although kBen is unpaid, so this flag must not keep a later
    // settlement from paying the rest.
    EXPECT_EQ(task_settled(task), 1);

    // The 20 points left plus 30 cover exactly the one payment outstanding, with 20 to spare.
    // kAnn's balance staying at 30 shows that the second run passed over her.
    give_points(kPublisher, 30);
    EXPECT_EQ(settle(task, users({kAnn, kBen}))["status"], Value(true));
    EXPECT_EQ(paid(task), (std::vector<int64_t>{kAnn, kBen}));
    EXPECT_EQ(balance(kAnn), "30.000000");
    EXPECT_EQ(balance(kBen), "30.000000");
}

TEST_P(PartySettlementGateway, SettlementsAtTheSameMomentPayEachParticipantOnce) {
    give_points(kPublisher, 100);
    int64_t task = task_with(10, {kAnn, kBen, kCid});
    std::vector<std::thread> settlers;
    // Four settlements race over the same list. The threads capture locals by reference, so they
    // must be joined before the test reads results or returns.
    for (int i = 0; i < 4; ++i) settlers.emplace_back([&] { settle(task, users({kAnn, kBen, kCid})); });
    for (std::thread& settler : settlers) settler.join();
    EXPECT_EQ(paid(task), (std::vector<int64_t>{kAnn, kBen, kCid}));
    // 100 - 3 * 10 = 70, whichever thread made each payment. A single double payment would show as
    // 60 here and as a repeated id in paid().
    EXPECT_EQ(balance(kPublisher), "70.000000");
    for (int64_t vyid : {kAnn, kBen, kCid}) EXPECT_EQ(balance(vyid), "10.000000");
}

TEST_P(PartySettlementGateway, OnlyThePublisherRatesSettlesAndMarks) {
    give_points(kPublisher, 100);
    int64_t task = task_with(20, {kAnn});
    Value rating = Value::list({Value::of({{"user_id", kAnn}, {"integral", 5}, {"content", "well done"}})});
    struct Case {
        const char* function;
        // The order of the cases matters: the publisher's own call further down reuses the fields
        // of cases[2], the settlement mark.
        Value fields;
    } cases[] = {
        {"party_comment_create", Value::of({{"party_id", task}, {"user", rating}})},
        {"party_integral_settlement", Value::of({{"party_id", task}, {"user_list", users({kAnn})}})},
        {"party_settlement_status",
         Value::of({{"party_id", task}, {"user_id", kAnn}, {"settlement_status", 1}, {"remark", "paid in cash"}})},
        {"party_comment_detial", Value::of({{"party_id", task}, {"user_id", kAnn}})},
    };
    // Kept in a named variable so that the snapshots before and after cover the same tables; the
    // list's backing array lives as long as the variable.
    std::initializer_list<const char*> tables = {"party", "party_reserve", "party_integral"};
    std::string before = snapshot(tables);
    for (Case& c : cases)
        for (int64_t caller : {kStranger, kAnn}) {
            // A participant may read their own rating, so this one pair is left out. The other
            // seven must all be refused, including those by kAnn, whose sign-up gives her no right
            // to rate or settle.
            if (caller == kAnn && std::string(c.function) == "party_comment_detial") continue;
            SCOPED_TRACE(std::string(c.function) + " by " + std::to_string(caller));
            // The refusal is a normal module reply carrying -403, not an error reply, which is why
            // party() can be used here.
            EXPECT_EQ(party(caller, c.function, c.fields)["result"], Value(-403));
        }
    EXPECT_EQ(snapshot(tables), before);
    EXPECT_EQ(balance(kPublisher), "100.000000");

    // The publisher's mark names the participant.
    EXPECT_EQ(party(kPublisher, "party_settlement_status", cases[2].fields),
              Value::of({{"result", 1}, {"status", true}}));
    EXPECT_EQ(
        db().first("SELECT remark FROM party_reserve WHERE party_id = ? AND vyid = ?", {task, kAnn}).row["remark"],
        Value("paid in cash"));
}

TEST_P(PartySettlementGateway, RatingsAreOneBatchAndTheSummaryAddsRatingsAndPayments) {
    give_points(kPublisher, 100);
    int64_t task = task_with(20, {kAnn, kBen});
    // kLate is not signed up, so her entry is dropped while the batch as a whole still succeeds.
    Value batch = Value::list({Value::of({{"user_id", kAnn}, {"integral", 5}, {"content", "well done"}}),
                               Value::of({{"user_id", kLate}, {"integral", 9}, {"content", "not there"}})});
    EXPECT_EQ(party(kPublisher, "party_comment_create", Value::of({{"party_id", task}, {"user", batch}})),
              Value::of({{"result", 1}, {"status", true}}));
    // A task takes one batch of ratings. The repeat answers 0 and adds no row, so the count below
    // stays at 1, for kAnn alone.
    EXPECT_EQ(party(kPublisher, "party_comment_create", Value::of({{"party_id", task}, {"user", batch}})),
              Value::of({{"result", 0}, {"status", 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM party_integral WHERE party_id = ?", {task}), 1);
    // An entry without integral and content gets an error reply, unlike the repeated batch, which
    // gets an ordinary one.
    EXPECT_TRUE(module_error("partyBuilding", kPublisher, "party_comment_create",
                             Value::of({{"party_id", task}, {"user", Value::list({Value::of({{"user_id", kAnn}})})}})));

    Value page = party(kPublisher, "party_comment", Value::of({{"id", task}}));
    // Rows are numbered from 1: kAnn, then kBen. kBen has no rating, so the field is absent
    // instead of zero.
    EXPECT_EQ(page["actlist"][1]["integral"], Value(5));
    EXPECT_EQ(page["actlist"][1]["content"], Value("well done"));
    EXPECT_FALSE(page["actlist"][2].has("integral"));
    Value one = party(kAnn, "party_comment_detial", Value::of({{"party_id", task}, {"user_id", kAnn}}));
    EXPECT_EQ(one["udetail"]["content"], Value("well done"));
    EXPECT_EQ(one["detials"]["id"], Value(task));
    // kBen is signed up but unrated, and asking for his rating gives an error reply, not an empty
    // record.
    EXPECT_TRUE(module_error("partyBuilding", kPublisher, "party_comment_detial",
                             Value::of({{"party_id", task}, {"user_id", kBen}})));

    ASSERT_EQ(settle(task, users({kAnn}))["status"], Value(true));
    Value info = party(kAnn, "party_myinfo", Value::record());
    // The rating of 5 and the payment of 20 add up to 25. For kBen, with neither, the sum is left
    // out altogether.
    EXPECT_EQ(info["detials"]["sumintegral"], Value(25));
    EXPECT_EQ(info["detials"]["svyname"], Value("user " + std::to_string(kAnn)));
    EXPECT_FALSE(party(kBen, "party_myinfo", Value::record())["detials"].has("sumintegral"));

    // Ratings and payments outlive their task. After the deletion the log still sums to 25 and
    // lists both entries, the rating before the payment, but without the title, which belonged to
    // the task.
    ASSERT_EQ(party(kPublisher, "party_delete", Value::of({{"id", task}}))["result"], Value(1));
    Value log = party(kAnn, "party_integral_log", Value::record());
    EXPECT_EQ(log["sumintegral"], Value(25));
    ASSERT_EQ(log["actlist"].size(), 2u);
    for (int64_t i : {1, 2}) EXPECT_FALSE(log["actlist"][i].has("stitle"));
    EXPECT_EQ(log["actlist"][1]["integral"], Value(5));
    EXPECT_EQ(log["actlist"][2]["integral"], Value(20));
}

// Runs every test above once per database label; PartyNode::SetUp takes the label from GetParam()
// to pick its database.
INSTANTIATE_TEST_SUITE_P(PartySettlementGateway, PartySettlementGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
