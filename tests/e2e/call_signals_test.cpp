// Call and meeting signals on a running node, on each test database: users log in through
// the gateway, bind websocket links and signal through the gateway; the frames each link
// receives and the rows in the node's database are what is checked.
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

// Follows signals from Alice to the links of their receivers and back to her own devices, then
// into the message and message_list tables. SetUp starts a node on a fresh fixture, adds four
// accounts and binds links for all but Dave; as_alice() sends each signal. Each call of next()
// takes one frame off a link, so the tests read frames in the order they are expected. To show
// that a link got nothing more, a test sends a marker text and expects it as the very next frame.
constexpr int64_t kAlice = 5000401;
constexpr int64_t kBob = 5000402;
constexpr int64_t kCarol = 5000403;
constexpr int64_t kDave = 5000404;  // never online
constexpr const char* kCallRecord = "通话时长 00:42";

std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"call-signals-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\n\n" +
           toml_database_section(db);
}

// The sender is fixed to Alice, so this fits only frames she caused. On her own devices' copies
// `to` is still the receiver of the signal, not Alice.
void expect_signal(const Value& frame, int64_t type, int64_t to, const Value& msg) {
    SCOPED_TRACE(json_write(frame));
    EXPECT_EQ(frame["cmd"], Value("msg"));
    EXPECT_EQ(frame["type"], Value(type));
    EXPECT_EQ(frame["vyid"], Value(kAlice));
    EXPECT_EQ(frame["tovyid"], Value(to));
    EXPECT_EQ(frame["msg"], msg);
}

class CallSignalGateway : public testing::TestWithParam<std::string> {
protected:
    // The order matters: the node takes its settings from the test database, and the accounts have
    // to exist before online() logs the users in.
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kAlice, kBob, kCarol, kDave}) add_account(*db_, vyid);
        for (const char* device : {"alice-pc", "alice-phone"}) alice_.push_back(online(kAlice, device));
        bob_ = online(kBob, "bob-phone");
        carol_ = online(kCarol, "carol-pc");
    }
    // Links go before the node they are connected to, and the test's own database handle goes
    // last.
    void TearDown() override {
        alice_.clear();
        bob_ = {};
        carol_ = {};
        node_.reset();
        db_.reset();
    }

    // Logs a user in on first use and keeps the token, so Alice's two devices share one login. The
    // returned reference stays valid when other users are added, since inserting into a std::map
    // does not move its entries.
    const std::string& login(int64_t vyid) {
        std::string& bearer = bearers_[vyid];
        if (bearer.empty()) bearer = login_reply(node_->web_port(), vyid)["token"].as_text();
        return bearer;
    }
    Link online(int64_t vyid, const std::string& device) { return bind_link(node_->web_port(), login(vyid), device); }
    Value as_alice(const std::string& op, Value fields) {
        fields.set("functionname", op);
        return post_route(node_->web_port(), fields, login(kAlice));
    }
    // A text from Alice to Bob: the next frame on the links it reaches shows what came before.
    void send_marker() {
        Value marker = Value::of({{"functionname", "msg_send"}, {"tovyid", kBob}, {"msg_type", 0}, {"msg", "marker"}});
        ASSERT_EQ(post_route(node_->web_port(), marker, login(kAlice))["code"], Value(0));
    }
    // The query has to name its count column n, as that is the field read from the first row.
    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        return numint(db_->first(sql, params).row["n"]);
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
    std::vector<Link> alice_;
    Link bob_;
    Link carol_;
};

