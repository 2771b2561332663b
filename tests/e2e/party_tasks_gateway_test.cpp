// Party-building tasks on a running node, on each test database: publishers post tasks within
// their points balance, the back office approves them, users sign up within the places and
// keep favourites; strangers change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/party_node.h"

namespace vy::test {
namespace {

// Follows party-building tasks from publishing through approval, sign-up and favourites to
// settlement, on a running node. The tests send requests as a publisher, another user or the
// administrator and compare the replies, using direct database reads and table snapshots to
// confirm what was or was not written. The fixture's create() and sign_up() supply the usual
// fields, so a test states only what differs. Most tasks carry a reward of 0, which makes their
// budget 0 and spares the publisher a recharge. Refusals come in two forms that need different
// helpers: ordinary module replies, read with party(), and error replies, checked with
// module_error.
constexpr int64_t kPublisher = 5003811;
constexpr int64_t kOther = 5003812;
constexpr int64_t kFirstUser = 5003820;  // users kFirstUser .. kFirstUser + 29
constexpr const char* kOverBudget = "积分预算，超出您的积分余额";
constexpr const char* kFull = "报名人数已经满";

// Local time to the second, the form used for closing times.
std::string at(std::time_t moment) { return local_time_text(moment); }
// Local time cut to the minute, the form used for start and end times. Dropping the seconds moves
// a moment back by up to 59 seconds, so the cases keep their distance from now.
std::string minute_at(std::time_t moment) { return local_time_as("%Y-%m-%d %H:%M", moment); }

class PartyTasksGateway : public PartyNode {
protected:
    void SetUp() override {
        PartyNode::SetUp();
        // Runs after the base SetUp, which opens the database. The sign-up users from kFirstUser
        // on are added only by the tests that need them.
        for (int64_t vyid : {kPublisher, kOther, kPartyAdmin}) add_account(db(), vyid);
    }
    Value party(int64_t vyid, const std::string& function, Value fields) {
        // module_call also checks that the reply comes from this module and function, so an error
        // reply is reported as a failure here.
        return module_call("partyBuilding", vyid, function, std::move(fields));
    }
    // The fields of a valid task with no deadline and no activity times. The budget the node
    // checks is places * reward.
    Value task_fields(int64_t places, int64_t reward, Value extra = Value::record()) {
        Value fields = Value::of({{"stitle", "Clean the park"},
                                  {"scontent", "Bring gloves"},
                                  {"itype", 2},
                                  {"pnumber", places},
                                  {"integral", reward},
                                  {"closetime", "0000-00-00 00:00:00"},
                                  {"starttime", "0000-00-00 00:00"},
                                  {"endtime", "0000-00-00 00:00"}});
        // Applied last so that extra replaces a default of the same name, as with stitle or
        // closetime. An id passed this way turns the creation into an edit of that task.
        for (const auto& [key, value] : extra.as_record()) fields.set(key, value);
        return fields;
    }
    // The publisher must already hold places * reward points, or the creation is refused and the
    // returned id is meaningless.
    int64_t create(int64_t places, int64_t reward, Value extra = Value::record(), int64_t publisher = kPublisher) {
        Value reply = party(publisher, "party_create", task_fields(places, reward, std::move(extra)));
        EXPECT_EQ(reply["status"], Value(true)) << json_write(reply);
        return numint(reply["id"]);
    }
    // The node expects status as text: "1" signs up and "2" cancels. It is a Value so that a test
    // can also send a number or an unknown text.
    Value sign_up(int64_t vyid, int64_t task, Value status = "1") {
        return party(vyid, "party_myCreateReserve", Value::of({{"party_id", task}, {"status", status}}));
    }
    // Only the administrator's call is accepted. The ASSERT leaves just this helper, so the
    // calling test carries on after a failure.
    void approve(int64_t task) {
        ASSERT_EQ(party(kPartyAdmin, "party_examine", Value::of({{"id", task}, {"examine_status", 1}}))["result"],
                  Value(1));
    }
    // Collects task ids in the order of the reply, so comparisons check order as well as content.
    std::vector<int64_t> listed(const Value& reply) {
        std::vector<int64_t> ids;
        for (const auto& [key, row] : reply["actlist"].as_record()) ids.push_back(numint(row["id"]));
        return ids;
    }
    // Asks as kOther, who is neither publisher nor administrator. The default type matches the one
    // in task_fields; an absent Value leaves itype out of the request.
    std::vector<int64_t> public_list(Value itype = 2) {
        Value fields = Value::of({{"page", 1}, {"pagesize", 20}});
        if (itype.is_present()) fields.set("itype", itype);
        return listed(party(kOther, "party_list", fields));
    }
};

TEST_P(PartyTasksGateway, TasksArePublishedWithinThePointsBalanceAndEditedByTheirPublisherOnly) {
    give_points(kPublisher, 100);
    struct Case {
        const char* name;
        int64_t places, reward;
        bool accepted;
    } cases[] = {{"the whole balance", 10, 10, true}, {"one place too many", 11, 10, false}, {"nothing", 0, 10, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string before = snapshot({"party"});
        Value reply = party(kPublisher, "party_create", task_fields(c.places, c.reward));
        if (c.accepted) {
            EXPECT_EQ(reply["status"], Value(true)) << json_write(reply);
            Value row = db().first("SELECT vyid, pnumber FROM party WHERE id = ?", {reply["id"]}).row;
            EXPECT_EQ(numint(row["vyid"]), kPublisher);
            EXPECT_EQ(numint(row["pnumber"]), c.places);
        } else {
            EXPECT_EQ(reply, Value::of({{"result", 0}, {"status", 0}, {"msg", kOverBudget}}));
            EXPECT_EQ(snapshot({"party"}), before);
        }
        // Publishing only compares the budget with the balance and sets nothing aside. That is why
        // the two tasks of 5 * 10 created below still pass after one worth the full 100.
        EXPECT_EQ(balance(kPublisher), "100.000000");
    }

    // A new task's id is its own insert's, even when another of the publisher's comes later.
    int64_t task = create(5, 10);
    int64_t later = create(5, 10);
    // Nothing else inserts a task between the two calls, so the ids are consecutive.
    EXPECT_EQ(later, task + 1);
    // New tasks wait for approval: examine_status starts at 0.
    EXPECT_EQ(numint(db().first("SELECT examine_status FROM party WHERE id = ?", {task}).row["examine_status"]), 0);

    std::string before = snapshot({"party"});
    Value stranger_edit = task_fields(1, 1, Value::of({{"id", task}, {"stitle", "Mine now"}}));
    // A stranger's edit is refused with -403, while a stranger's delete reports result 0 with a
    // true status. Callers have to look at result to learn that nothing was deleted.
    EXPECT_EQ(party(kOther, "party_create", stranger_edit)["result"], Value(-403));
    EXPECT_EQ(party(kOther, "party_delete", Value::of({{"id", task}})), Value::of({{"result", 0}, {"status", true}}));
    EXPECT_EQ(snapshot({"party"}), before);
    // An id that is not a number and a task without its places are malformed requests, so they get
    // error replies.
    EXPECT_TRUE(module_error("partyBuilding", kPublisher, "party_create", task_fields(1, 1, Value::of({{"id", "x"}}))));
    EXPECT_TRUE(module_error("partyBuilding", kPublisher, "party_create", Value::of({{"stitle", "no places"}})));

    // The administrator's edit keeps the publisher; the budget is the publisher's.
    Value edit =
        party(kPartyAdmin, "party_create", task_fields(2, 50, Value::of({{"id", task}, {"stitle", "Edited"}})));
    EXPECT_EQ(edit, Value::of({{"result", true}, {"status", true}, {"id", task}}));
    Value row = db().first("SELECT vyid, stitle FROM party WHERE id = ?", {task}).row;
    EXPECT_EQ(numint(row["vyid"]), kPublisher);
    EXPECT_EQ(row["stitle"], Value("Edited"));
    // An edit passes the same budget test as a new task: 3 * 50 = 150 is over 100, even for the
    // publisher.
    EXPECT_EQ(party(kPublisher, "party_create", task_fields(3, 50, Value::of({{"id", task}})))["msg"],
              Value(kOverBudget));
    EXPECT_EQ(party(kPublisher, "party_delete", Value::of({{"id", task}})),
              Value::of({{"result", 1}, {"status", true}}));
}

TEST_P(PartyTasksGateway, SignUpsKeepWithinThePlacesAndCancelledOnesKeepTheirPlace) {
    // Eleven users for ten places. Nine sign up first, leaving one place for the steps below.
    for (int64_t i = 0; i < 11; ++i) add_account(db(), kFirstUser + i);
    int64_t task = create(10, 0);
    for (int64_t i = 0; i < 9; ++i) ASSERT_EQ(sign_up(kFirstUser + i, task)["msg"], Value("报名成功"));
    // The steps build on each other and must stay in this order: the tenth fills the task, and the
    // cancellation is followed by a fresh attempt from the eleventh user and by the canceller's
    // return.
    struct Step {
        const char* name;
        int64_t vyid;
        Value status;
        Value reply;
    } steps[] = {
        {"the tenth", kFirstUser + 9, "1", Value::of({{"result", 1}, {"status", true}, {"msg", "报名成功"}})},
        {"the eleventh", kFirstUser + 10, "1", Value::of({{"result", 0}, {"status", 0}, {"msg", kFull}})},
        {"a cancellation", kFirstUser + 3, "2", Value::of({{"result", 1}, {"status", true}, {"msg", "取消报名成功"}})},
        {"the eleventh again", kFirstUser + 10, "1", Value::of({{"result", 0}, {"status", 0}, {"msg", kFull}})},
        {"the canceller again", kFirstUser + 3, "1",
         Value::of({{"result", 1}, {"status", true}, {"msg", "报名成功了"}})},
        {"a number for a status", kFirstUser + 10, 1,
         Value::of({{"result", "false"}, {"status", "0"}, {"msg", "参数无效"}})},
        {"another text", kFirstUser + 10, "3", Value::of({{"result", "false"}, {"status", "0"}, {"msg", "参数无效"}})},
    };
    for (const Step& s : steps) {
        // After the cancellation the eleventh user is still told that the task is full, because a
        // cancelled sign-up holds its place. The canceller can therefore come back, and gets a
        // slightly different text from a first sign-up. Invalid statuses answer with texts,
        // "false" and "0", where the other replies use a number and a boolean.
        SCOPED_TRACE(s.name);
        EXPECT_EQ(sign_up(s.vyid, task, s.status), s.reply);
    }
    // Cancelling and returning change the existing row, so ten users leave ten rows.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM party_reserve WHERE party_id = ?", {task}), 10);
    // A task id that does not exist gives an error reply, not a "full" one.
    EXPECT_TRUE(module_error("partyBuilding", kOther, "party_myCreateReserve",
                             Value::of({{"party_id", task + 100}, {"status", "1"}})));
    // Each sign-up told the publisher.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT msgid) AS n FROM message WHERE tovyid = ? AND message = ?",
                    {kPublisher, "恭喜您，报名成功"}),
              11);

