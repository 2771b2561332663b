// Direct messages on both databases: what is stored, who gets which frame, the push entry,
// the refusals of the client roads, the all-or-nothing write and concurrent sends.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "messaging/direct_fixture.h"
#include "messaging/send.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kAlice = 2001;
constexpr int64_t kBob = 2002;
constexpr int64_t kCarol = 2003;  // never logged in
constexpr int64_t kAliceLink = 11;
const std::vector<int64_t> kBobLinks = {21, 22, 23};

class DirectMessageTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        add_user(kAlice, "Alice");
        add_user(kBob, "Bob");
        bind(kAlice, {{"pc", kAliceLink}});
        bind(kBob, {{"phone", 21}, {"phone", 22}, {"pad", 23}});
    }

    Value send(const Value& fields) { return msg_send_internal(node(), fields); }
    static Value message(int64_t from, int64_t to, int64_t type, Value msg) {
        return Value::of(
            {{"vyid", from}, {"tovyid", to}, {"msg_type", type}, {"msg", std::move(msg)}, {"op_type", "msg"}});
    }

    void forget_everything() {
        for (const char* table : {"message", "message_list", "pushmsg"}) db().exec(std::string("DELETE FROM ") + table);
        host().forget_sent();
    }
    std::vector<Value> copies() { return rows("SELECT * FROM message ORDER BY sendtype"); }
    int64_t list_rows() { return count("SELECT COUNT(*) AS n FROM message_list"); }
    int64_t push_rows() { return count("SELECT COUNT(*) AS n FROM pushmsg"); }
    size_t bob_frames_each() {
        size_t first = frames_on(kBobLinks[0]).size();
        for (int64_t link : kBobLinks) EXPECT_EQ(frames_on(link).size(), first) << "link " << link;
        return first;
    }
};

TEST_P(DirectMessageTest, TextBetweenTwoUsersIsStoredTwiceAndPushedToEveryLink) {
    Value fields = message(kAlice, kBob, 0, "hi");
    fields.set("websocket_name", kAliceLink);
    EXPECT_EQ(send(fields), Value::of({{"code", 0}}));

    std::vector<Value> stored = copies();
    ASSERT_EQ(stored.size(), 2u);
    std::string msgid = stored[0]["msgid"].as_text();
    EXPECT_EQ(msgid.size(), 36u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(stored[i]["msgid"].as_text(), msgid);
        EXPECT_EQ(numint(stored[i]["sendtype"]), int64_t(i));
        EXPECT_EQ(stored[i]["message"], Value("hi"));
        EXPECT_EQ(numint(stored[i]["status"]), 0);
        EXPECT_EQ(numint(stored[i]["ischain"]), 0);
        EXPECT_EQ(stored[i]["op"], Value("msg"));
        EXPECT_EQ(stored[i]["parent"], Value(""));
        EXPECT_TRUE(datestrtotime(stored[i]["created"].as_text())) << json_write(stored[i]["created"]);
        EXPECT_EQ(json_read(stored[i]["from_user"].as_text()).value["vyid"], Value(kBob));
    }
    std::vector<Value> lists = rows("SELECT * FROM message_list ORDER BY msglistid");
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[0]["msglistid"], Value("2001>2002"));
    EXPECT_EQ(lists[1]["msglistid"], Value("2002>2001"));
    for (const Value& list : lists) {
        EXPECT_EQ(numint(list["unreaded"]), 1);
        EXPECT_EQ(list["lastmsgid"].as_text(), msgid);
        EXPECT_EQ(list["message"], Value("hi"));
        EXPECT_EQ(list["favorite_type"], Value(""));
    }

    std::vector<Value> own = frames_on(kAliceLink);
    ASSERT_EQ(own.size(), 1u);
    Value frame = own[0];
    EXPECT_EQ(frame["cmd"], Value("msg"));
    EXPECT_EQ(frame["op"], Value("msg"));
    EXPECT_EQ(frame["vyidinfo"]["svyname"], Value("Alice"));
    EXPECT_EQ(frame["tovyidinfo"]["svyname"], Value("Bob"));
    EXPECT_TRUE(datestrtotime(frame["sendtime"].as_text()));
    EXPECT_EQ(frame["vyid"], Value(kAlice));
    EXPECT_EQ(frame["tovyid"], Value(kBob));
    EXPECT_EQ(frame["msg"], Value("hi"));
    EXPECT_EQ(frame["msgid"].as_text(), msgid);
    EXPECT_EQ(frame["pid"], Value(""));
    EXPECT_EQ(frame["type"], Value(0));
    EXPECT_EQ(frame["strangermsg"], Value(0));
    EXPECT_EQ(frame["ws_vyid"], Value(kAlice));
    EXPECT_EQ(frame["code"], Value(0));
    EXPECT_EQ(frame["websocket_name"], Value(kAliceLink));
    EXPECT_EQ(frame["ischain"], Value(0));
    EXPECT_FALSE(frame.has("listinfo"));
    EXPECT_FALSE(frame.has("parentmsg"));
    for (int64_t link : kBobLinks) {
        std::vector<Value> got = frames_on(link);
        ASSERT_EQ(got.size(), 1u) << "link " << link;
        Value expected = frame;
        expected.set("ws_vyid", kBob);
        EXPECT_EQ(got[0], expected);
    }

    std::vector<Value> pushes = rows("SELECT * FROM pushmsg");
    ASSERT_EQ(pushes.size(), 1u);
    Value entry = json_read(pushes[0]["msg"].as_text()).value;
    EXPECT_EQ(entry, Value::of({{"vyid", kBob}, {"msg", "hi"}, {"title", "Alice给你发送了一条消息"}}));
}

