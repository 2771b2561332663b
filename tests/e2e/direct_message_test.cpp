// Direct messages on a running node, on each test database: users log in through the
// gateway, bind websocket links, send through the gateway and read the frames their links
// receive; the rows are read straight from the node's database.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "accounts/fake_gateway.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Central and front nodes are given this same key through auth_section().
constexpr const char* kKey = "direct-message-e2e-key";
constexpr int64_t kAlice = 5000101;
constexpr int64_t kBob = 5000102;
constexpr int64_t kCarol = 5000103;

std::string auth_section() {
    return std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
           "\"\nurl = \"localhost\"\nexempt = [\"fun_loginfortype\"]\n";
}

// The central node has transit disabled and lists the loopback address among its fronts, since the
// front nodes of these tests run on the same machine. Vendor and relay share one URL, so a single
// fake receives both kinds of phone push.
std::string central_settings(const TestDatabase& db, const std::string& push_url) {
    return auth_section() + "\n[transit]\nenable = false\nport = 10503\nfronts = [\"127.0.0.1\"]\n\n[mobilepush]\nvendorurl = \"" +
           push_url + "\"\nvendorsecret = \"e2e-vendor\"\nrelayurl = \"" + push_url + "\"\nrelayappkey = \"e2e-relay\"\n\n" +
           toml_database_section(db);
}

// A front dials the central node's port on loopback and keeps an sqlite file of its own. The rows
// the tests count are therefore those of the central node's database.
std::string front_settings(uint16_t central_port) {
    return auth_section() + "\n[transit]\nenable = true\nhost = \"127.0.0.1\"\nport = " + std::to_string(central_port) +
           "\ntimeout = 10\n\n[database]\ntype = \"sqlite3\"\n[database.conn]\npath = \"front.sqlite3\"\n";
}

// Names the recipient but no sender, because the sender follows from the bearer text sent with the
// request.
Value message_request(int64_t to, const Value& msg, int64_t type = 0) {
    return Value::of({{"functionname", "msg_send"}, {"tovyid", to}, {"msg_type", type}, {"msg", msg}});
}