    Value detail = party(kFirstUser, "party_detail", Value::of({{"id", task}}));
    // sign_status depends on who asks: 1 for this signed-up user, 0 below for the eleventh, who
    // was turned away.
    EXPECT_EQ(detail["sign_status"], Value(1));
    EXPECT_EQ(detail["slist"]["reserve_people_num"], Value(10));
    EXPECT_EQ(detail["userlist"].size(), 10u);
    EXPECT_EQ(party(kFirstUser + 10, "party_detail", Value::of({{"id", task}}))["sign_status"], Value(0));
    // totaltmp counts the user's signed-up tasks, and is 1 even though page 0 is requested.
    EXPECT_EQ(party(kFirstUser, "party_myreserve", Value::of({{"page", 0}, {"pagesize", 5}}))["totaltmp"], Value(1));
}

TEST_P(PartyTasksGateway, ParallelSignUpsFillThePlacesExactly) {
    for (int64_t i = 0; i < 30; ++i) add_account(db(), kFirstUser + i);
    int64_t task = create(10, 0);
    // Raised from many threads at once, hence atomic.
    std::atomic<int> accepted{0}, full{0};
    std::vector<std::thread> users;
    for (int64_t i = 0; i < 30; ++i)
        users.emplace_back([&, i] {
            // i is captured by value because the loop moves on while the thread runs; everything
            // else is by reference and stays alive until the joins.
            Value reply = sign_up(kFirstUser + i, task);
            if (reply["msg"] == Value("报名成功")) ++accepted;
            if (reply["msg"] == Value(kFull)) ++full;
        });
    for (std::thread& user : users) user.join();
    // Thirty users compete for ten places, so ten succeed and twenty are told it is full. A reply
    // with any other text raises neither counter and makes the totals fall short.
    EXPECT_EQ(accepted.load(), 10);
    EXPECT_EQ(full.load(), 20);
    // Checked apart from the replies: a place given away twice would show up as an eleventh row.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM party_reserve WHERE party_id = ?", {task}), 10);
}

TEST_P(PartyTasksGateway, ThePublicListShowsApprovedTasksUntilTheyAreSettled) {
    int64_t task = create(10, 0);
    EXPECT_EQ(public_list(), std::vector<int64_t>{});
    std::string before = snapshot({"party"});
    // A publisher cannot approve their own task or open the review list; both belong to the
    // administrator.
    EXPECT_EQ(party(kPublisher, "party_examine", Value::of({{"id", task}, {"examine_status", 1}}))["result"],
              Value(-403));
    EXPECT_EQ(party(kPublisher, "party_examine_list", Value::of({{"page", 1}, {"pagesize", 5}}))["result"],
              Value(-403));
    EXPECT_EQ(snapshot({"party"}), before);
    approve(task);
    EXPECT_EQ(public_list(), std::vector<int64_t>{task});
    // The type may be sent as text or as a number. Leaving it out does not mean every type: the
    // list comes back empty, as it does for a type with no tasks.
    EXPECT_EQ(public_list("2"), std::vector<int64_t>{task});
    EXPECT_EQ(public_list(Value()), std::vector<int64_t>{});
    EXPECT_EQ(public_list(3), std::vector<int64_t>{});
    Value listed_task = party(kOther, "party_list", Value::of({{"itype", 2}, {"page", 1}, {"pagesize", 5}}));
    EXPECT_EQ(listed_task["totaltmp"], Value(1));
    EXPECT_EQ(listed_task["actlist"][1]["suname"], Value("user " + std::to_string(kPublisher)));
    // With one task and five per page, page 2 is past the end and page -1 before the start. Both
    // give an empty list, not an error, and so does a page size of 0.
    for (Value page : {Value(-1), Value(2)})
        EXPECT_EQ(party(kOther, "party_list", Value::of({{"itype", 2}, {"page", page}, {"pagesize", 5}}))["actlist"],
                  Value::record());
    EXPECT_EQ(party(kOther, "party_list", Value::of({{"itype", 2}, {"page", 1}, {"pagesize", 0}}))["actlist"],
              Value::record());
    // The review list returns its first row for page 0. Approved tasks remain in it, with
    // examine_status 1.
    Value review = party(kPartyAdmin, "party_examine_list", Value::of({{"itype", 2}, {"page", 0}, {"pagesize", 5}}));
    EXPECT_EQ(review["totaltmp"], Value(1));
    EXPECT_EQ(numint(review["actlist"][1]["examine_status"]), 1);

    // Settling with an empty list pays nobody but still marks the task settled, which takes it off
    // the public list. The publisher's own list keeps it; itype 0 there covers tasks of every
    // type.
    ASSERT_EQ(party(kPublisher, "party_integral_settlement",
                    Value::of({{"party_id", task}, {"user_list", Value::list()}}))["status"],
              Value(true));
    EXPECT_EQ(public_list(), std::vector<int64_t>{});
    EXPECT_EQ(listed(party(kPublisher, "party_my", Value::of({{"itype", 0}, {"page", 1}, {"pagesize", 5}}))),
              std::vector<int64_t>{task});
}

TEST_P(PartyTasksGateway, DeadlinesAndActivityTimesReadAsLocalTimesFromNow) {
    // Read once, so that all the cases are measured from the same moment.
    std::time_t now = std::time(nullptr);
    struct Case {
        const char* name;
        std::string closetime, starttime, endtime;
        int64_t close_status;
        const char* activity_status;
    } cases[] = {
        {"no times", "0000-00-00 00:00:00", "0000-00-00 00:00", "0000-00-00 00:00", 0, "0"},
        {"a deadline a second ahead, not started", at(now + 2), minute_at(now + 3600), minute_at(now + 7200), 0, "0"},
        {"a deadline a second past, under way", at(now - 1), minute_at(now - 3600), minute_at(now + 3600), 1, "1"},
        {"ended", at(now - 3600), minute_at(now - 7200), minute_at(now - 60), 1, "2"},
        {"only a start", at(now + 3600), minute_at(now - 60), "0000-00-00 00:00", 0, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t task =
            create(1, 0, Value::of({{"closetime", c.closetime}, {"starttime", c.starttime}, {"endtime", c.endtime}}));
        EXPECT_EQ(party(kOther, "party_detail", Value::of({{"id", task}}))["close_status"], Value(c.close_status));
        Value details = party(kPublisher, "party_reservedetial", Value::of({{"id", task}}));
        EXPECT_EQ(details["detials"]["activity_status"], Value(c.activity_status)) << json_write(details);
    }
    // Creation stores these times without judging them, although "soon" is no time and February
    // has no 30th day. The trouble surfaces on reading, as an error reply.
    int64_t broken = create(
        1, 0, Value::of({{"closetime", "soon"}, {"starttime", "2026-02-30 10:00"}, {"endtime", "2026-03-01 10:00"}}));
    EXPECT_TRUE(module_error("partyBuilding", kOther, "party_detail", Value::of({{"id", broken}})));
    EXPECT_TRUE(module_error("partyBuilding", kPublisher, "party_reservedetial", Value::of({{"id", broken}})));
    // A stranger gets -403 for the same broken task, so ownership is checked before the times are
    // read.
    EXPECT_EQ(party(kOther, "party_reservedetial", Value::of({{"id", broken}}))["result"], Value(-403));
}

TEST_P(PartyTasksGateway, FavouritesTurnOnAndOffAndListTheMarkedTasks) {
    int64_t task = create(1, 0);
    int64_t gone = create(1, 0);
    // The first call for a task marks it as a favourite; each later call flips the mark.
    for (int64_t t : {task, gone})
        ASSERT_EQ(party(kOther, "party_myCreateCollect", Value::of({{"party_id", t}})),
                  Value::of({{"collect_result", 1}, {"collect_status", true}}));
    // Deleting a marked task drops it from the favourites and from their total, so only the other
    // one is expected below.
    ASSERT_EQ(party(kPublisher, "party_delete", Value::of({{"id", gone}}))["result"], Value(1));
    std::vector<int64_t> states;
    for (int i = 0; i < 2; ++i) {
        party(kOther, "party_myCreateCollect", Value::of({{"party_id", task}}));
        states.push_back(numint(
            db().first("SELECT collect_status FROM party_collect WHERE party_id = ? AND vyid = ?", {task, kOther})
                .row["collect_status"]));
    }
    // The mark was on, so the two calls turn it off (2) and on again (1). Ending on "on" is what
    // lets the list below contain the task.
    EXPECT_EQ(states, (std::vector<int64_t>{2, 1}));
    Value mine = party(kOther, "party_mycollect", Value::of({{"itype", 0}, {"page", 1}, {"pagesize", 5}}));
    EXPECT_EQ(listed(mine), std::vector<int64_t>{task});
    EXPECT_EQ(mine["totaltmp"], Value(1));
    EXPECT_EQ(mine["actlist"][1]["collect_status"], Value(1));
    // The detail page shows the caller's own mark, so it is read as kOther, who set it.
    EXPECT_EQ(party(kOther, "party_detail", Value::of({{"id", task}}))["collect_status"], Value(1));
    Value types = party(kOther, "party_type", Value::record());
    EXPECT_EQ(types["arclist"][1]["id"], Value(1));
}

// Each label runs the whole suite on its own database, set up anew by PartyNode::SetUp for every
// test.
INSTANTIATE_TEST_SUITE_P(PartyTasksGateway, PartyTasksGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