TEST_P(DirectMessageTest, CasesOfTheInternalRoad) {
    add_user(kCarol, "Carol");
    const Value payment = Value::of({{"type", 1}, {"amount", 5}, {"remark", "积分转账"}});
    struct Case {
        const char* name;
        Value fields;
        Value reply;
        int64_t stored_copies;
        int64_t conversation_rows;
        size_t own_frames;
        size_t bob_frames;
        Value stored_body;  // absent: not checked
        Value pushed_body;
        int64_t pushes;
    } cases[] = {
        {"to oneself", message(kAlice, kAlice, 0, "note"), Value::of({{"code", 0}}), 1, 0, 1, 0, "note", "note", 1},
        {"notice type", message(kAlice, kBob, 101, "be my friend"), Value::of({{"code", 0}}), 1, 0, 1, 1,
         "be my friend", "be my friend", 1},
        {"video call record", message(kAlice, kBob, 25, "3 minutes"), Value::of({{"code", 0}}), 2, 2, 0, 1, "3 minutes",
         "3 minutes", 1},
        {"payment record", message(kAlice, kBob, 7, payment), Value::of({{"code", 0}}), 2, 2, 1, 1, json_write(payment),
         payment, 1},
        {"payment offer id", message(kAlice, kBob, 7, "offer-1"), Value::of({{"code", 0}}), 2, 2, 1, 1, "\"offer-1\"",
         "offer-1", 1},
        {"JSON payload", message(kAlice, kBob, 260, Value::list({1, 2})), Value::of({{"code", 0}}), 1, 0, 1, 1,
         json_write(Value::list({1, 2})), Value::list({1, 2}), 1},
        {"no receiver", message(kAlice, 0, 0, "hi"), Value::of({{"code", -1}}), 0, 0, 0, 0, Value(), Value(), 0},
        {"no sender", message(0, kBob, 0, "hi"), Value::of({{"code", -1}}), 0, 0, 0, 0, Value(), Value(), 0},
        {"receiver never logged in", message(kAlice, kCarol, 0, "hello"), Value::of({{"code", 0}}), 2, 2, 1, 0, "hello",
         "hello", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forget_everything();
        EXPECT_EQ(send(c.fields), c.reply);
        std::vector<Value> stored = copies();
        EXPECT_EQ(int64_t(stored.size()), c.stored_copies);
        EXPECT_EQ(list_rows(), c.conversation_rows);
        EXPECT_EQ(push_rows(), c.pushes);
        EXPECT_EQ(frames_on(kAliceLink).size(), c.own_frames);
        EXPECT_EQ(bob_frames_each(), c.bob_frames);
        if (c.stored_body.is_present()) {
            for (const Value& row : stored) EXPECT_EQ(row["message"], c.stored_body);
            std::vector<Value> frames = frames_on(kAliceLink);
            if (frames.empty()) frames = frames_on(kBobLinks[0]);
            for (const Value& frame : frames) EXPECT_EQ(frame["msg"], c.pushed_body);
        }
    }
}

TEST_P(DirectMessageTest, QuotedParentKnownAndUnknown) {
    ASSERT_EQ(send(message(kBob, kAlice, 0, "first")), Value::of({{"code", 0}}));
    std::string parent = copies()[0]["msgid"].as_text();
    host().forget_sent();

    Value quoting = message(kAlice, kBob, 0, "answer");
    quoting.set("parent_msgid", parent);
    ASSERT_EQ(send(quoting), Value::of({{"code", 0}}));
    Value frame = frames_on(kBobLinks[1]).at(0);
    EXPECT_EQ(frame["pid"].as_text(), parent);
    EXPECT_EQ(frame["parentmsg"]["msgid"].as_text(), parent);
    EXPECT_EQ(frame["parentmsg"]["sendvyid"], Value(kBob));
    EXPECT_EQ(frame["parentmsg"]["message"], Value("first"));
    EXPECT_EQ(frame["parentmsg"]["type"], Value(0));
    EXPECT_EQ(frame["parentmsg"]["status"], Value(0));
    EXPECT_EQ(frame["parentmsg"]["sendinfo"]["svyname"], Value("Bob"));
    host().forget_sent();

    quoting.set("parent_msgid", "no-such-message");
    ASSERT_EQ(send(quoting), Value::of({{"code", 0}}));
    frame = frames_on(kAliceLink).at(0);
    EXPECT_EQ(frame["pid"], Value("no-such-message"));
    EXPECT_FALSE(frame.has("parentmsg"));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE parent = ?", {"no-such-message"}), 2);

    // A message between two others is unknown to Alice.
    add_user(kCarol, "Carol");
    ASSERT_EQ(send(message(kBob, kCarol, 0, "private")), Value::of({{"code", 0}}));
    std::string private_id = rows("SELECT msgid FROM message WHERE message = 'private'").at(0)["msgid"].as_text();
    host().forget_sent();
    quoting.set("parent_msgid", private_id);
    ASSERT_EQ(send(quoting), Value::of({{"code", 0}}));
    EXPECT_FALSE(frames_on(kBobLinks[0]).at(0).has("parentmsg"));
    host().forget_sent();

    // Quoted to a third user, the parent still shows its own sender.
    Value forwarded = message(kAlice, kCarol, 0, "look");
    forwarded.set("parent_msgid", parent);
    ASSERT_EQ(send(forwarded), Value::of({{"code", 0}}));
    frame = frames_on(kAliceLink).at(0);
    EXPECT_EQ(frame["parentmsg"]["sendvyid"], Value(kBob));
    EXPECT_EQ(frame["parentmsg"]["sendinfo"]["svyname"], Value("Bob"));
    EXPECT_EQ(frame["vyidinfo"]["svyname"], Value("Alice"));
    EXPECT_EQ(frame["tovyidinfo"]["svyname"], Value("Carol"));
}

TEST_P(DirectMessageTest, CardReplyCarriesItsLookupAndStrangerMark) {
    Value card = Value::of({{"dappid", "no-such-dapp"}, {"sid", "item-1"}});
    Value fields = message(kAlice, kBob, 21, card);
    Value reply = send(fields);
    Value failure = Value::of({{"result", -1}, {"status", false}});
    EXPECT_EQ(reply, Value::of({{"code", 0}, {"msg_type", 21}, {"listinfo", failure}, {"strangermsg", 0}}));
    EXPECT_EQ(copies()[0]["message"], Value(json_write(card)));
    Value frame = frames_on(kAliceLink).at(0);
    EXPECT_EQ(frame["msg"], Value(json_write(card)));
    EXPECT_EQ(frame["listinfo"], failure);
}

TEST_P(DirectMessageTest, StrangerMarkFollowsTheSendersFriendListAndSystemAccounts) {
    ASSERT_TRUE(db().exec("INSERT INTO userfriend (vyid, friendvyid, istatus) VALUES (?, ?, 2)", {kAlice, kBob}).ok);
    struct Case {
        int64_t from, to, expected;
    } cases[] = {{kAlice, kBob, 1}, {kBob, kAlice, 0}, {109, kBob, 1}, {1001, kBob, 0}};
    for (const Case& c : cases) {
        host().forget_sent();
        ASSERT_EQ(send(message(c.from, c.to, 0, "x")), Value::of({{"code", 0}}));
        EXPECT_EQ(frames_on(kBobLinks[2]).at(0)["strangermsg"], Value(c.expected)) << c.from << ">" << c.to;
    }
}

TEST_P(DirectMessageTest, ChainRequestMarksTheCopies) {
    struct Case {
        const char* name;
        Value ischainsql;
        int64_t expected;
    } cases[] = {{"zero asks", 0, 1}, {"one asks", 1, 1}, {"false", false, 0}, {"absent", Value(), 0}};
    for (const Case& c : cases) {
        forget_everything();
        Value fields = message(kAlice, kBob, 0, "x");
        fields.set("ischainsql", c.ischainsql);
        ASSERT_EQ(send(fields), Value::of({{"code", 0}})) << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE ischain = ?", {c.expected}), 2) << c.name;
        EXPECT_EQ(frames_on(kAliceLink).at(0)["ischain"], Value(c.expected)) << c.name;
    }
}

TEST_P(DirectMessageTest, ClientRoadsSendOnlyClientTypesAndAlwaysAsTheTokenUser) {
    for (int64_t type : {7, 23, 25, 26, 91, 101, 109, 122, 131, 201, 221, 301, 407}) {
        Value reply = as_user(kAlice, "msg_send", message(kAlice, kBob, type, "forged"));
        EXPECT_EQ(reply["code"], Value(-403)) << type;
        EXPECT_EQ(reply["msg"], Value("permission denied")) << type;
    }
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message"), 0);
    EXPECT_EQ(push_rows(), 0);
    EXPECT_TRUE(host().sent_ws().empty());

    for (int64_t type : {0, 260, 555, 99}) {
        Value reply = as_user(kAlice, "msg_send", message(kCarol, kBob, type, "x"));
        EXPECT_EQ(reply["code"], Value(0)) << type;
        EXPECT_EQ(reply["cmd"], Value("fun")) << type;
        EXPECT_EQ(reply["op"], Value("msg_send")) << type;
    }
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE sendvyid = ?", {kCarol}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE sendvyid = ?", {kAlice}),
              6);  // two copies of 0 and 99, one of 260 and 555
}

