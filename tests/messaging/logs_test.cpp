/*
 * Writes one log through writelogtodb and checks the stored row and the messages that reach the
 * matching subscribers.
 */
#include "messaging/logs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "messaging/replies_fixture.h"
#include "support/value_printer.h"

namespace vy {
namespace {

class MsgLogsTest : public MessagingTablesTest {
protected:
    // An ASSERT in a helper leaves only the helper, so a failed insert is reported but the calling
    // test goes on.
    void subscribe(int64_t vyid, int64_t type, const Value& appid, const Value& position) {
        ASSERT_TRUE(db().exec("INSERT INTO sys_logtovyid (vyid, type, appid, position) VALUES (?, ?, ?, ?)",
                              {vyid, type, appid, position})
                        .ok);
    }
};

TEST_P(MsgLogsTest, StoresTheLogAndTellsTheMatchingSubscribers) {
    subscribe(7001, 1, Value(), Value());
    // Type 3 equals the log's own type, so the threshold is inclusive.
    subscribe(7002, 3, "", "");
    subscribe(7003, 4, Value(), Value());     // wants only more serious logs
    subscribe(7004, 0, "app1", "p1");
    subscribe(7005, 0, "app2", Value());      // another app
    subscribe(7006, 0, "app1", "p2");         // another position

    EXPECT_EQ(writelogtodb(node(), "disk full", 3, 42, "app1", "p1"), 1);

    Value log = db().first("SELECT log, type, vyid, createdate, appid, position FROM sys_logs").row;
    // The text is stored wrapped in 《》, and subscribers get the same wrapped form.
    EXPECT_EQ(log["log"], Value("《disk full》"));
    EXPECT_EQ(numint(log["type"]), 3);
    EXPECT_EQ(numint(log["vyid"]), 42);
    EXPECT_EQ(log["createdate"].as_text().size(), 19u);
    EXPECT_EQ(log["appid"], Value("app1"));
    EXPECT_EQ(log["position"], Value("p1"));

    // A set, because the order in which subscribers are told does not matter.
    std::set<int64_t> told;
    for (const Value& row : db().rowsa("SELECT sendvyid, tovyid, message, type, op FROM message WHERE sendtype = 0")) {
        // The notifications come from the fixed sender 101, not from 42, the user the log is
        // about.
        EXPECT_EQ(numint(row["sendvyid"]), 101);
        EXPECT_EQ(row["message"], Value("《disk full》"));
        EXPECT_EQ(numint(row["type"]), 0);
        EXPECT_EQ(row["op"], Value("msg"));
        told.insert(numint(row["tovyid"]));
    }
    EXPECT_EQ(told, (std::set<int64_t>{7001, 7002, 7004}));
}

INSTANTIATE_TEST_SUITE_P(MsgLogs, MsgLogsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
