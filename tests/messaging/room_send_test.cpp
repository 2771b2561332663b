// Room messages on both databases: what is stored, who is counted unread, who gets the frame,
// the delivery rows, the refusals of the client roads and the all-or-nothing write.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "messaging/direct_fixture.h"
#include "messaging/room_send.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kRoom = 700;
constexpr int64_t kSender = 3001;     // A: online, shield 0
constexpr int64_t kOnline = 3002;     // B: online, shield 0
constexpr int64_t kOffline = 3003;    // C: never logged in, shield 0
constexpr int64_t kShielded = 3004;   // D: online, shield 1
constexpr int64_t kServer = 3005;     // online, shield 0, servertype 2
constexpr int64_t kUnsetShield = 3006;  // online, shield unset
constexpr int64_t kOutsider = 3100;   // online, no member
constexpr int64_t kLinkBase = 100;    // each online user's link: kLinkBase + the last two digits

int64_t link_of(int64_t vyid) { return kLinkBase + vyid % 100; }

class RoomSendTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        ASSERT_TRUE(db().exec("INSERT INTO room (roomid, roomname, createvyid) VALUES (?, 'Team', ?)", {kRoom, kSender})
                        .ok);
        add_member(kSender, "A", 0, 1);
        add_member(kOnline, "B", 0, 0);
        add_member(kOffline, "C", 0, 0);
        add_member(kShielded, "D", 1, 0);
        add_member(kServer, "S", 0, 0, 2);
        add_member(kUnsetShield, "U", Value(), Value());
        add_user(kOutsider, "O");
        for (int64_t vyid : {kSender, kOnline, kShielded, kServer, kUnsetShield, kOutsider})
            bind(vyid, {{"pc", link_of(vyid)}});
    }

    // The operation's reply as a client gets it, without the routing fields the table adds.
    Value as_client(int64_t vyid, const std::string& op, Value data) {
        Value reply = as_user(vyid, op, std::move(data));
        reply.remove("cmd");
        reply.remove("op");
        return reply;
    }

    void add_member(int64_t vyid, const std::string& name, Value shield, Value disturbing, Value servertype = Value()) {
        add_user(vyid, name);
        ASSERT_TRUE(db().exec("INSERT INTO roomuser (roomid, vyid, shield, disturbing, servertype, unreaded) "
                              "VALUES (?, ?, ?, ?, ?, 3)",
                              {kRoom, vyid, shield, disturbing, servertype})
                        .ok);
    }

    static Value post(int64_t type, Value msg) {
        return Value::of({{"roomid", kRoom}, {"msg_type", type}, {"msg", std::move(msg)}, {"op_type", "roommsg"}});
    }
    Value internal_post(Value fields, int64_t sender = kSender) {
        fields.set("vyid", sender);
        return msg_room_internal(node(), fields);
    }

    int64_t unread(int64_t vyid) {
        return numint(db().first("SELECT unreaded FROM roomuser WHERE roomid = ? AND vyid = ?", {kRoom, vyid})
                          .row["unreaded"]);
    }
    Value delivery_row(int64_t vyid) {
        return db().first("SELECT * FROM roommessagelist WHERE tovyid = ?", {vyid}).row;
    }
    std::vector<Value> stored() { return rows("SELECT * FROM roommessage"); }
    int64_t written_rows() {
        return count("SELECT COUNT(*) AS n FROM roommessage") + count("SELECT COUNT(*) AS n FROM roommessagelist") +
               count("SELECT COUNT(*) AS n FROM roomuser WHERE unreaded <> 3");
    }
};

