// Work logs and schedules on a running node, on each test database, with the chain client on
// a fake chain: the older and newer log handlers, schedule entries with their reminders and
// history, the first-of-the-day token reward, and the writer and reviewer checks.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/hex.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/fake_chain.h"
#include "support/refusing_trigger.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Drives a real node over HTTP and checks each outcome in up to three places: the reply, the
// database rows and the payments recorded by a fake chain. The fixture starts the node and adds
// four accounts. Its helpers build on each other: route() sends a request, call() also checks the
// reply's name, typed() adds permissions and constraints, and new_log() and new_entry() create
// rows through typed(). Tests that need other settings restart the node on the same database, so
// rows written earlier stay available.
constexpr const char* kKey = "worklog-e2e-key";
constexpr const char* kApp = "worklog-app";
// rewards() compares the hex of these two texts with the payment memos, so they must match what
// the node writes byte for byte.
constexpr const char* kLogMatter = "日志奖励";
constexpr const char* kEntryMatter = "日程奖励";
// Some tests spell these ids out in text, such as "{7301,7302,7309}" or "user 7300", so a changed
// number has to be changed there too.
constexpr int64_t kWriter = 7300;
constexpr int64_t kOther = 7301;
constexpr int64_t kThird = 7302;
// This account is an administrator only because start_node() lists it under admins; its row is
// added like the others.
constexpr int64_t kAdmin = 7309;

class WorkLogsGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        start_node(true);
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kWriter, kOther, kThird, kAdmin}) add_account(*db_, vyid);
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }
    // `exempt`: functions open without a token, reached by user 0.
    void start_node(bool with_chain, const std::string& exempt = "") {
        // The old node is released first. Assigning alone would construct the new process while
        // the old one was still running on the same database.
        node_.reset();
        // `exempt` is pasted between the brackets as it is, so callers pass names already quoted
        // and separated by commas. Without the chain its section is left out of the settings
        // altogether.
        node_ = std::make_unique<NodeProcess>(
            VYNODE_BINARY, std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
                               "\"\nurl = \"localhost\"\nexempt = [" + exempt + "]\nadmins = [" +
                               std::to_string(kAdmin) + "]\n\n" +
                               (with_chain ? chain_.toml() + "\n" : "") + toml_database_section(test_db_));
    }

    void exec(const std::string& sql, const std::vector<Value>& params = {}) {
        DbResult done = db_->exec(sql, params);
        // A fatal assertion returns only from this helper, so the calling test is marked as failed
        // but goes on.
        ASSERT_TRUE(done.ok) << done.error;
    }
    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        // The query must name its number n, as in COUNT(*) AS n, because that is the column read
        // here.
        return numint(db_->first(sql, params).row["n"]);
    }

    Value route(int64_t vyid, const std::string& module, const std::string& function, Value fields) {
        // `fields` is taken by value, so a request kept by the caller, such as a row of a case
        // table, isn't changed by these additions.
        fields.set("modulename", module);
        fields.set("functionname", function);
        // User 0 stands for a request without a token. It reaches a handler only where
        // start_node() was given that function as exempt.
        if (vyid == 0) return post_route(node_->web_port(), fields);
        return post_route(node_->web_port(), fields, bearer_for(kKey, vyid));
    }
    Value call(int64_t vyid, const std::string& module, const std::string& function, Value fields) {
        Value reply = route(vyid, module, function, std::move(fields));
        // A handled request is answered under its own name, for example "dailylog_setresult" for
        // dailylog_set. Requests expected to end in cmd "error" therefore go through route()
        // instead.
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    // A type-3 request of the app; public unless `constraints` says otherwise.
    Value typed(int64_t vyid, const std::string& module, const std::string& function, Value fields, int64_t operid = 0,
                Value constraints = Value::of({{"rangetype", 1}})) {
        // Permissions set by the caller win, and `operid` is then ignored. Constraints are always
        // replaced by the argument, even if `fields` already has some.
        if (!fields.has("permissions"))
            fields.set("permissions", Value::of({{"modid", "mod-work"}, {"appid", kApp}, {"operid", operid}}));
        fields.set("constraints", std::move(constraints));
        return call(vyid, module, function, std::move(fields));
    }
    std::string new_log(int64_t vyid, const std::string& title = "Done today") {
        Value added = typed(vyid, "dailylog", "dailylog_new_mod",
                            Value::of({{"logtype", 1}, {"logtitle", title}, {"logtoday", "work"}}));
        // Failures here are non-fatal, so the id may be empty when one is reported.
        // ParallelFirstLogsPayAtMostOnce also calls this helper from several threads.
        EXPECT_EQ(added["result"], Value(0)) << json_write(added);
        return request_text(added["sid"]);
    }
    Value flat_log(int64_t vyid, Value fields) {
        // Only missing fields are filled in. A caller's own logrefer stays, but an absent one
        // becomes "{}", so a test of the missing field can't use this helper.
        for (auto [key, value] : {std::pair<const char*, Value>{"rangetype", 1}, {"logrefer", "{}"}, {"logtype", 1}})
            if (!fields.has(key)) fields.set(key, value);
        return call(vyid, "dailylog", "dailylog_set", std::move(fields));
    }
    std::string new_entry(int64_t vyid, Value fields = Value::record()) {
        // OthersCannotChangeLogsEntriesOrContent looks for this default title to show that a
        // refused edit changed nothing.
        if (!fields.has("title")) fields.set("title", "Meeting");
        Value added = typed(vyid, "programme", "addprogramme", std::move(fields));
        EXPECT_EQ(added["result"], Value(0)) << json_write(added);
        return request_text(added["sid"]);
    }
    // The reward payments sent to the chain with that matter.
    std::vector<Value> rewards(const char* matter) {
        std::vector<Value> found;
        // Payments come back in the order the fake chain lists its submit calls, and the tests
        // rely on this when they index the result: [0] is the earlier payment and [1] the later
        // one.
        for (const Value& submit : chain_.calls("submit")) {
            const Value& tx = submit["params"][1]["tx_json"];
            // The matter may sit in any of the transaction's memos, so each one is compared, in
            // hex as it is sent.
            for (const auto& [at, memo] : tx["Memos"].as_record())
                if (memo["Memo"]["MemoData"] == Value(tohex(matter))) found.push_back(tx);
        }
        return found;
    }
    std::string remark_of(const Value& tx) {
        for (const auto& [at, memo] : tx["Memos"].as_record())
            if (memo["Memo"]["MemoType"] == Value(tohex("remark")))
                return fromhex(memo["Memo"]["MemoData"].as_text()).value_or("");
        return "";
    }

    FakeChain chain_;
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(WorkLogsGateway, TheFirstLogAndTheFirstEntryOfADayArePaidOnce) {
    // Paid: the day's first newer log, from the fund, once.
    std::string first = new_log(kWriter);
    // The payment is looked up right after the reply, so it has to be submitted before the node
    // answers.
    std::vector<Value> paid = rewards(kLogMatter);
    ASSERT_EQ(paid.size(), 1u);
    // The amount is drawn from a range, so only its bounds and step are checked: 50000, 51000 and
    // 200000 would pass, while 50500 or 201000 would not.
    int64_t units = std::stoll(paid[0]["Amount"].as_text());
    EXPECT_EQ(units % 1000, 0);
    EXPECT_GE(units, 50000);
    EXPECT_LE(units, 200000);
    // The remark carries the id of the log, which ties the payment to this log and not just to its
    // writer.
    EXPECT_EQ(remark_of(paid[0]), "{type='dailylog',logid='" + first + "'}");
    // The paying account is the one stored for user 300, not one belonging to the writer.
    EXPECT_EQ(paid[0]["Account"],
              db_->first("SELECT account_id FROM userchain WHERE vyid = 300").row["account_id"]);
    new_log(kWriter);
    EXPECT_EQ(rewards(kLogMatter).size(), 1u);

    // A schedule entry is paid on its own; deleting the day's first and writing again is not.
    std::string entry = new_entry(kWriter);
    // The count is asserted before [0] is read on the next line, since indexing an empty vector is
    // undefined.
    ASSERT_EQ(rewards(kEntryMatter).size(), 1u);
    EXPECT_EQ(remark_of(rewards(kEntryMatter)[0]), "{type='programme',sid='" + entry + "'}");
    // Deleting the paid entry must not make the day look unused, or a writer could collect again
    // by deleting and writing anew.
    EXPECT_EQ(typed(kWriter, "programme", "delprogramme", Value::of({{"sid", entry}}))["result"], Value(1));
    new_entry(kWriter);
    EXPECT_EQ(rewards(kEntryMatter).size(), 1u);
    EXPECT_EQ(rewards(kLogMatter).size(), 1u);

    // An older log earlier that day counts as the first.
    ASSERT_EQ(flat_log(kOther, Value::of({{"logtoday", "older"}}))["result"], Value(0));
    // kOther has not been paid yet, so a payment for this log would raise the count from 1 to 2.
    new_log(kOther);
    EXPECT_EQ(rewards(kLogMatter).size(), 1u);

    // A log at 23:59:59 yesterday leaves today's first log paid.
    std::string yesterday = request_text(flat_log(kThird, Value::of({{"logtoday", "late"}}))["logid"]);
    // The log is created now and then moved back to the last second before today. A handler that
    // looked back 24 hours instead of comparing calendar days would still count it and refuse
    // today's reward.
    exec("UPDATE dailylog SET createdate = ? WHERE logid = ?",
         {local_time_as("%Y-%m-%d 23:59:59", std::time(nullptr) - 24 * 3600), yesterday});
    std::string today = new_log(kThird);
    // One payment came from kWriter's first log; kOther's log added none, so the second can only
    // be for kThird.
    ASSERT_EQ(rewards(kLogMatter).size(), 2u);
    EXPECT_EQ(remark_of(rewards(kLogMatter)[1]), "{type='dailylog',logid='" + today + "'}");
}

TEST_P(WorkLogsGateway, ParallelFirstLogsPayAtMostOnce) {
    std::vector<std::thread> writers;
    // All ten threads write as the same user, so they compete for a single daily reward.
    for (int i = 0; i < 10; ++i) writers.emplace_back([&] { new_log(kWriter); });
    for (std::thread& t : writers) t.join();
    // Losing the race for the reward must not cost anyone their log: all ten rows have to be
    // there.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dailylog WHERE vyid = ?", {kWriter}), 10);
    // The limit is an upper bound. No payment at all would also pass, but a second one would not.
    EXPECT_LE(rewards(kLogMatter).size(), 1u);
}

TEST_P(WorkLogsGateway, WithTheChainOffALogIsSavedAndNothingPaid) {
    // Replaces the node that SetUp started with one whose settings have no chain section, on the
    // same database.
    start_node(false);
    std::string id = new_log(kWriter);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dailylog WHERE logid = ?", {id}), 1);
    EXPECT_TRUE(chain_.calls("submit").empty());
    EXPECT_EQ(typed(kWriter, "dailylog", "dailylog_info_mod", Value::of({{"sid", id}}))["result"], Value(1));
}

TEST_P(WorkLogsGateway, OlderLogsCountLikesAndCommentsOnTheRow) {
    Value added = flat_log(kWriter, Value::of({{"logrefer", "{7301,7302,7309}"}, {"logtoday", "older"}}));
    ASSERT_EQ(added["result"], Value(0)) << json_write(added);
    std::string id = request_text(added["logid"]);
    // Each id listed in logrefer becomes a row of its own, so three ids give three rows.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dailylog_refer WHERE logid = ?", {id}), 3);
    struct Step {
        int64_t reviewtype;
        int64_t praisecount;
        int64_t reviewcount;
    };
    // The steps build on each other. The first like raises praisecount to 1 and the same user's
    // second like takes it back to 0. Comments don't toggle: two of them bring reviewcount to 1
    // and then 2.
    for (Step step : {Step{0, 1, 0}, Step{0, 0, 0}, Step{1, 0, 1}, Step{1, 0, 2}}) {
        Value reviewed = call(kOther, "dailylog", "dailylog_review_set",
                              Value::of({{"logid", id}, {"reviewtype", step.reviewtype}, {"reviewtxt", "fine"}}));
        EXPECT_EQ(reviewed["totalstatus"], Value(0)) << json_write(reviewed);
        Value row = db_->first("SELECT praisecount, reviewcount FROM dailylog WHERE logid = ?", {id}).row;
        EXPECT_EQ(numint(row["praisecount"]), step.praisecount);
        EXPECT_EQ(numint(row["reviewcount"]), step.reviewcount);
    }
    // kOther is the only reviewer so far, so whichever row the query picks belongs to kOther. That
    // makes the refusal for kThird and the later removal by kOther meaningful.
    std::string review =
        db_->first("SELECT logreviewid FROM dailylog_review WHERE logid = ? LIMIT 1", {id}).row["logreviewid"].as_text();
    Value foreign = call(kThird, "dailylog", "dailylog_review_set",
                         Value::of({{"edittype", 2}, {"logreviewid", review}, {"logid", id}}));
    EXPECT_EQ(foreign["result"], Value(-403));
    // The deleted review's own log is recounted, whatever log the request names.
    Value removed = call(kOther, "dailylog", "dailylog_review_set",
                         Value::of({{"edittype", 2}, {"logreviewid", review}, {"logid", "another-log"}}));
    // The request names "another-log" on purpose. The reply must give the review's real log, and
    // that log's reviewcount must fall from 2 to 1.
    EXPECT_EQ(removed["result"], Value(1)) << json_write(removed);
    EXPECT_EQ(removed["logid"], Value(id));
    EXPECT_EQ(numint(db_->first("SELECT reviewcount FROM dailylog WHERE logid = ?", {id}).row["reviewcount"]), 1);
    // A log that does not exist takes no likes or comments.
    Value nowhere = call(kOther, "dailylog", "dailylog_review_set",
                         Value::of({{"logid", "no-such-log"}, {"reviewtype", 1}, {"reviewtxt", "x"}}));
    EXPECT_EQ(nowhere["status"], Value(false)) << json_write(nowhere);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dailylog_review WHERE logid = 'no-such-log'", {}), 0);

    // Others' logs page by logs, whatever their referred users.
    flat_log(kWriter, Value::of({{"logrefer", "{7301,7302}"}}));
    // The two logs have three and two referred users. Counting joined rows would give a total of
    // 5, whereas counting logs gives 2, of which a page size of 1 returns one.
    Value page = call(kOther, "dailylog", "dailylog_getlist", Value::of({{"type", 1}, {"page", 0}, {"pagesize", 1}}));
    EXPECT_EQ(page["total"], Value(2)) << json_write(page);
    ASSERT_EQ(page["loglist"].seq_len(), 1u);
    // Lists in replies are indexed from 1, so [1] is the first log. minezan is 0 because kOther's
    // like was taken back above.
    EXPECT_EQ(page["loglist"][1]["minezan"], Value(0));
    EXPECT_EQ(page["loglist"][1]["svyname"], Value("user 7300"));
    // Type 0 asks for the caller's own logs, and kOther has written none.
    Value own = call(kOther, "dailylog", "dailylog_getlist", Value::of({{"type", 0}, {"pagesize", 10}}));
    EXPECT_EQ(own["total"], Value(0));
    Value opened = call(kOther, "dailylog", "dailylog_get", Value::of({{"logid", id}}));
    EXPECT_EQ(opened["loginfo"]["logid"], Value(id)) << json_write(opened);
}

TEST_P(WorkLogsGateway, UnreadableReferredUsersAndFailedInsertsWriteNothing) {
    int64_t logs = count("SELECT COUNT(*) AS n FROM dailylog");
    // The three cases are a list that is never closed, a keyed table instead of a list, and no
    // field at all. They go through route() because flat_log() would fill in the missing one.
    for (Value logrefer : {Value("{1,2"), Value("{a=1}"), Value()}) {
        Value fields = Value::of({{"rangetype", 1}, {"logtype", 1}});
        if (logrefer.is_present()) fields.set("logrefer", logrefer);
        Value reply = route(kWriter, "dailylog", "dailylog_set", fields);
        EXPECT_EQ(reply["cmd"], Value("error")) << json_write(reply);
    }
    // Makes the database refuse the log row itself while the request is otherwise valid. The
    // referred users it names must then not be left behind without their log.
    refuse_inserts(*db_, "dailylog", "logtoday", "refuse-me");
    Value failed = flat_log(kWriter, Value::of({{"logrefer", "{7301,7302}"}, {"logtoday", "refuse-me"}}));
    EXPECT_EQ(failed["status"], Value(false)) << json_write(failed);
    refuse_inserts(*db_, "programme", "title", "refuse-me");
    // The reminder is there so that the count of programme_remind below can show whether a failed
    // entry leaves one behind.
    Value entry = typed(kWriter, "programme", "addprogramme",
                        Value::of({{"title", "refuse-me"}, {"remind", Value::list({Value::of({{"remindtime", "09:00"}, {"remindtype", 1}})})}}));
    EXPECT_EQ(entry["status"], Value(false)) << json_write(entry);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dailylog"), logs);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dailylog_refer"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM programme_remind"), 0);
    // typed() sends constraints with the entry, so those must also be missing after the refused
    // insert.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_constraint"), 0);
    Value zero = route(kWriter, "dailylog", "dailylog_getlist", Value::of({{"pagesize", 0}}));
    EXPECT_EQ(zero["cmd"], Value("error"));
    // A negative page is treated differently from a page size of 0: it gets a normal reply with an
    // empty list, not an error.
    Value negative = typed(kWriter, "programme", "getprogramme", Value::of({{"page", -1}}));
    EXPECT_EQ(negative["glist"].seq_len(), 0u) << json_write(negative);
}

TEST_P(WorkLogsGateway, NewerHandlersAnswerTheirCodes) {
    std::string log = new_log(kWriter);
    // Permissions are present here but the app id is empty, which is answered with -2. Leaving
    // permissions out entirely is an error reply instead, checked after the table.
    Value no_app = Value::of({{"modid", "mod-work"}, {"appid", ""}, {"operid", 0}});
    struct Case {
        int64_t vyid;
        const char* module;
        const char* function;
        Value fields;
        int64_t code;
    };
    // The codes are not uniform. In many handlers -1 means no user, -2 no app, -3 an unknown id
    // and -4 a missing id. But editprogramme answers -1 to a missing id, and gethistory answers -1
    // to missing or empty categories and -2 to no user.
    const Case cases[] = {
        {0, "dailylog", "dailylog_getlist_mod", Value::record(), -1},
        {kWriter, "dailylog", "dailylog_getlist_mod", Value::of({{"permissions", no_app}}), -2},
        {0, "dailylog", "dailylog_new_mod", Value::record(), -1},
        {0, "dailylog", "dailylog_edit_mod", Value::of({{"sid", log}}), -1},
        {0, "dailylog", "dailylog_info_mod", Value::of({{"sid", log}}), -1},
        {kWriter, "dailylog", "dailylog_info_mod", Value::of({{"sid", log}, {"permissions", no_app}}), -2},
        {kWriter, "dailylog", "dailylog_info_mod", Value::record(), -4},
        {kWriter, "dailylog", "dailylog_info_mod", Value::of({{"sid", "no-such-log"}}), -3},
        {kWriter, "dailylog", "dailylog_del_mod", Value::record(), -4},
        {0, "programme", "getprogramme", Value::record(), -1},
        {kWriter, "programme", "getprogramme", Value::of({{"permissions", no_app}}), -2},
        {0, "programme", "getprogrammeinfo", Value::of({{"sid", "x"}}), -1},
        {kWriter, "programme", "getprogrammeinfo", Value::of({{"sid", "x"}, {"permissions", no_app}}), -2},
        {kWriter, "programme", "getprogrammeinfo", Value::record(), -4},
        {kWriter, "programme", "getprogrammeinfo", Value::of({{"sid", "no-such-entry"}}), -3},
        {kWriter, "programme", "delprogramme", Value::record(), -4},
        {kWriter, "programme", "editprogramme", Value::record(), -1},
        {kWriter, "programme", "gethistory", Value::record(), -1},
        {kWriter, "programme", "gethistory", Value::of({{"itype", Value::record()}}), -1},
        {0, "programme", "gethistory", Value::of({{"itype", Value::list({1})}}), -2},
    };
    Value without = route(kWriter, "dailylog", "dailylog_getlist_mod", Value::record());
    EXPECT_EQ(without["cmd"], Value("error")) << json_write(without);
    // Token users first, then user 0 on a node where those functions need no token.
    std::string open;
    // Joins module and function with an underscore and quotes the result, giving for example
    // "dailylog_dailylog_new_mod", with commas between the names.
    for (const Case& c : cases)
        if (c.vyid == 0) open += std::string(open.empty() ? "" : ", ") + "\"" + c.module + "_" + c.function + "\"";
    for (bool anonymous : {false, true}) {
        // The node is restarted only once, for the second pass. The log created at the start is
        // still in the database and its id stays valid.
        if (anonymous) start_node(true, open);
        for (const Case& c : cases) {
            if ((c.vyid == 0) != anonymous) continue;
            // typed() adds permissions only to cases without any, so the empty app id of `no_app`
            // reaches the handler unchanged.
            Value reply = typed(c.vyid, c.module, c.function, c.fields);
            EXPECT_EQ(reply["result"], Value(c.code)) << c.function << " " << json_write(reply);
            EXPECT_EQ(reply["status"], Value(false));
        }
    }
}

TEST_P(WorkLogsGateway, NewerLogsListOpenAndKeepTheirReviewsOnEdit) {
    std::string mine = new_log(kWriter, "Mine");
    std::string theirs = new_log(kOther, "Theirs");
    // Both filters must leave out the caller's own log: two public logs exist, but only the other
    // user's is listed.
    for (int64_t filter : {2, 3}) {
        Value listed = typed(kWriter, "dailylog", "dailylog_getlist_mod", Value::of({{"filter", filter}}));
        ASSERT_EQ(listed["glist"].seq_len(), 1u) << json_write(listed);
        EXPECT_EQ(listed["glist"][1]["sid"], Value(theirs));
        EXPECT_EQ(listed["glist"][1]["caption"], Value("Theirs"));
        EXPECT_EQ(listed["glist"][1]["logtoday"], Value("work"));
    }
    // One row has itype 0 and the other itype 1, both by kOther on kWriter's log. They are
    // inserted directly, so the test needs no comment handler to prepare them.
    exec("INSERT INTO plugin_comments (sid, dappid, dappuuid, vyid, itype, createdate) VALUES "
         "(?, ?, ?, ?, 0, '2026-01-01 00:00:00'), (?, ?, ?, ?, 1, '2026-01-01 00:00:00')",
         {mine + "-like", kApp, mine, kOther, mine + "-comment", kApp, mine, kOther});
    exec("INSERT INTO plugin_favorites (sid, appid, dappuuid, vyid, title, createdate) VALUES "
         "(?, ?, ?, ?, 'kept', '2026-01-01 00:00:00')",
         {mine + "-favourite", kApp, mine, kOther});
    // The edit sends operid 1, whereas new_log() leaves it at 0.
    Value edited = typed(kWriter, "dailylog", "dailylog_edit_mod",
                         Value::of({{"sid", mine}, {"logtitle", "Changed"}, {"logtype", 2}}), 1);
    EXPECT_EQ(edited["result"], Value(0)) << json_write(edited);
    // An edit must update the log without dropping what others attached to it, so both rows still
    // have to be found under the log's id.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_comments WHERE dappuuid = ?", {mine}), 2);
    // The log is opened as kOther, the user of the like and the favourite, because minepraise and
    // favorites describe the user who asks.
    Value opened = typed(kOther, "dailylog", "dailylog_info_mod", Value::of({{"sid", mine}}));
    ASSERT_EQ(opened["result"], Value(1)) << json_write(opened);
    EXPECT_EQ(opened["glist"][1]["caption"], Value("Changed"));
    EXPECT_EQ(opened["glist"][1]["minepraise"], Value(1));
    EXPECT_EQ(opened["glist"][1]["favorites"], Value(1));
    EXPECT_EQ(opened["glist"][1]["favoritessid"], Value(mine + "-favourite"));
    EXPECT_TRUE(opened["glist"][1].has("constraintlist"));

    // A private log is missing to others, there for its writer and administrators.
    Value hidden = typed(kWriter, "dailylog", "dailylog_new_mod", Value::of({{"logtitle", "Private"}}), 0,
                         Value::of({{"rangetype", 0}}));
    std::string secret = request_text(hidden["sid"]);
    // Others get -3, the same answer as for an id that doesn't exist, so the reply doesn't reveal
    // that the private log is there.
    EXPECT_EQ(typed(kOther, "dailylog", "dailylog_info_mod", Value::of({{"sid", secret}}))["result"], Value(-3));
    EXPECT_EQ(typed(kAdmin, "dailylog", "dailylog_info_mod", Value::of({{"sid", secret}}))["result"], Value(1));
    EXPECT_EQ(typed(kWriter, "dailylog", "dailylog_info_mod", Value::of({{"sid", secret}}))["result"], Value(1));
    // The older handler has to hide a log written through the newer one as well; it does so with
    // an error reply.
    EXPECT_EQ(route(kOther, "dailylog", "dailylog_get", Value::of({{"logid", secret}}))["cmd"], Value("error"));
}

TEST_P(WorkLogsGateway, EntriesKeepRemindersTimesAndHistory) {
    Value reminders = Value::list({Value::of({{"remindtime", "2026-01-01 09:00:00"}, {"remindtype", 1}}),
                                   Value::of({{"remindtime", "2026-01-01 10:00:00"}, {"remindtype", 2}})});
    std::string sid = new_entry(kWriter, Value::of({{"itype", 2}, {"title", "Plan"}, {"content", "c1"}, {"remind", reminders}}));
    Value row = db_->first("SELECT starttime, endtime, createdate FROM programme WHERE sid = ?", {sid}).row;
    // The entry was sent without a start or end time, so both must fall back to its creation time.
    EXPECT_EQ(row["starttime"], Value(request_text(row["createdate"])));
    EXPECT_EQ(row["endtime"], Value(request_text(row["createdate"])));

    Value opened = typed(kOther, "programme", "getprogrammeinfo", Value::of({{"sid", sid}}));
    ASSERT_EQ(opened["result"], Value(1)) << json_write(opened);
    const Value& item = opened["glist"][1];
    // When an entry is opened, its caption is the writer's name directly followed by the title:
    // "user 7300" and "Plan" without a space.
    EXPECT_EQ(item["caption"], Value("user 7300Plan"));
    ASSERT_EQ(item["remind"].seq_len(), 2u);
    EXPECT_EQ(item["remind"][2]["remindtype"], Value(2));
    Value listed = typed(kOther, "programme", "getprogramme", Value::record());
    ASSERT_EQ(listed["glist"].seq_len(), 1u);
    // Lists leave the reminders out and show the content as abstract; only opening an entry
    // returns its reminders.
    EXPECT_FALSE(listed["glist"][1].has("remind"));
    EXPECT_EQ(listed["glist"][1]["abstract"], Value("c1"));
    Value hidden = typed(kWriter, "programme", "addprogramme", Value::of({{"title", "Private"}, {"itype", 3}}), 0,
                         Value::of({{"rangetype", 0}}));
    std::string secret = request_text(hidden["sid"]);
    EXPECT_EQ(typed(kOther, "programme", "getprogrammeinfo", Value::of({{"sid", secret}}))["result"], Value(-3));
    EXPECT_EQ(typed(kAdmin, "programme", "getprogrammeinfo", Value::of({{"sid", secret}}))["result"], Value(1));

    // An edit replaces the reminders as a whole. This one sends none, so the two saved before must
    // be gone.
    EXPECT_EQ(typed(kWriter, "programme", "editprogramme", Value::of({{"sid", sid}, {"itype", 2}, {"title", "Plan"}}))["result"],
              Value(0));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM programme_remind WHERE pid = ?", {sid}), 0);
    // "soon" is not a number, so the request is refused. Permissions are written out by hand
    // because route() doesn't add them.
    Value bad = route(kWriter, "programme", "editprogramme",
                      Value::of({{"sid", sid}, {"remind", Value::list({Value::of({{"remindtype", "soon"}})})},
                                 {"permissions", Value::of({{"appid", kApp}})}}));
    EXPECT_EQ(bad["cmd"], Value("error"));

    // History: categories in the order given, newest first, `num` each.
    exec("UPDATE programme SET createdate = '2026-01-01 08:00:00' WHERE sid = ?", {sid});
    new_entry(kWriter, Value::of({{"itype", 2}, {"content", "c2"}}));
    new_entry(kWriter, Value::of({{"itype", 2}, {"content", "c3"}}));
    new_entry(kWriter, Value::of({{"itype", 1}, {"content", "d1"}}));
    // Together with the update above this fixes the order within category 2: the entry edited
    // above is at 08:00, c2 at 09:00, and c3 keeps its later creation time.
    exec("UPDATE programme SET createdate = '2026-01-01 09:00:00' WHERE content = 'c2'");
    Value history = call(kWriter, "programme", "gethistory", Value::of({{"itype", Value::list({2, 1})}, {"num", 2}}));
    // Category 2 has three entries, but num 2 keeps just c3 and c2. Category 1 adds d1, which
    // makes three. d1 comes last because the request puts category 2 first, not because of its
    // date.
    ASSERT_EQ(history["glist"].seq_len(), 3u) << json_write(history);
    EXPECT_EQ(history["glist"][1]["content"], Value("c3"));
    EXPECT_EQ(history["glist"][2]["content"], Value("c2"));
    EXPECT_EQ(history["glist"][3]["content"], Value("d1"));
}

TEST_P(WorkLogsGateway, OthersCannotChangeLogsEntriesOrContent) {
    std::string older = request_text(flat_log(kWriter, Value::of({{"logtoday", "kept"}}))["logid"]);
    std::string newer = new_log(kWriter);
    std::string entry = new_entry(kWriter, Value::of({{"content", "kept"}}));
    struct Case {
        const char* module;
        const char* function;
        Value fields;
        // Chooses the sender: typed() for handlers that get permissions and constraints, call()
        // for requests sent with just the listed fields.
        bool typed;
    };
    const Case cases[] = {
        {"dailylog", "dailylog_set", Value::of({{"edittype", 1}, {"logid", older}, {"logtoday", "changed"}}), false},
        {"dailylog", "dailylog_set", Value::of({{"edittype", 2}, {"logid", older}}), false},
        {"dailylog", "dailylog_set", Value::of({{"edittype", 5}, {"logid", older}, {"rangetype", 0}}), false},
        {"dailylog", "dailylog_set", Value::of({{"edittype", 5}, {"logid", newer}}), false},
        {"dailylog", "dailylog_edit_mod", Value::of({{"sid", newer}, {"logtitle", "changed"}}), true},
        {"dailylog", "dailylog_del_mod", Value::of({{"sid", newer}}), true},
        {"programme", "editprogramme", Value::of({{"sid", entry}, {"title", "changed"}}), true},
        {"programme", "editprogrammeforcontent", Value::of({{"sid", entry}, {"content", "changed"}}), false},
        {"programme", "delprogramme", Value::of({{"sid", entry}}), false},
    };
    // Refused edits sent through typed() carry constraints, so the number of stored rows is taken
    // first and must be the same afterwards.
    int64_t plugin_rows = count("SELECT COUNT(*) AS n FROM plugin_constraint");
    for (const Case& c : cases) {
        Value reply = c.typed ? typed(kOther, c.module, c.function, c.fields) : call(kOther, c.module, c.function, c.fields);
        EXPECT_EQ(reply["result"], Value(-403)) << c.function << " " << json_write(reply);
    }
    // The writer's own edit under another app is refused too.
    Value elsewhere = typed(kWriter, "dailylog", "dailylog_edit_mod",
                            Value::of({{"sid", newer}, {"permissions", Value::of({{"appid", "other-app"}})}}));
    // The writer matches here but the app doesn't. Being the writer is not enough when the request
    // comes under another app id.
    EXPECT_EQ(elsewhere["result"], Value(-403));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM plugin_constraint"), plugin_rows);
    // Both logs must still have status 0. The refused requests included deletions and a change of
    // rangetype, which this count would show.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dailylog WHERE vyid = ? AND status = 0", {kWriter}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM programme WHERE content = 'kept' AND title = 'Meeting'"), 1);

    // The writer's and an administrator's edits pass and keep the writer.
    EXPECT_EQ(call(kAdmin, "dailylog", "dailylog_set", Value::of({{"edittype", 1}, {"logid", older}, {"rangetype", 1}}))["result"],
              Value(0));
    // The administrator's edit sets status to 1 but must leave vyid on kWriter, so editing doesn't
    // take a log over.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM dailylog WHERE logid = ? AND vyid = ? AND status = 1", {older, kWriter}), 1);
    EXPECT_EQ(call(kWriter, "programme", "editprogrammeforcontent", Value::of({{"sid", entry}, {"content", "new"}}))["result"],
              Value(1));
}

TEST_P(WorkLogsGateway, ParallelLikesOfOneReviewerLeaveAMatchingCount) {
    std::string id = request_text(flat_log(kWriter, Value::record())["logid"]);
    std::vector<std::thread> likes;
    // Likes toggle, so twenty requests by one user may end with or without a like, depending on
    // how they interleave.
    for (int i = 0; i < 20; ++i)
        likes.emplace_back([&] {
            call(kOther, "dailylog", "dailylog_review_set", Value::of({{"logid", id}, {"reviewtype", 0}}));
        });
    for (std::thread& t : likes) t.join();
    int64_t rows = count("SELECT COUNT(*) AS n FROM dailylog_review WHERE logid = ? AND reviewtype = 0", {id});
    EXPECT_LE(rows, 1);
    // The stored counter is compared with the actual rows, not with a fixed number. Either 0 and 0
    // or 1 and 1 is right; a lost update would leave them apart.
    EXPECT_EQ(numint(db_->first("SELECT praisecount FROM dailylog WHERE logid = ?", {id}).row["praisecount"]), rows);
}

INSTANTIATE_TEST_SUITE_P(WorkLogs, WorkLogsGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