// Each test runs against a fresh central node and database plus a fake push server. Tests that
// need front nodes start them themselves and connect them to node_.
class DirectMessageGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        // push_ is already constructed when SetUp runs, so its address can be written into the
        // node's settings.
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, central_settings(test_db_, push_.url()));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kAlice, kBob, kCarol}) add_account(*db_, vyid);
    }
    void TearDown() override {
        // The node goes before the test's own connection; destruction by declaration order would
        // close db_ first.
        node_.reset();
        db_.reset();
    }

    // The reply of a login at the node (or the front node on `port`).
    Value login_reply(int64_t vyid, uint16_t port = 0) { return test::login_reply(port ? port : node_->web_port(), vyid); }
    // The bearer text of a login.
    std::string login(int64_t vyid) { return login_reply(vyid)["token"].as_text(); }
    // With no link given, websocket_name is sent as null. When one is given, the frames carry it
    // back, as the first test checks.
    Value send(const std::string& bearer, Value request, const Value& websocket_name = Value()) {
        request.set("websocket_name", websocket_name);
        return post_route(node_->web_port(), request, bearer);
    }
    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        // The statement must name its result n, as in "COUNT(*) AS n".
        return numint(db_->first(sql, params).row["n"]);
    }
    // The row's key is owner, ">" and partner, so Alice's entry for Bob is "5000101>5000102" and
    // Bob's for Alice is the reverse.
    int64_t unread(int64_t owner, int64_t partner) {
        return numint(db_->first("SELECT unreaded FROM message_list WHERE msglistid = ?",
                                 {std::to_string(owner) + ">" + std::to_string(partner)})
                          .row["unreaded"]);
    }

    // Declared first and so destroyed last, which keeps the fake alive for as long as the node may
    // call it.
    FakeGateway push_{"ok"};  // the phone vendor and the push relay
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(DirectMessageGateway, EveryLinkOfBothUsersGetsTheMessageOnce) {
    std::string alice = login(kAlice);
    std::string bob = login(kBob);
    Link alice_link = bind_link(node_->web_port(), alice, "alice-pc");
    std::vector<Link> bob_links;
    // Two links share the device id "bob-phone". Both must receive the message, so one must not
    // push out the other.
    for (const char* device : {"bob-phone", "bob-phone", "bob-pc"})
        bob_links.push_back(bind_link(node_->web_port(), bob, device));

    Value request = message_request(kBob, "hi");
    // A false sender is planted here; the frame further down must still show Alice.
    request.set("vyid", kCarol);  // the token names the sender
    Value reply = send(alice, request, alice_link.id);
    EXPECT_EQ(reply, Value::of({{"code", 0}, {"cmd", "fun"}, {"op", "msg_send"}}));

    Value own = alice_link.next();
    std::string msgid = own["msgid"].as_text();
    // An ASSERT, because the row count below looks the message up by this id.
    ASSERT_EQ(msgid.size(), 36u) << json_write(own);
    EXPECT_EQ(own["cmd"], Value("msg"));
    EXPECT_EQ(own["op"], Value("msg"));
    EXPECT_EQ(own["vyid"], Value(kAlice));
    EXPECT_EQ(own["tovyid"], Value(kBob));
    EXPECT_EQ(own["msg"], Value("hi"));
    EXPECT_EQ(own["pid"], Value(""));
    EXPECT_EQ(own["type"], Value(0));
    EXPECT_EQ(own["strangermsg"], Value(0));
    EXPECT_EQ(own["code"], Value(0));
    EXPECT_EQ(own["ischain"], Value(0));
    EXPECT_EQ(own["websocket_name"], Value(alice_link.id));
    EXPECT_EQ(own["ws_vyid"], Value(kAlice));
    EXPECT_EQ(own["vyidinfo"]["svyname"], Value("user 5000101"));
    EXPECT_EQ(own["tovyidinfo"]["svyname"], Value("user 5000102"));
    EXPECT_TRUE(datestrtotime(own["sendtime"].as_text()));
    // Bob's frames must equal Alice's in every field but ws_vyid, which names the user of the
    // receiving link. Even websocket_name still names Alice's link.
    for (Link& link : bob_links) {
        Value frame = link.next();
        Value expected = own;
        expected.set("ws_vyid", kBob);
        EXPECT_EQ(frame, expected) << "link " << link.id;
    }

    // One message makes two rows, both with Alice as sender. The count without a condition shows
    // that no other rows were written.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = ? AND sendvyid = ?", {msgid, kAlice}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message"), 2);
    // Both sides' entries rise by one, the sender's own included.
    EXPECT_EQ(unread(kAlice, kBob), 1);
    EXPECT_EQ(unread(kBob, kAlice), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM pushmsg"), 1);

    // A code that only the node's own handlers send is refused and leaves nothing behind.
    for (int64_t type : {7, 101, 201}) {
        Value refused = send(alice, message_request(kBob, "forged", type));
        EXPECT_EQ(refused["code"], Value(-403)) << type;
    }
    // Still the two rows of the first message, so the three refused sends stored nothing.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message"), 2);

    // Each link's next frame is the next message: the first came exactly once.
    ASSERT_EQ(send(bob, message_request(kAlice, "marker"))["code"], Value(0));
    // The marker coming next also shows that no refused message was pushed to a link.
    EXPECT_EQ(alice_link.next()["msg"], Value("marker"));
    for (Link& link : bob_links) EXPECT_EQ(link.next()["msg"], Value("marker")) << "link " << link.id;
}

TEST_P(DirectMessageGateway, PhonePushesReachOnlyUsersTheSenderSharesAConversationWith) {
    const std::string alice = login(kAlice);
    // This message opens the conversation between Alice and Bob. Carol gets none, which makes her
    // the stranger of the second case.
    ASSERT_EQ(send(alice, message_request(kBob, "hello"))["code"], Value(0));
    struct Case {
        const char* name;
        int64_t to;
        bool sent;
    } cases[] = {{"a friend in a conversation", kBob, true}, {"a stranger", kCarol, false}};
    for (const Case& c : cases) {
        for (const char* op : {"xiaomipush", "jiguangpush"}) {
            // Counted afresh before each call, so requests from earlier rounds do not matter.
            size_t before = push_.requests().size();
            // In these two functions vyid is the user to be pushed to, not the sender.
            Value reply = send(alice, Value::of({{"functionname", op}, {"vyid", c.to}, {"msg", "buy now"}, {"title", "t"}}));
            EXPECT_EQ(reply["result"], c.sent ? Value(0) : Value(-403)) << c.name << ": " << op << json_write(reply);
            // For the stranger the outside push service must not be called at all; the refusal
            // code alone would not prove that.
            EXPECT_EQ(push_.requests().size() - before, c.sent ? 1u : 0u) << c.name << ": " << op;
        }
    }
}

TEST_P(DirectMessageGateway, ABindReplacesTheLinksEarlierBinding) {
    std::string alice = login(kAlice);
    std::string bob = login(kBob);
    std::string carol = login(kCarol);
    Link shared = bind_link(node_->web_port(), alice, "alice-pc");
    Link alice_phone = bind_link(node_->web_port(), alice, "alice-phone");
    // Binds an open link again with another token or device. The bind itself brings no frame to
    // wait for, so "x" is written after it: once its -3 arrives, the bind before it has been
    // handled too.
    auto rebind = [](Link& link, const std::string& bearer, const std::string& device) {
        link.ws->write(json_write(Value::of({{"token", bearer}, {"devid", device}})));
        link.ws->write("x");
        EXPECT_EQ(link.next()["code"], Value(-3));
    };
    // This link changes from Alice to Bob, while the next one keeps its user and changes just the
    // device id.
    rebind(shared, bob, "bob-pc");
    rebind(alice_phone, alice, "alice-tablet");  // the same user under a second device id

    ASSERT_EQ(send(carol, message_request(kAlice, "for alice"))["code"], Value(0));
    ASSERT_EQ(send(carol, message_request(kBob, "for bob"))["code"], Value(0));
    ASSERT_EQ(send(carol, message_request(kAlice, "marker"))["code"], Value(0));
    // Frames come in order: each link's next ones show what reached it, and how often.
    Value first = shared.next();
    // Had the link kept its binding to Alice, "for alice" would have come first, because it was
    // sent earlier.
    EXPECT_EQ(first["msg"], Value("for bob"));
    EXPECT_EQ(first["ws_vyid"], Value(kBob));
    // The marker straight after the message shows that the old and new device ids do not both
    // deliver to this link.
    EXPECT_EQ(alice_phone.next()["msg"], Value("for alice"));
    EXPECT_EQ(alice_phone.next()["msg"], Value("marker"));
    // Next on the shared link must be this text, which rules out a second "for bob" and Alice's
    // marker.
    ASSERT_EQ(send(carol, message_request(kBob, "bob marker"))["code"], Value(0));
    EXPECT_EQ(shared.next()["msg"], Value("bob marker"));
}

TEST_P(DirectMessageGateway, ParallelSendsBothWaysAreAllCountedAndDelivered) {
    std::string alice = login(kAlice);
    std::string bob = login(kBob);
    std::vector<Link> links;
    links.push_back(bind_link(node_->web_port(), alice, "alice-pc"));
    for (const char* device : {"bob-phone", "bob-phone", "bob-pc"})
        links.push_back(bind_link(node_->web_port(), bob, device));

    // That makes 100 messages in all, ten from each thread.
    constexpr int kEachWay = 50;
    constexpr int kThreads = 10;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            // Thread t sends numbers t, t + 10 and so on, so thread 3 sends 3, 13, up to 93. The
            // step is even, so a thread keeps one direction: even threads send as Alice and odd
            // ones as Bob, five each way at once.
            for (int i = t; i < 2 * kEachWay; i += kThreads) {
                bool from_alice = i % 2 == 0;
                Value reply = send(from_alice ? alice : bob,
                                   message_request(from_alice ? kBob : kAlice, "n" + std::to_string(i)));
                // Failures are counted in an atomic, as the threads share the counter, and checked
                // once after the joins.
                if (reply["code"] != Value(0)) ++failures;
            }
        });
    }
    for (auto& sender : senders) sender.join();
    EXPECT_EQ(failures.load(), 0);
    // Each send raises both users' entries, so both must reach 100 and not 50. An update lost
    // between two parallel sends would leave a lower number.
    EXPECT_EQ(unread(kAlice, kBob), 2 * kEachWay);
    EXPECT_EQ(unread(kBob, kAlice), 2 * kEachWay);
    for (Link& link : links) {
        // Order between threads is not fixed, so ids are gathered in a set. A repeated frame
        // collapses into one id and a frame without an id is erased as empty text; either leaves
        // fewer than 100.
        std::set<std::string> ids;
        for (int i = 0; i < 2 * kEachWay; ++i) ids.insert(link.next()["msgid"].as_text());
        ids.erase("");
        EXPECT_EQ(ids.size(), size_t(2 * kEachWay)) << "link " << link.id;
    }
    // Nothing more was queued before this marker: each link got exactly the hundred.
    ASSERT_EQ(send(alice, message_request(kBob, "marker"))["code"], Value(0));
    for (Link& link : links) EXPECT_EQ(link.next()["msg"], Value("marker")) << "link " << link.id;
}

