// Reading conversations on a running node, on each test database: users log in through the
// gateway and send to each other; the conversation list, a history page, the unread clearing
// and its receipt are read back through the gateway and the users' websocket links.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <string>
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

// Follows private and group conversations through a live node, from sending to the read receipt.
// SetUp creates three accounts and a friendship between two of them; the test sends through the
// gateway with tokens that bearer() fetches on first use, and compares replies with the rows in
// the node's database. The steps of the test build on each other: the unread counters must be
// cleared by reading the history before the later messages are sent, or the totals in the
// conversation list would not add up.
constexpr int64_t kAnn = 5000401;
constexpr int64_t kBea = 5000402;
constexpr int64_t kStan = 5000403;  // a stranger
constexpr int64_t kSystem = 501;
constexpr int64_t kGroup = 5000;

// The exempt entry lets a login function be called without a token, which a user does not have
// before logging in.
std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"conversations-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\n\n" +
           toml_database_section(db);
}

class ConversationsGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kAnn, kBea, kStan}) add_account(*db_, vyid);
        // Friendship is stored as one row per direction, so Ann and Bea need two. Stan gets an
        // account but no such row, which makes him a stranger to Bea.
        for (auto [owner, other] : {std::pair{kAnn, kBea}, std::pair{kBea, kAnn}})
            exec("INSERT INTO userfriend (vyid, friendvyid, istatus) VALUES (?, ?, 0)", {owner, other});
    }
    void TearDown() override {
        // The node goes before the test's own connection, while the description of the database in
        // test_db_ outlives both.
        node_.reset();
        db_.reset();
    }

    // A failed ASSERT leaves only this helper; the calling test goes on, with the failure
    // recorded.
    void exec(const std::string& sql, const std::vector<Value>& params) { ASSERT_TRUE(db_->exec(sql, params).ok) << sql; }
    std::string ago(int64_t seconds) { return local_time_text(std::time(nullptr) - seconds); }
    const std::string& bearer(int64_t vyid) {
        // The first access inserts an empty string, which marks a user who has not logged in yet;
        // the login then fills it in place. References into a std::map stay valid when other users
        // are added, so returning one is sound.
        std::string& token = bearers_[vyid];
        if (token.empty()) token = login_reply(node_->web_port(), vyid)["token"].as_text();
        return token;
    }
    // The request is taken by value, so setting the function name does not touch the caller's
    // copy.
    Value fun(int64_t vyid, const std::string& op, Value request) {
        request.set("functionname", op);
        return post_route(node_->web_port(), request, bearer(vyid));
    }
    void send(int64_t from, int64_t to, const std::string& text) {
        EXPECT_EQ(fun(from, "msg_send", Value::of({{"tovyid", to}, {"msg_type", 0}, {"msg", text}}))["code"], Value(0));
    }
    // A conversation has one row per side, keyed "owner>partner": "5000402>5000401" is Bea's view
    // of Ann, and swapping the arguments reads Ann's view of Bea.
    int64_t unread(int64_t owner, int64_t partner) {
        return numint(db_->first("SELECT unreaded FROM message_list WHERE msglistid = ?",
                                 {std::to_string(owner) + ">" + std::to_string(partner)})
                          .row["unreaded"]);
    }

    // What the node holds besides what the users send: a system account's message to Bea and
    // Bea's group on do-not-disturb with a message in it.
    void add_system_message_and_group() {
        // The message is stored twice under the same msgid, with sendtype 0 and 1; the placeholder
        // for sendtype takes the loop variable.
        for (int64_t copy : {0, 1})
            exec("INSERT INTO message (msgid, sendvyid, tovyid, message, type, status, from_user, op, parent, sendtype, "
                 "ischain, created) VALUES ('welcome', ?, ?, 'welcome', 0, 0, 'nil', 'msg', '', ?, 0, ?)",
                 {kSystem, kBea, copy, ago(100)});
        // Bea's entry for the system account, with 1 unread. Its time, 100 seconds ago, places it
        // between Ann's later message and the group.
        exec("INSERT INTO message_list (msglistid, sendvyid, tovyid, message, lastmsgid, type, unreaded, from_user, "
             "favorite_type, updated) VALUES (?, ?, ?, 'welcome', 'welcome', 0, 1, 'nil', '', ?)",
             {std::to_string(kBea) + ">" + std::to_string(kSystem), kBea, kSystem, ago(100)});
        exec("INSERT INTO room (roomid, roomname, roomtype, createvyid) VALUES (?, 'Quiet', 1, ?)", {kGroup, kAnn});
        // The 4 unread messages are there to be left out: disturbing is 1, so they must not reach
        // the total that Bea is shown.
        exec("INSERT INTO roomuser (roomid, vyid, disturbing, unreaded) VALUES (?, ?, 1, 4)", {kGroup, kBea});
        // At 200 seconds old, the group's message is the oldest of the three conversations and
        // must be listed last.
        exec("INSERT INTO roommessage (msgid, sendvyid, roomid, message, type, status, from_user, op, parent, sendtype, "
             "ischain, created) VALUES ('g1', ?, ?, 'hello group', 0, 0, 'nil', 'roommsg', '', 0, 0, ?)",
             {kAnn, kGroup, ago(200)});
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
};

