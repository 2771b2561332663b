// The supply and demand board through the gateway on each test database: posts, their
// reservations, own lists, deletion and the back office's review.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "e2e/content_node.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kOwner = 6100301;
constexpr int64_t kOther = 6100302;
constexpr int64_t kNoAccount = 6100399;

class DemandGateway : public ContentNode {
protected:
    void SetUp() override {
        ContentNode::SetUp();
        for (int64_t vyid : {kOwner, kOther})
            run("INSERT INTO userreg (vyid, svyname, sphone, avatar, createdate) VALUES (?, ?, ?, ?, ?)",
                {vyid, "user " + std::to_string(vyid), "139" + std::to_string(vyid), "/a/" + std::to_string(vyid),
                 "2026-01-01 00:00:00"});
    }
    Value demand(const std::string& function, int64_t vyid, Value fields) {
        return call("demand", function, vyid, std::move(fields));
    }
    // A post written straight into the table, created on day `day` of April.
    void post(const std::string& sid, int64_t owner, int day, const std::string& title = "a post") {
        run("INSERT INTO demand (sid, stitle, scontent, vyid, itype, appid, createdate) VALUES (?, ?, 'text', ?, 1, "
            "'demand', ?)",
            {sid, title, owner, "2026-04-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + " 09:00:00"});
    }
    std::vector<int64_t> reservation_states(const std::string& sid, int64_t vyid) {
        std::vector<int64_t> states;
        for (const Value& row : rows("SELECT status FROM demand_reserve WHERE demand_id = ? AND vyid = ?", {sid, vyid}))
            states.push_back(numint(row["status"]));
        return states;
    }
    static std::vector<std::string> sids(const Value& list) {
        std::vector<std::string> found;
        for (const auto& [at, item] : list.as_record()) found.push_back(item["sid"].as_text());
        return found;
    }
};

TEST_P(DemandGateway, ReservingTogglesOneRowAndEveryStateIsListed) {
    post("p1", kOwner, 1);
    for (int64_t expected : {1, 2, 1}) {
        EXPECT_EQ(demand("demand_sign", kOther, Value::of({{"sid", "p1"}, {"user_id", kOwner}})),
                  Value::of({{"signup_result", 1}, {"signup_status", true}}));
        EXPECT_EQ(reservation_states("p1", kOther), std::vector<int64_t>{expected}) << "the token's user reserves";
        Value who = demand("demand_whocollection", kOwner, Value::of({{"sid", "p1"}}));
        EXPECT_EQ(who, Value::of({{"actlist", Value::list({Value::of({{"vyid", kOther},
                                                                      {"svyname", "user 6100302"},
                                                                      {"avatar", "/a/6100302"},
                                                                      {"sphone", "1396100302"}})})}}));
    }
    demand("demand_sign", kNoAccount, Value::of({{"sid", "p1"}}));
    Value who = demand("demand_whocollection", kOwner, Value::of({{"sid", "p1"}}));
    EXPECT_EQ(who["actlist"][2], Value::of({{"vyid", kNoAccount}})) << "no account, no names";
    EXPECT_EQ(demand("demand_whocollection", kOwner, Value::of({{"sid", "none"}})),
              Value::of({{"actlist", Value::record()}}));
}

TEST_P(DemandGateway, ParallelReservationsOfOneUserKeepOneRow) {
    post("p1", kOwner, 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < 20; ++i)
        threads.emplace_back([&] {
            Value reply = demand("demand_sign", kOther, Value::of({{"sid", "p1"}}));
            EXPECT_EQ(reply["signup_status"], Value(true)) << json_write(reply);
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(reservation_states("p1", kOther), std::vector<int64_t>{2}) << "one insert, then 19 toggles";
}

TEST_P(DemandGateway, OwnPostsAndStandingReservationsPageFromZero) {
    for (int i = 1; i <= 5; ++i) post("o" + std::to_string(i), kOwner, i);
    post("x1", kOther, 9);
    post("gone", kOther, 10);
    for (const char* sid : {"o1", "o2", "gone", "x1"}) demand("demand_sign", kOther, Value::of({{"sid", sid}}));
    demand("demand_sign", kOther, Value::of({{"sid", "o2"}}));  // cancelled
    run("DELETE FROM demand WHERE sid = 'gone'");                // a reserved post deleted

    struct Case {
        const char* function;
        Value page, pagesize;
        std::vector<std::string> expected;
        int64_t count, pages;
    } cases[] = {
        {"demand_my", 0, 2, {"o1", "o2"}, 5, 3},
        {"demand_my", 2, 2, {"o5"}, 5, 3},
        {"demand_my", 3, 2, {}, 5, 3},
        {"demand_my", -1, 2, {}, 5, 3},
        {"demand_my", 0, -2, {}, 5, 0},
        {"demand_myreserve", 0, 10, {"o1", "x1"}, 2, 1},
        {"demand_myreserve", 1, 1, {"x1"}, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + json_write(c.page) + " " + json_write(c.pagesize));
        int64_t user = std::string(c.function) == "demand_my" ? kOwner : kOther;
        Value reply = demand(c.function, user, Value::of({{"page", c.page}, {"pagesize", c.pagesize}}));
        EXPECT_EQ(sids(reply["actlist"]), c.expected);
        EXPECT_EQ(reply["totaltmp"], Value(c.count));
        EXPECT_EQ(reply["total"], Value(c.pages));
    }
    Value reserved = demand("demand_myreserve", kOther, Value::of({{"page", 0}, {"pagesize", 1}}));
    EXPECT_EQ(reserved["actlist"][1]["vyid"], Value(kOwner));
    EXPECT_EQ(reserved["actlist"][1]["svyname"], Value("user 6100301"));
    EXPECT_EQ(reserved["actlist"][1]["avatar"], Value("/a/6100301"));
    EXPECT_EQ(reserved["actlist"][1]["itype"], Value(1));
    for (const char* function : {"demand_my", "demand_myreserve"})
        expect_error_reply("demand", function, kOwner, Value::of({{"pagesize", 0}}));
}

TEST_P(DemandGateway, OnlyTheOwnerOrAnAdministratorDeletes) {
    post("p1", kOwner, 1);
    post("p2", kOwner, 2);
    demand("demand_sign", kOther, Value::of({{"sid", "p1"}}));
    EXPECT_EQ(demand("demand_delete", kOther, Value::of({{"sid", "p1"}, {"user_id", kOwner}})),
              Value::of({{"result", 0}, {"status", true}}));
    EXPECT_EQ(count("demand"), 2);
    EXPECT_EQ(demand("demand_delete", kOwner, Value::of({{"sid", "p1"}})),
              Value::of({{"result", 1}, {"status", true}}));
    EXPECT_EQ(demand("demand_delete", kAdmin, Value::of({{"sid", "p2"}})),
              Value::of({{"result", 1}, {"status", true}}));
    EXPECT_EQ(count("demand"), 0);
    EXPECT_EQ(count("demand_reserve"), 1) << "reservations stay";

    for (const Value& sent : {Value::record(), Value::of({{"jwd", "x"}, {"strs", 9}})})
        EXPECT_EQ(demand("demand_jwd", kOther, sent), Value::of({{"jwd", "jwd"}, {"strs", 2}}));
}

INSTANTIATE_TEST_SUITE_P(DemandGateway, DemandGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