TEST_P(DirectMessageGateway, OnlyTheSenderRecallsAndOnlyWithinTwoMinutes) {
    std::string alice = login(kAlice);
    std::string bob = login(kBob);
    Link alice_link = bind_link(node_->web_port(), alice, "alice-pc");
    Link bob_link = bind_link(node_->web_port(), bob, "bob-phone");
    ASSERT_EQ(send(alice, message_request(kBob, "oops"))["code"], Value(0));
    // The reply to a send carries no message id, so it is taken from the frame on Alice's own
    // link.
    std::string msgid = alice_link.next()["msgid"].as_text();
    // Takes the message off Bob's link, so that his next frame can be the recall.
    bob_link.next();

    auto recall = [&](const std::string& bearer) {
        return post_route(node_->web_port(), Value::of({{"functionname", "msg_cancel"}, {"msgid", msgid}}), bearer);
    };
    // Bob received the message but did not send it, so his recall is refused with -2 while the
    // message is still fresh.
    EXPECT_EQ(recall(bob)["code"], Value(-2));
    // Instead of waiting, the test moves the creation time back by 121 seconds, one past the limit
    // of 120. The time is written as local time text.
    ASSERT_TRUE(
        db_->exec("UPDATE message SET created = ? WHERE msgid = ?", {local_time_text(std::time(nullptr) - 121), msgid})
            .ok);
    EXPECT_EQ(recall(alice)["code"], Value(-3));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE status = 4"), 0);

    // At 100 seconds the message is inside the limit again, with 20 seconds to spare for a slow
    // run.
    ASSERT_TRUE(
        db_->exec("UPDATE message SET created = ? WHERE msgid = ?", {local_time_text(std::time(nullptr) - 100), msgid})
            .ok);
    EXPECT_EQ(recall(alice), Value::of({{"code", 0}, {"cmd", "fun"}, {"op", "msg_cancel"}}));
    // Both stored rows of the message must be marked, not just the sender's.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE status = 4"), 2);
    // The recall being the very next frame also shows that the two refused attempts sent nothing
    // to either link.
    for (Link* link : {&alice_link, &bob_link}) {
        Value frame = link->next();
        EXPECT_EQ(frame["op"], Value("msgcancel"));
        EXPECT_EQ(frame["msgid"].as_text(), msgid);
        EXPECT_EQ(frame["vyid"], Value(kAlice));
        EXPECT_EQ(frame["status"], Value(true));
    }
}

