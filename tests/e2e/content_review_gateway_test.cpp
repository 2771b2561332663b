// The back office's review pair of activities on a running node, on each test database:
// filters, pages from 1, verdicts with and without a remark, the item's plugin review state
// left alone, and refusals to anyone but an administrator.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/content_node.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Runs the activity module's two administrator functions, the review list and the verdict, against
// a live node. SetUp writes 25 activities by one creator straight into a fresh database; the tests
// then send gateway requests and read the outcome from the reply or from the node's tables.
// Requests answered with a module result go through activity(), while requests the node rejects
// outright need route(), because call() also checks that the reply carries the module's name.
constexpr int64_t kCreator = 5003902;

class ContentReviewGateway : public ContentNode {
protected:
    void SetUp() override {
        // The base must run first: it starts the node and opens db_, which run() writes through.
        ContentNode::SetUp();
        run("INSERT INTO userreg (vyid, svyname) VALUES (?, 'Organiser')", {kCreator});
        // No examine_status is given, so the rows take the column's default, which the tests
        // expect to be 0.
        for (int i = 1; i <= 25; ++i)
            run("INSERT INTO activities (sid, vyid, actcaption) VALUES (?, ?, ?)",
                {"act-" + std::to_string(i), kCreator, "Activity " + std::to_string(i)});
        // A second review state for act-1 in another table. Its value 1 differs from the verdicts
        // 5 and 0 given later, so a verdict spilling over into it would show.
        run("INSERT INTO plugin_extension (sid, appid, dappuuid, examinestatus) VALUES ('ext-1', 'activity', 'act-1', "
            "1)");
    }

    // A function of the "activity" module: its result.
    Value activity(int64_t vyid, const std::string& function, const Value& fields) {
        return call("activity", function, vyid, fields);
    }
    Value list(const Value& fields) { return activity(kAdmin, "activities_examine_list", fields); }
    Value verdict(const Value& fields) { return activity(kAdmin, "activities_examine", fields); }

    // Reply lists are numbered from 1, so the loop starts there and includes seq_len(). The order
    // of the reply is kept, as the tests compare it.
    std::vector<std::string> sids(const Value& reply) {
        std::vector<std::string> found;
        for (size_t i = 1; i <= reply["actlist"].seq_len(); ++i)
            found.push_back(reply["actlist"][static_cast<long long>(i)]["sid"].as_text());
        return found;
    }
    Value row(const std::string& sid) {
        return db_->first("SELECT examine_status, examine_remark, examine_date FROM activities WHERE sid = ?", {sid})
            .row;
    }
    // Verdicts address an activity by its numeric id, while the tests know the rows by sid.
    int64_t id_of(const std::string& sid) {
        return numint(db_->first("SELECT id FROM activities WHERE sid = ?", {sid}).row["id"]);
    }
};

TEST_P(ContentReviewGateway, TheListFiltersAndPagesFromOne) {
    // Two different nonzero verdicts, 5 and 4, both have to count as examined in the filter below.
    ASSERT_EQ(verdict(Value::of({{"id", id_of("act-2")}, {"examine_status", 5}}))["result"], Value(1));
    ASSERT_EQ(verdict(Value::of({{"id", id_of("act-3")}, {"examine_status", 4}}))["result"], Value(1));
    struct Case {
        Value searchtype;
        int64_t total;
    };
    // Type 1 keeps the unexamined rows, 25 - 2 = 23, and type 2 the 2 examined ones. An unknown
    // number, the text "1" and a null do not filter, so they give 25. The page size of 30 exceeds
    // the table, so the page length must equal the total.
    for (const Case& c : {Case{1, 23}, Case{2, 2}, Case{7, 25}, Case{"1", 25}, Case{Value(), 25}}) {
        Value fields = Value::of({{"page", 1}, {"pagesize", 30}});
        fields.set("searchtype", c.searchtype);
        Value reply = list(fields);
        EXPECT_EQ(reply["totaltmp"], Value(c.total)) << json_write(c.searchtype);
        EXPECT_EQ(reply["actlist"].seq_len(), static_cast<size_t>(c.total));
    }
    Value examined = list(Value::of({{"searchtype", 2}, {"page", 1}, {"pagesize", 10}}));
    EXPECT_EQ(sids(examined), (std::vector<std::string>{"act-2", "act-3"}));
    EXPECT_EQ(examined["actlist"][1]["svyname"], Value("Organiser"));
    EXPECT_EQ(numint(examined["actlist"][1]["examine_status"]), 5);

    // Page 0 is read as page 1.
    Value first = list(Value::of({{"page", 0}, {"pagesize", 10}}));
    EXPECT_EQ(sids(first), sids(list(Value::of({{"page", 1}, {"pagesize", 10}}))));
    EXPECT_EQ(sids(first).front(), "act-1");
    std::vector<std::string> third = sids(list(Value::of({{"page", 3}, {"pagesize", 10}})));
    // Page 3 of 10 skips 20 rows and holds the remaining 5. The order is that of insertion, not of
    // the sid as text, which would put act-10 right after act-1.
    EXPECT_EQ(third, (std::vector<std::string>{"act-21", "act-22", "act-23", "act-24", "act-25"}));
    // A zero page size or a negative page gives an empty list, yet the total is still counted.
    for (const Value& empty :
         {Value::of({{"page", 1}, {"pagesize", 0}}), Value::of({{"page", -2}, {"pagesize", 10}})}) {
        Value reply = list(empty);
        EXPECT_EQ(reply["totaltmp"], Value(25)) << json_write(empty);
        EXPECT_EQ(reply["actlist"], Value::record());
    }
}