TEST_P(RoomSendTest, MembersAreCountedReachedAndRecordedByTheirSettings) {
    EXPECT_EQ(as_client(kSender, "msg_room", post(0, "hello")), Value::of({{"code", 0}}));

    std::vector<Value> messages = stored();
    ASSERT_EQ(messages.size(), 1u);
    const Value& m = messages[0];
    std::string msgid = m["msgid"].as_text();
    EXPECT_EQ(msgid.size(), 36u);
    EXPECT_EQ(numint(m["sendvyid"]), kSender);
    EXPECT_EQ(numint(m["roomid"]), kRoom);
    EXPECT_EQ(m["message"], Value("hello"));
    EXPECT_EQ(numint(m["type"]), 0);
    EXPECT_EQ(numint(m["status"]), 0);
    EXPECT_EQ(m["from_user"], Value("nil"));
    EXPECT_EQ(m["op"], Value("roommsg"));
    EXPECT_EQ(m["parent"], Value(""));
    EXPECT_EQ(numint(m["sendtype"]), 0);
    EXPECT_EQ(numint(m["ischain"]), 0);
    EXPECT_TRUE(datestrtotime(m["created"].as_text()));

    struct Case {
        const char* who;
        int64_t vyid;
        bool framed;
        int64_t unread_after;
        std::optional<int64_t> delivery;  // none: no row
    } cases[] = {
        {"sender", kSender, true, 4, std::nullopt},
        {"online", kOnline, true, 4, 1},
        {"offline", kOffline, false, 4, 0},
        {"shielded", kShielded, false, 3, 0},
        {"server stand-in", kServer, false, 4, std::nullopt},
        {"shield unset", kUnsetShield, true, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(unread(c.vyid), c.unread_after);
        Value row = delivery_row(c.vyid);
        if (!c.delivery) {
            EXPECT_TRUE(row.is_absent());
        } else {
            ASSERT_TRUE(row.is_present());
            EXPECT_EQ(row["msgid"].as_text(), msgid);
            EXPECT_EQ(numint(row["sendvyid"]), kSender);
            EXPECT_EQ(numint(row["roomid"]), kRoom);
            EXPECT_EQ(numint(row["status"]), *c.delivery);
            EXPECT_TRUE(datestrtotime(row["senddate"].as_text()));
            EXPECT_EQ(row["recvdate"].is_present(), *c.delivery == 1);
            EXPECT_TRUE(row["seedate"].is_absent());
        }
        if (c.vyid != kOffline) {
            EXPECT_EQ(frames_on(link_of(c.vyid)).size(), c.framed ? 1u : 0u);
        }
    }
    EXPECT_TRUE(frames_on(link_of(kOutsider)).empty());

    Value frame = frames_on(link_of(kOnline)).at(0);
    Value roominfo = frame["roominfo"];
    EXPECT_EQ(roominfo["roomname"], Value("Team"));
    EXPECT_EQ(numint(roominfo["roomid"]), kRoom);
    EXPECT_EQ(frame["vyidinfo"]["svyname"], Value("A"));
    EXPECT_TRUE(datestrtotime(frame["sendtime"].as_text()));
    Value expected = Value::of({{"cmd", "msg"},
                                {"op", "roommsg"},
                                {"vyidinfo", frame["vyidinfo"]},
                                {"sendtime", frame["sendtime"]},
                                {"roominfo", roominfo},
                                {"ischain", 0},
                                {"vyid", kSender},
                                {"tovyid", kOnline},
                                {"roomid", kRoom},
                                {"msg", "hello"},
                                {"msgid", msgid},
                                {"pid", ""},
                                {"type", 0},
                                {"ws_vyid", kOnline},
                                {"seecount", 0},
                                {"shield", 0},
                                {"disturbing", 0}});
    EXPECT_EQ(frame, expected);

    Value own = frames_on(link_of(kSender)).at(0);
    EXPECT_EQ(own["tovyid"], Value(kSender));
    EXPECT_EQ(own["disturbing"], Value(1));
    Value unset = frames_on(link_of(kUnsetShield)).at(0);
    EXPECT_FALSE(unset.has("shield"));
    EXPECT_FALSE(unset.has("disturbing"));
}

TEST_P(RoomSendTest, BodiesAreStoredAsTextAndPushedAsGiven) {
    const Value card = Value::of({{"dappid", "d1"}, {"sid", "s1"}});
    const Value forwarded = Value::of({{"dappid", "d1"}, {"sid", "s1"}, {"vyid", kOnline}});
    const Value forwarded_as_stored = Value::of({{"dappid", "d1"}, {"sid", "s1"}, {"vyid", kSender}});
    const Value payload = Value::of({{"k", "v"}});
    const Value failure = Value::of({{"result", -1}, {"status", false}});
    struct Case {
        const char* name;
        int64_t type;
        Value msg;
        int64_t iflag;
        Value stored;  // the card cases compare the stored JSON as a value
        Value pushed;
    } cases[] = {
        {"text", 0, "hi", 0, "hi", "hi"},
        {"record of another type", 260, payload, 0, json_write(payload), payload},
        {"card record", 21, card, 0, card, json_write(card)},
        {"forwarded card", 21, json_write(forwarded), 1, forwarded_as_stored, json_write(forwarded_as_stored)},
        {"forwarded text without a card", 21, "not json", 1, "not json", "not json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec("DELETE FROM roommessage");
        host().forget_sent();
        Value fields = post(c.type, c.msg);
        fields.set("iflag", c.iflag);
        Value reply = internal_post(fields);
        Value body = stored().at(0)["message"];
        Value frame = frames_on(link_of(kOnline)).at(0);
        if (c.type == 21) {
            EXPECT_EQ(reply, Value::of({{"code", 0}, {"msg_type", 21}, {"listinfo", failure}}));
            EXPECT_EQ(frame["listinfo"], failure);
            if (c.stored.is_record()) {
                EXPECT_EQ(json_read(body.as_text()).value, c.stored);
                EXPECT_EQ(json_read(frame["msg"].as_text()).value, c.stored);
                continue;
            }
        } else {
            EXPECT_EQ(reply, Value::of({{"code", 0}}));
            EXPECT_FALSE(frame.has("listinfo"));
        }
        EXPECT_EQ(body, c.stored);
        EXPECT_EQ(frame["msg"], c.pushed);
    }
}

TEST_P(RoomSendTest, QuotesAndChainCopiesTravelInTheFrame) {
    ASSERT_EQ(internal_post(post(0, "first"), kOnline), Value::of({{"code", 0}}));
    Value first = stored().at(0);
    host().forget_sent();

    Value fields = post(0, "reply");
    fields.set("parent_msgid", first["msgid"]);
    fields.set("ischainsql", 1);
    ASSERT_EQ(internal_post(fields), Value::of({{"code", 0}}));
    Value frame = frames_on(link_of(kOnline)).at(0);
    EXPECT_EQ(frame["pid"], first["msgid"]);
    EXPECT_EQ(frame["ischain"], Value(1));
    Value parent = frame["parentmsg"];
    EXPECT_EQ(parent["msgid"], first["msgid"]);
    EXPECT_EQ(parent["sendvyid"], Value(kOnline));
    EXPECT_EQ(parent["roomid"], Value(kRoom));
    EXPECT_EQ(parent["message"], Value("first"));
    EXPECT_EQ(parent["sendinfo"]["svyname"], Value("B"));
    EXPECT_EQ(numint(db().first("SELECT ischain FROM roommessage WHERE message = 'reply'").row["ischain"]), 1);

    host().forget_sent();
    fields = post(0, "quoting nothing");
    fields.set("parent_msgid", "no-such-message");
    ASSERT_EQ(internal_post(fields), Value::of({{"code", 0}}));
    frame = frames_on(link_of(kOnline)).at(0);
    EXPECT_EQ(frame["pid"], Value("no-such-message"));
    EXPECT_FALSE(frame.has("parentmsg"));
}

TEST_P(RoomSendTest, AQuoteFromAGroupTheSenderIsNotInCountsAsUnknown) {
    constexpr int64_t kOtherRoom = 702;
    ASSERT_TRUE(db().exec("INSERT INTO roomuser (roomid, vyid) VALUES (?, ?)", {kOtherRoom, kOutsider}).ok);
    ASSERT_EQ(internal_post(Value::of({{"roomid", kOtherRoom}, {"msg", "secret"}}), kOutsider),
              Value::of({{"code", 0}}));
    Value secret = stored().at(0);
    host().forget_sent();

    Value fields = post(0, "quoting");
    fields.set("parent_msgid", secret["msgid"]);
    ASSERT_EQ(as_client(kSender, "msg_room", fields), Value::of({{"code", 0}}));
    Value frame = frames_on(link_of(kOnline)).at(0);
    EXPECT_EQ(frame["pid"], secret["msgid"]);
    EXPECT_FALSE(frame.has("parentmsg"));
}

TEST_P(RoomSendTest, RefusalsWriteAndSendNothing) {
    Value forged = post(0, "hi");
    forged.set("vyid", kSender);  // a client cannot post as another member
    struct Case {
        const char* name;
        int64_t token_user;
        Value fields;
        Value reply;
    } cases[] = {
        {"not a member", kOutsider, post(0, "hi"), permission_denied_code()},
        {"not a member naming a member", kOutsider, forged, permission_denied_code()},
        {"no group", kSender, Value::of({{"msg", "hi"}}), Value::of({{"code", -1}})},
        {"no token user", 0, post(0, "hi"), Value::of({{"code", -1}})},
        {"a code only the node sends", kSender, post(92, "B成为新群主!"), permission_denied_code()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(as_client(c.token_user, "msg_room", c.fields), c.reply);
        EXPECT_EQ(written_rows(), 0);
        EXPECT_TRUE(host().sent_ws().empty());
    }
}

TEST_P(RoomSendTest, NodeHandlersPostWithoutMembership) {
    EXPECT_EQ(internal_post(post(92, "O joined"), kOutsider), Value::of({{"code", 0}}));
    EXPECT_EQ(stored().size(), 1u);
    EXPECT_EQ(frames_on(link_of(kOnline)).size(), 1u);
    EXPECT_EQ(numint(delivery_row(kSender)["status"]), 1);
}

TEST_P(RoomSendTest, AFailedWriteAnswersMinusTwoAndSendsNothing) {
    ASSERT_TRUE(db().exec("DROP TABLE roommessagelist").ok);
    EXPECT_EQ(as_client(kSender, "msg_room", post(0, "lost")), Value::of({{"code", -2}}));
    EXPECT_TRUE(stored().empty());

    ASSERT_TRUE(db().exec("DROP TABLE roommessage").ok);
    EXPECT_EQ(as_client(kSender, "msg_room", post(0, "lost")), Value::of({{"code", -2}}));

    EXPECT_TRUE(host().sent_ws().empty());
    for (int64_t vyid : {kSender, kOnline, kOffline}) EXPECT_EQ(unread(vyid), 3);
}

TEST_P(RoomSendTest, AGroupWithoutMembersStoresTheMessageOnly) {
    constexpr int64_t kEmptyRoom = 701;
    EXPECT_EQ(internal_post(Value::of({{"roomid", kEmptyRoom}, {"msg", "echo"}})), Value::of({{"code", 0}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roommessage WHERE roomid = ?", {kEmptyRoom}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roommessagelist"), 0);
    EXPECT_TRUE(host().sent_ws().empty());
}

TEST_P(RoomSendTest, ConcurrentMessagesAreEachCountedOnce) {
    constexpr int kThreads = 6;
    constexpr int kEach = 8;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (internal_post(post(0, "m" + std::to_string(t) + "-" + std::to_string(i)),
                                  t % 2 == 0 ? kSender : kOnline) != Value::of({{"code", 0}}))
                    ++failures;
        });
    for (std::thread& sender : senders) sender.join();
    constexpr int kMessages = kThreads * kEach;
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(unread(kOffline), 3 + kMessages);
    EXPECT_EQ(unread(kServer), 3 + kMessages);
    EXPECT_EQ(unread(kShielded), 3);
    // Each message: a row for every framed or listed member but its sender.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roommessagelist"), kMessages * 4);
    EXPECT_EQ(frames_on(link_of(kUnsetShield)).size(), size_t(kMessages));
}

INSTANTIATE_TEST_SUITE_P(RoomSend, RoomSendTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