TEST_P(DirectMessageTest, FailedWriteStoresNothingAndSendsNothing) {
    ASSERT_TRUE(db().exec("DROP TABLE message_list").ok);
    EXPECT_EQ(send(message(kAlice, kBob, 0, "lost")), Value::of({{"code", -2}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message"), 0);
    EXPECT_EQ(push_rows(), 0);
    EXPECT_TRUE(host().sent_ws().empty());
}

TEST_P(DirectMessageTest, ConversationRowsCountEveryMessageAndKeepTheLast) {
    ASSERT_EQ(send(message(kAlice, kBob, 0, "one")), Value::of({{"code", 0}}));
    ASSERT_EQ(send(message(kAlice, kBob, 0, "two")), Value::of({{"code", 0}}));
    ASSERT_EQ(send(message(kBob, kAlice, 0, "three")), Value::of({{"code", 0}}));
    for (const Value& list : rows("SELECT * FROM message_list")) {
        EXPECT_EQ(numint(list["unreaded"]), 3) << json_write(list["msglistid"]);
        EXPECT_EQ(list["message"], Value("three")) << json_write(list["msglistid"]);
    }
}

TEST_P(DirectMessageTest, ConcurrentSendsInBothDirectionsAreEachCountedAndDeliveredOnce) {
    constexpr int kThreads = 10;
    constexpr int kEach = 10;  // half of them each way
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                bool from_alice = (t + i) % 2 == 0;
                Value fields = message(from_alice ? kAlice : kBob, from_alice ? kBob : kAlice, 0,
                                       "m" + std::to_string(t) + "-" + std::to_string(i));
                if (msg_send_internal(node(), fields) != Value::of({{"code", 0}})) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    const int total = kThreads * kEach;
    for (const Value& list : rows("SELECT * FROM message_list")) EXPECT_EQ(numint(list["unreaded"]), total);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message"), 2 * total);
    for (int64_t link : {kAliceLink, kBobLinks[0], kBobLinks[1], kBobLinks[2]}) {
        std::set<std::string> ids;
        std::vector<Value> frames = frames_on(link);
        for (const Value& frame : frames) ids.insert(frame["msgid"].as_text());
        EXPECT_EQ(frames.size(), size_t(total)) << "link " << link;
        EXPECT_EQ(ids.size(), size_t(total)) << "link " << link;
    }
}

INSTANTIATE_TEST_SUITE_P(DirectMessage, DirectMessageTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