TEST_P(CallSignalGateway, AnOfferAndAHangUpReachTheOnlineReceiversAndLeaveTheCallRecords) {
    Value offer = as_alice("msg_video", Value::of({{"vyidlist", Value::list({kBob})}}));
    EXPECT_EQ(offer["result"], Value(0));
    EXPECT_EQ(offer["status"], Value(true));
    EXPECT_EQ(offer["op"], Value("msg_video"));
    const Value roomsid = offer["roomsid"];
    // The length is asserted because the hang-up and the later frame checks are built on this id.
    // Its first eight characters are the local date.
    ASSERT_EQ(roomsid.as_text().size(), 18u) << json_write(offer);
    EXPECT_EQ(roomsid.as_text().substr(0, 8), local_date_digits(std::time(nullptr)));
    expect_signal(bob_.next(), 201, kBob, roomsid);
    // Both of Alice's devices get a copy of her own signal.
    for (Link& link : alice_) expect_signal(link.next(), 201, kBob, roomsid);

    Value hangup = as_alice("msg_videoclose", Value::of({{"vyidlist", Value::list({kBob, kCarol, kDave})},
                                                          {"roomsid", roomsid},
                                                          {"callmsg", kCallRecord}}));
    EXPECT_EQ(hangup["roomsid"], roomsid);
    // Each online receiver gets the hang-up signal first and the call record second; swapping
    // these reads would fail.
    expect_signal(bob_.next(), 202, kBob, roomsid);
    expect_signal(bob_.next(), 25, kBob, Value(kCallRecord));
    expect_signal(carol_.next(), 202, kCarol, roomsid);
    expect_signal(carol_.next(), 25, kCarol, Value(kCallRecord));
    // Alice's devices hear the hang-up once per receiver, in list order, Dave included although he
    // is offline. The three call records do not show up here.
    for (Link& link : alice_)
        for (int64_t to : {kBob, kCarol, kDave}) expect_signal(link.next(), 202, to, roomsid);

    // Three records to the receivers, both copies each, and Alice's own; the signals are
    // notices without conversation rows, the records raise the conversations.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 25 AND sendvyid = ? AND tovyid <> ?", {kAlice, kAlice}),
              6);
    // Alice's own record is a single row addressed to herself. Together with the six above (three
    // receivers, two copies each), the hang-up leaves seven rows of type 25.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 25 AND tovyid = ? AND sendtype = 0", {kAlice}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 202 AND sendtype = 0"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 202 AND sendtype = 1"), 0);
    // The list id is receiver, ">", sender, such as "5000402>5000401". Bob was sent a 201, a 202
    // and a 25, yet his unread count is 1, because only the record counts.
    for (int64_t partner : {kBob, kCarol, kDave}) {
        Value row = db_->first("SELECT type, unreaded, message FROM message_list WHERE msglistid = ?",
                               {std::to_string(partner) + ">" + std::to_string(kAlice)})
                        .row;
        EXPECT_EQ(numint(row["type"]), 25) << partner;
        EXPECT_EQ(numint(row["unreaded"]), 1) << partner;
        EXPECT_EQ(row["message"], Value(kCallRecord)) << partner;
    }
    // The record Alice has addressed to herself must not open a conversation with herself.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message_list WHERE msglistid = ?",
                    {std::to_string(kAlice) + ">" + std::to_string(kAlice)}),
              0);

    // No record reached Alice's links, nor anything else: the marker comes next.
    send_marker();
    for (Link& link : alice_) EXPECT_EQ(link.next()["msg"], Value("marker"));
    EXPECT_EQ(bob_.next()["msg"], Value("marker"));
}

TEST_P(CallSignalGateway, AMeetingInvitationCarriesTheRequestThenTheJoinLink) {
    Value invited = as_alice("msg_group_video", Value::of({{"vyidlist", Value::list({kBob})},
                                                           {"roomid", "meeting-7"},
                                                           {"url", "https://meet.example"},
                                                           {"urlinfo", "https://meet.example/7"},
                                                           {"title", "weekly"},
                                                           {"maxuser", 9}}));
    EXPECT_EQ(invited["roomid"], Value("meeting-7"));
    Value invitation = bob_.next();
    EXPECT_EQ(invitation["type"], Value(221));
    EXPECT_EQ(invitation["msg"]["url"], Value("https://meet.example"));
    EXPECT_EQ(invitation["msg"]["title"], Value("weekly"));
    EXPECT_EQ(invitation["msg"]["roomid"], Value("meeting-7"));
    // The join link comes from urlinfo and travels as an ordinary text frame of type 0 after the
    // invitation, whose own url field holds the other address.
    expect_signal(bob_.next(), 0, kBob, Value("点击链接加入会议： https://meet.example/7"));

    // A receiver list that is no list is the error reply, and nothing goes out.
    Value refused = as_alice("msg_group_video", Value::of({{"vyidlist", std::to_string(kBob)}, {"roomid", "m"}}));
    EXPECT_EQ(refused["cmd"], Value("error")) << json_write(refused);
    EXPECT_EQ(refused["result"], Value(false));
    // The one row left is from the accepted invitation; the refused request would have added to
    // it.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 221"), 1);
    send_marker();
    EXPECT_EQ(bob_.next()["msg"], Value("marker"));
}

INSTANTIATE_TEST_SUITE_P(CallSignals, CallSignalGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