TEST_P(ContentReviewGateway, AVerdictWithoutRemarkKeepsItAndLeavesThePluginStateAlone) {
    int64_t id = id_of("act-1");
    EXPECT_EQ(verdict(Value::of({{"id", id}, {"examine_status", 5}, {"examine_remark", "fine"}})),
              Value::of({{"result", 1}, {"status", true}}));
    Value stored = row("act-1");
    EXPECT_EQ(numint(stored["examine_status"]), 5);
    EXPECT_EQ(stored["examine_remark"], Value("fine"));
    // The date is checked only for being readable, since its exact value depends on the clock.
    EXPECT_TRUE(datestrtotime(stored["examine_date"].as_text()).has_value());

    // Moves the date far into the past, so the next verdict's new date is visible even if both
    // verdicts fall in the same second.
    run("UPDATE activities SET examine_date = '2000-01-01 00:00:00' WHERE id = ?", {id});
    // A verdict of 0 is accepted like the others; without a remark in the request the stored
    // "fine" must survive.
    EXPECT_EQ(verdict(Value::of({{"id", id}, {"examine_status", 0}}))["result"], Value(1));
    stored = row("act-1");
    EXPECT_EQ(numint(stored["examine_status"]), 0);
    EXPECT_EQ(stored["examine_remark"], Value("fine"));
    EXPECT_NE(stored["examine_date"], Value("2000-01-01 00:00:00"));
    EXPECT_EQ(
        numint(db_->first("SELECT examinestatus FROM plugin_extension WHERE dappuuid = 'act-1'").row["examinestatus"]),
        1);
    // An id that matches no row is no error: status stays true and result, 0, tells that nothing
    // changed.
    EXPECT_EQ(verdict(Value::of({{"id", 99999}, {"examine_status", 5}})), Value::of({{"result", 0}, {"status", true}}));
}

TEST_P(ContentReviewGateway, BadVerdictsAndStrangersChangeNothing) {
    int64_t id = id_of("act-4");
    // In turn: no id, no status, SQL text as the id, and the status as text instead of a number.
    // The third would match each row if it were pasted into the statement.
    for (const Value& bad : {Value::of({{"examine_status", 5}}), Value::of({{"id", id}}),
                             Value::of({{"id", "('1') OR 1=1 --"}, {"examine_status", 5}}),
                             Value::of({{"id", id}, {"examine_status", "5"}})}) {
        EXPECT_EQ(route("activity", "activities_examine", kAdmin, bad)["cmd"], Value("error")) << json_write(bad);
    }
    for (const char* function : {"activities_examine", "activities_examine_list"}) {
        // The caller created these activities and is still refused. The fields suit both
        // functions, so the refusal comes from who is calling and not from a malformed request.
        Value reply = activity(kCreator, function, Value::of({{"id", id}, {"examine_status", 5}, {"pagesize", 10}}));
        EXPECT_EQ(reply, Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}})) << function;
    }
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM activities WHERE examine_status <> 0").row["n"]), 0);
    // Type 1 finding 25 again confirms through the gateway what the count above reads from the
    // table.
    EXPECT_EQ(list(Value::of({{"searchtype", 1}, {"pagesize", 10}}))["totaltmp"], Value(25));
}

INSTANTIATE_TEST_SUITE_P(Content, ContentReviewGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