TEST_P(ConversationsGateway, HistoryListAndClearing) {
    // Even numbers go from Ann to Bea (23 messages), odd ones back (22).
    for (int i = 0; i < 45; ++i) send(i % 2 == 0 ? kAnn : kBea, i % 2 == 0 ? kBea : kAnn, "text " + std::to_string(i));
    // Bea's counter is expected at 45, not 23: it rises with her own messages as well as with
    // Ann's.
    EXPECT_EQ(unread(kBea, kAnn), 45);

    Value history = fun(kBea, "msg_getoffline", Value::of({{"tovyid", kAnn}, {"page", 0}, {"pagesize", 20}}));
    EXPECT_EQ(history["cmd"], Value("fun"));
    EXPECT_EQ(history["op"], Value("msg_getoffline"));
    // 45 messages in pages of 20 make 3 pages.
    EXPECT_EQ(history["total"], Value(3));
    EXPECT_EQ(history["totalrecord"], Value(45));
    ASSERT_EQ(history["slist"].seq_len(), 20u);
    for (int64_t i = 1; i <= 20; ++i)
        EXPECT_EQ(history["slist"][i]["message"], Value("text " + std::to_string(24 + i))) << i;
    // Entry 20 is number 44, an even one, so its sender is Ann.
    EXPECT_EQ(history["slist"][20]["sendinfo"]["svyname"], Value("user " + std::to_string(kAnn)));
    // Fetching the history has cleared the counter without a separate request, and Ann's side
    // stands at 0 too.
    EXPECT_EQ(unread(kBea, kAnn), 0);
    EXPECT_EQ(unread(kAnn, kBea), 0);

    add_system_message_and_group();
    send(kStan, kBea, "who are you");
    send(kStan, kBea, "hello?");
    send(kAnn, kBea, "newest");
    Value list = fun(kBea, "msg_getdisuser", Value::of({{"page", 0}, {"pagesize", 20}}));
    std::vector<std::string> places;
    for (int64_t i = 1; i <= int64_t(list["result"].seq_len()); ++i) {
        const Value& entry = list["result"][i];
        // An entry of type 1 is a person and carries users; the other kind is a group and carries
        // roominfo.
        places.push_back(entry["type"] == Value(1) ? std::to_string(entry["users"]["vyid"].as_integer())
                                                   : "group " + std::to_string(entry["roominfo"]["roomid"].as_integer()));
    }
    // Newest conversation first. Stan wrote last but one and is still missing, as strangers are
    // not listed among the conversations.
    EXPECT_EQ(places, (std::vector<std::string>{std::to_string(kAnn), std::to_string(kSystem), "group 5000"}));
    EXPECT_EQ(list["result"][1]["msgs"]["message"], Value("newest"));
    // One from Ann, one from the system account and two from Stan; the quiet group's 4 are not
    // added. Stan's two are also reported on their own.
    EXPECT_EQ(list["unreadedcount"], Value(1 + 1 + 2));
    EXPECT_EQ(list["strangerunreadedcount"], Value(2));

    // Ann, online, is told that Bea has seen what she sent.
    Link ann = bind_link(node_->web_port(), bearer(kAnn), "pc");
    // Ann's link has to be bound before this call, or there would be no connection to push the
    // receipt to.
    EXPECT_EQ(fun(kBea, "msg_clearunread", Value::of({{"tovyid", kAnn}}))["code"], Value(0));
    Value receipt = ann.next();
    EXPECT_EQ(receipt["op"], Value("msgstatus")) << json_write(receipt);
    EXPECT_EQ(receipt["status"], Value(2));
    // The receipt names the reader, Bea, not Ann who sent the messages.
    EXPECT_EQ(receipt["vyid"], Value(kBea));
    // Clearing also marks the messages themselves: none from Ann to Bea may be left with a status
    // other than 2.
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM message WHERE sendvyid = ? AND tovyid = ? AND status <> 2",
                                {kAnn, kBea})
                         .row["n"]),
              0);
    EXPECT_EQ(unread(kBea, kAnn), 0);
}

INSTANTIATE_TEST_SUITE_P(Conversations, ConversationsGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