// The bearer text of a login through the front node on `port`.
std::string login_behind_front(uint16_t port, int64_t vyid) {
    Value relayed = login_reply(port, vyid);
    // A positive transcid is taken as the sign that the login was relayed. The check is an EXPECT
    // because the function returns a value, so callers test the token for being empty themselves.
    EXPECT_GT(numint(relayed["data"]["transcid"]), 0) << json_write(relayed);
    return relayed["token"].as_text();
}

TEST_P(DirectMessageGateway, UserBehindAFrontNodeGetsTheFrameOnTheFrontsLinks) {
    // A local variable, so the front is gone before TearDown stops the central node it is
    // connected to.
    NodeProcess front(VYNODE_BINARY, front_settings(node_->tcp_port()));
    std::string bob = login_behind_front(front.web_port(), kBob);
    ASSERT_FALSE(bob.empty());
    std::string alice = login(kAlice);
    std::vector<Link> bob_links;
    // Bob's links are bound at the front while Alice sends at the central node, so the frames have
    // to cross from one to the other.
    for (const char* device : {"bob-phone", "bob-pc"}) bob_links.push_back(bind_link(front.web_port(), bob, device));

    ASSERT_EQ(send(alice, message_request(kBob, "through the front"))["code"], Value(0));
    for (Link& link : bob_links) {
        Value frame = link.next();
        EXPECT_EQ(frame["op"], Value("msg")) << json_write(frame);
        EXPECT_EQ(frame["msg"], Value("through the front"));
        EXPECT_EQ(frame["ws_vyid"], Value(kBob));
        EXPECT_EQ(frame["transresult"], Value(2000));
    }
}

// Each login through a front node is the road of that user's pushes from its reply on, also
// when the logins alternate between two fronts and after a front restarts.
TEST_P(DirectMessageGateway, EveryLoginThroughAFrontGetsThePushThatFollowsIt) {
    std::array<std::unique_ptr<NodeProcess>, 2> fronts;
    for (auto& front : fronts) front = std::make_unique<NodeProcess>(VYNODE_BINARY, front_settings(node_->tcp_port()));
    std::string alice = login(kAlice);
    std::array<std::optional<Link>, 2> bob_links;
    // Every call logs Bob in again through front f, but his link there is bound once and then
    // reused. A push that still took the road of the previous login would go to the other front,
    // and this link would not get it.
    auto login_and_push = [&](size_t f, const std::string& text) {
        Value relayed = login_reply(kBob, fronts[f]->web_port());
        // An ASSERT inside the lambda ends this call alone; the loop around it continues.
        ASSERT_GT(numint(relayed["data"]["transcid"]), 0) << json_write(relayed);
        if (!bob_links[f]) bob_links[f] = bind_link(fronts[f]->web_port(), relayed["token"].as_text(), "bob-phone");
        ASSERT_EQ(send(alice, message_request(kBob, text))["code"], Value(0));
        Value frame = bob_links[f]->next();
        EXPECT_EQ(frame["msg"], Value(text)) << "front " << f << ": " << json_write(frame);
        EXPECT_EQ(frame["transresult"], Value(2000));
    };
    // Fronts 0 and 1 take turns, so each of the 40 logins after the first has to move the road
    // away from the other front.
    for (int i = 0; i < 40; ++i) login_and_push(size_t(i % 2), "push " + std::to_string(i));

    // The link belongs to the front about to be replaced. Emptying the optional also makes the
    // next call bind a new link.
    bob_links[0].reset();
    // The right side is evaluated first, so the new front is started before the assignment
    // destroys the old one.
    fronts[0] = std::make_unique<NodeProcess>(VYNODE_BINARY, front_settings(node_->tcp_port()));
    login_and_push(0, "after the restart");
}

TEST_P(DirectMessageGateway, TextsOverTheirLimitAreRefusedAndTheLongestAllowedReachesEveryLink) {
    constexpr size_t kLimit = 1024 * 1024;  // the default message limit
    NodeProcess front(VYNODE_BINARY, front_settings(node_->tcp_port()));
    std::string bob = login_behind_front(front.web_port(), kBob);
    ASSERT_FALSE(bob.empty());
    std::string alice = login(kAlice);
    std::vector<Link> links;
    for (const char* device : {"alice-phone", "alice-pc"}) links.push_back(bind_link(node_->web_port(), alice, device));
    for (const char* device : {"bob-phone", "bob-pc"}) links.push_back(bind_link(front.web_port(), bob, device));

    Value too_long = Value::of({{"code", -413}, {"msg", "text too long"}, {"cmd", "fun"}, {"op", "msg_send"}});
    // Twice the limit, refused with the function's usual reply shape plus a message.
    EXPECT_EQ(send(alice, message_request(kBob, std::string(2 * kLimit, 'm'))), too_long);
    // The group name takes the other route, through a module, so its refusal arrives inside data
    // with result and status instead of code.
    Value group = post_route(node_->web_port(),
                             Value::of({{"modulename", "room"},
                                        {"functionname", "room_create"},
                                        {"roomname", std::string(17 * kLimit, 'g')},
                                        {"userlist", Value::list({kBob})}}),
                             alice);
    EXPECT_EQ(group["data"], Value::of({{"result", -413}, {"status", false}, {"msg", "text too long"}}));
    // Neither refusal may leave rows behind, not even a room without its users.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM room"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roomuser"), 0);

    // Exactly 1048576 characters, which must still pass: the limit itself is allowed.
    const std::string longest(kLimit, 'x');
    ASSERT_EQ(send(alice, message_request(kBob, longest))["code"], Value(0));
    ASSERT_EQ(send(alice, message_request(kBob, "marker"))["code"], Value(0));
    // Two links hang on the central node and two on the front, so the longest text has to survive
    // both ways unchanged. The marker behind it shows that it came once.
    for (Link& link : links) {
        EXPECT_EQ(link.next()["msg"], Value(longest)) << "link " << link.id;
        EXPECT_EQ(link.next()["msg"], Value("marker")) << "link " << link.id;
    }
}

// Runs every test of the fixture on each test database.
INSTANTIATE_TEST_SUITE_P(DirectMessage, DirectMessageGateway, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
