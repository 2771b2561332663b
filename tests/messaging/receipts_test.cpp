// Status raises, recall and chain marking of direct and room messages, on both databases.
#include <gtest/gtest.h>

#include "messaging/direct_fixture.h"
#include "messaging/receipts.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kAlice = 2001;  // sends
constexpr int64_t kBob = 2002;    // receives
constexpr int64_t kCarol = 2003;  // a third user
constexpr int64_t kAliceLink = 11;
constexpr int64_t kBobLink = 21;
constexpr int64_t kCarolLink = 31;
constexpr int64_t kRoom = 500;

// Gives each of the three users one link of their own, so frames_on(link) answers who was told
// what. Tests that loop over cases clear the recorded frames between them, because the recording
// otherwise accumulates.
class ReceiptsTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        bind(kAlice, {{"pc", kAliceLink}});
        bind(kBob, {{"phone", kBobLink}});
        bind(kCarol, {{"phone", kCarolLink}});
    }

    // Stores a direct message as two rows with the same msgid, sendtype 0 and 1, both at the given
    // status. Code that changes a message has to change both, which is why the tests compare pairs
    // of values.
    void add_direct(const std::string& msgid, int64_t status = 0, int64_t from = kAlice, int64_t to = kBob,
                    const std::string& created = seconds_ago(5)) {
        for (int64_t copy : {0, 1})
            ASSERT_TRUE(
                db().exec("INSERT INTO message (msgid, sendvyid, tovyid, message, type, status, from_user, op, "
                          "parent, sendtype, ischain, created) VALUES (?, ?, ?, 'body', 0, ?, 'nil', 'msg', '', "
                          "?, 0, ?)",
                          {msgid, from, to, status, copy, created})
                    .ok);
    }
    // A room message is a single row shared by the room. What each member has received or seen
    // lives apart, in the rows written by add_delivery.
    void add_room_message(const std::string& msgid, int64_t from, const std::string& created = seconds_ago(5)) {
        ASSERT_TRUE(
            db().exec("INSERT INTO roommessage (msgid, sendvyid, roomid, message, type, status, from_user, op, "
                      "parent, sendtype, ischain, created) VALUES (?, ?, ?, 'body', 0, 0, 'nil', 'roommsg', '', 0, "
                      "0, ?)",
                      {msgid, from, kRoom, created})
                .ok);
    }
    // An absent servertype marks an ordinary member; the room recall test passes 1 for a member
    // that must get no frame.
    void add_member(int64_t vyid, Value servertype = Value()) {
        ASSERT_TRUE(
            db().exec("INSERT INTO roomuser (roomid, vyid, servertype) VALUES (?, ?, ?)", {kRoom, vyid, servertype})
                .ok);
    }
    void add_delivery(const std::string& msgid, int64_t from, int64_t member, int64_t status) {
        ASSERT_TRUE(db().exec("INSERT INTO roommessagelist (msgid, sendvyid, roomid, tovyid, status) "
                              "VALUES (?, ?, ?, ?, ?)",
                              {msgid, from, kRoom, member, status})
                        .ok);
    }
    // Sorting by sendtype gives the pair a fixed order, and an unexpected extra or missing copy
    // shows up as a different length.
    std::vector<int64_t> statuses(const std::string& msgid) {
        std::vector<int64_t> found;
        for (const Value& row : rows("SELECT status FROM message WHERE msgid = ? ORDER BY sendtype", {msgid}))
            found.push_back(numint(row["status"]));
        return found;
    }
    int64_t delivery_status(const std::string& msgid, int64_t member) {
        return numint(db().first("SELECT status FROM roommessagelist WHERE msgid = ? AND tovyid = ?", {msgid, member})
                          .row["status"]);
    }
};

// The stored status ends as the larger of the old and the asked one, but the frame to the sender
// carries the asked one. For stored 3 and asked 2, both rows stay at 3 while Alice is told 2.
TEST_P(ReceiptsTest, DirectStatusIsOnlyRaisedYetTheSenderIsAlwaysTold) {
    struct Case {
        // The pair 4 and 3 matters because recall stores 4: a late read receipt must not bring a
        // recalled message back to 3.
        int64_t stored, asked, expected;
    } cases[] = {{0, 1, 1}, {0, 2, 2}, {2, 1, 2}, {3, 2, 3}, {2, 3, 3}, {4, 3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stored) + " raised to " + std::to_string(c.asked));
        std::string msgid = vycuuid();
        add_direct(msgid, c.stored);
        // Drops the frames of the previous case, otherwise the count of exactly one below would
        // grow with each turn.
        host().forget_sent();
        updatemessagestatus(node(), kBob, msgid, c.asked);
        EXPECT_EQ(statuses(msgid), (std::vector<int64_t>{c.expected, c.expected}));
        std::vector<Value> told = frames_on(kAliceLink);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], Value::of({{"cmd", "msg"},
                                      {"op", "msgstatus"},
                                      {"type", 0},
                                      {"status", c.asked},
                                      {"vyid", kAlice},
                                      {"tovyid", kBob},
                                      {"msgid", msgid}}));
        // Bob raised the status himself, so his own link hears nothing.
        EXPECT_TRUE(frames_on(kBobLink).empty());
    }
}

TEST_P(ReceiptsTest, RaisesFromOutsideTheConversationChangeNothingAndTellNoOne) {
    add_direct("a-to-b");
    // Alice is a party to the message but its sender. A raise is for the receiver, so she is
    // turned away just like Carol.
    for (int64_t outsider : {kCarol, kAlice}) updatemessagestatus(node(), outsider, "a-to-b", 3);
    EXPECT_EQ(statuses("a-to-b"), (std::vector<int64_t>{0, 0}));

    add_member(kAlice);
    add_member(kBob);
    add_room_message("r1", kAlice);
    add_delivery("r1", kAlice, kBob, 0);
    // Carol is neither a member nor the holder of a delivery row for r1, so Bob's row must stay as
    // it was.
    updateroommessagestatus(node(), kCarol, "r1", 2);
    EXPECT_EQ(delivery_status("r1", kBob), 0);
    // No frames were cleared in this test, so this covers both the direct and the room attempts.
    EXPECT_TRUE(host().sent_ws().empty());
}

// Bob reads his conversation with Alice, which raises rows sent by Alice to Bob. His own messages
// to her and hers to Carol are the two near misses that a looser WHERE clause would catch.
TEST_P(ReceiptsTest, ConversationRaiseTouchesOnlyWhatThePartnerSentTheReader) {
    add_direct("a-to-b");
    add_direct("b-to-a", 0, kBob, kAlice);
    add_direct("a-to-c", 0, kAlice, kCarol);
    updatemessagestatusforvyid(node(), kBob, kAlice, 2);
    EXPECT_EQ(statuses("a-to-b"), (std::vector<int64_t>{2, 2}));
    EXPECT_EQ(statuses("b-to-a"), (std::vector<int64_t>{0, 0}));
    EXPECT_EQ(statuses("a-to-c"), (std::vector<int64_t>{0, 0}));
    // One frame covers the whole conversation, so it has no msgid. Here vyid is the reader and
    // tovyid the partner, the reverse of the frame for a single message, where vyid is the sender.
    EXPECT_EQ(frames_on(kAliceLink),
              std::vector<Value>{
                  Value::of({{"cmd", "msg"}, {"op", "msgstatus"}, {"status", 2}, {"vyid", kBob}, {"tovyid", kAlice}})});
}

TEST_P(ReceiptsTest, RoomMessageRaiseForOneMember) {
    add_member(kAlice);
    add_member(kBob);
    add_room_message("own", kBob);
    // Raising one's own room message returns 0 and tells no one. The raise of someone else's
    // message below returns an absent value instead, so callers can tell the two apart.
    EXPECT_EQ(updateroommessagestatus(node(), kBob, "own", 2), Value(0));
    EXPECT_TRUE(host().sent_ws().empty());

    add_room_message("r1", kAlice);
    add_delivery("r1", kAlice, kBob, 0);
    EXPECT_TRUE(updateroommessagestatus(node(), kBob, "r1", 1).is_absent());
    // Status 1 fills recvdate and leaves seedate empty; the seen date belongs to the higher
    // statuses.
    Value row = db().first("SELECT * FROM roommessagelist WHERE msgid = 'r1'").row;
    EXPECT_EQ(numint(row["status"]), 1);
    EXPECT_TRUE(datestrtotime(row["recvdate"].as_text()));
    EXPECT_TRUE(row["seedate"].is_absent());

    // Plants status 2 with an old seen date, so that the raise to 3 can be seen to write seedate
    // again rather than keep the first value.
    ASSERT_TRUE(db().exec("UPDATE roommessagelist SET status = 2, seedate = '2000-01-01 00:00:00'").ok);
    // The raise to 1 may have left a frame for Alice; just the one for status 3 is to be compared.
    host().forget_sent();
    updateroommessagestatus(node(), kBob, "r1", 3);
    row = db().first("SELECT * FROM roommessagelist WHERE msgid = 'r1'").row;
    EXPECT_EQ(numint(row["status"]), 3);
    EXPECT_NE(row["seedate"], Value("2000-01-01 00:00:00"));
    EXPECT_EQ(frames_on(kAliceLink), std::vector<Value>{Value::of({{"cmd", "msg"},
                                                                   {"op", "roommsgstatus"},
                                                                   {"status", 3},
                                                                   {"tovyid", kBob},
                                                                   {"roomid", kRoom},
                                                                   {"msgid", "r1"}})});
}

// Rows already at the asked status yield no frame. Of ten messages p0 to p3 start at 2, so p4 to
// p9 are raised and six frames go out, three to Alice for the even ones and three to Carol for the
// odd ones.
TEST_P(ReceiptsTest, PageRaiseTellsOneFramePerRaisedRow) {
    std::vector<std::string> page;
    for (int i = 0; i < 10; ++i) {
        std::string msgid = "p" + std::to_string(i);
        int64_t sender = i % 2 == 0 ? kAlice : kCarol;
        add_room_message(msgid, sender);
        // The sender is stored in the delivery row too. No roomuser rows are added in this test,
        // so the page raise has to work from the delivery rows.
        add_delivery(msgid, sender, kBob, i < 4 ? 2 : 0);
        page.push_back(msgid);
    }
    updateroommessagestatusformsgidlist(node(), kRoom, kBob, page, 2);
    // Checks all ten rows, since those that were skipped must still read 2.
    for (const std::string& msgid : page) EXPECT_EQ(delivery_status(msgid, kBob), 2) << msgid;
    std::vector<Value> to_alice = frames_on(kAliceLink);
    std::vector<Value> to_carol = frames_on(kCarolLink);
    EXPECT_EQ(to_alice.size() + to_carol.size(), 6u);
    for (const Value& frame : to_alice) {
        EXPECT_EQ(frame["vyid"], Value(kAlice));
        EXPECT_EQ(frame["tovyid"], Value(kBob));
        EXPECT_EQ(frame["status"], Value(2));
    }
    EXPECT_EQ(to_alice.size(), 3u);  // p4, p6, p8
}

// Recall is for the sender and within kRecallSeconds. The codes are -1 for an empty id, -2 when
// the actor has no such message of their own, and -3 when it is too old.
TEST_P(ReceiptsTest, DirectRecall) {
    struct Case {
        const char* name;
        int64_t actor;
        Value msgid;
        int64_t age;
        // The accepted case stays two seconds inside the limit so that a slow run does not push it
        // over. The late case needs just one second, since running time only adds to the age.
        int64_t code;
    } cases[] = {{"by the sender in time", kAlice, "m", kRecallSeconds - 2, 0},
                 {"by the receiver", kBob, "m", 5, -2},
                 {"too late", kAlice, "m", kRecallSeconds + 1, -3},
                 {"no id", kAlice, "", 5, -1},
                 {"unknown id", kAlice, "other", 5, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse the id m, so the rows of the previous case must go first or statuses
        // would return four values.
        db().exec("DELETE FROM message");
        host().forget_sent();
        add_direct("m", 2, kAlice, kBob, seconds_ago(c.age));
        Value reply = as_user(c.actor, "msg_cancel",
                              Value::of({{"vyid", kBob}, {"msgid", c.msgid}, {"websocket_name", kAliceLink}}));
        EXPECT_EQ(reply["code"], Value(c.code));
        bool recalled = c.code == 0;
        // The parentheses build two equal elements, not a list of two numbers: both copies read 4
        // after a recall and keep 2 after a refusal.
        EXPECT_EQ(statuses("m"), (std::vector<int64_t>(2, recalled ? 4 : 2)));
        // The sender's link gets a frame as well, even though it is the link named in the
        // request's websocket_name.
        EXPECT_EQ(frames_on(kAliceLink).size(), recalled ? 1u : 0u);
        EXPECT_EQ(frames_on(kBobLink).size(), recalled ? 1u : 0u);
        if (recalled) {
            Value frame = frames_on(kBobLink)[0];
            EXPECT_EQ(frame["op"], Value("msgcancel"));
            EXPECT_EQ(frame["vyid"], Value(kAlice));
            EXPECT_EQ(frame["tovyid"], Value(kBob));
            EXPECT_EQ(frame["msgid"], Value("m"));
            // In this frame status is the boolean true, a success mark, and not the stored message
            // status 4.
            EXPECT_EQ(frame["status"], Value(true));
            // The link name from the request is passed on to the receiver unchanged.
            EXPECT_EQ(frame["websocket_name"], Value(kAliceLink));
        }
    }
}

// Alice is both the caller and a member, so her one link receives two frames. Bob receives one,
// and Carol, whose servertype is 1, receives none.
TEST_P(ReceiptsTest, RoomRecallReachesEveryMemberAndTheSenderTwice) {
    add_member(kAlice);
    add_member(kBob);
    add_member(kCarol, 1);  // a server's stand-in
    // Room recall has its own codes: -2 for a missing room, -3 for an actor who is not the sender,
    // -4 when too late. They do not line up with those of direct recall.
    struct Case {
        const char* name;
        int64_t actor;
        Value roomid;
        int64_t age;
        int64_t code;
    } cases[] = {{"by another member", kBob, kRoom, 5, -3},
                 {"no room", kAlice, 0, 5, -2},
                 {"too late", kAlice, kRoom, kRecallSeconds + 1, -4},
                 {"by the sender in time", kAlice, kRoom, kRecallSeconds - 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Leaves a single message in the table, which lets the status query below do without a
        // WHERE clause.
        db().exec("DELETE FROM roommessage");
        host().forget_sent();
        add_room_message("r", kAlice, seconds_ago(c.age));
        Value reply = as_user(c.actor, "roommsg_cancel", Value::of({{"roomid", c.roomid}, {"msgid", "r"}}));
        EXPECT_EQ(reply["code"], Value(c.code));
        bool recalled = c.code == 0;
        EXPECT_EQ(numint(db().first("SELECT status FROM roommessage").row["status"]), recalled ? 4 : 0);
        EXPECT_EQ(frames_on(kAliceLink).size(), recalled ? 2u : 0u);
        EXPECT_EQ(frames_on(kBobLink).size(), recalled ? 1u : 0u);
        EXPECT_TRUE(frames_on(kCarolLink).empty());
    }
}

// Either party may mark a direct message, here the receiver. A stranger gets -403 although the
// message exists, and an id that matches nothing gets -2.
TEST_P(ReceiptsTest, ChainMarkingIsForThePartiesOnly) {
    add_direct("m");
    struct Case {
        const char* name;
        int64_t actor;
        Value msgid;
        int64_t code;
    } cases[] = {{"a stranger", kCarol, "m", -403},
                 {"no id", kAlice, "", -1},
                 {"unknown", kAlice, "x", -2},
                 {"the receiver", kBob, "m", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host().forget_sent();
        // The request names Carol as tovyid, yet she must hear nothing: the frames go to the
        // parties of the stored message.
        Value reply = as_user(c.actor, "msg_ischain", Value::of({{"msgid", c.msgid}, {"tovyid", kCarol}}));
        EXPECT_EQ(reply["code"], Value(c.code));
        bool marked = c.code == 0;
        // Both copies carry the mark, hence 2 for a single message.
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE ischain = 1"), marked ? 2 : 0);
        EXPECT_EQ(frames_on(kAliceLink).size(), marked ? 1u : 0u);
        EXPECT_EQ(frames_on(kBobLink).size(), marked ? 1u : 0u);
        EXPECT_TRUE(frames_on(kCarolLink).empty());
    }
}

// A non-member gets -403 and a member naming an unknown message gets -3. Both refusals are checked
// for silence before the successful call, as frames are not cleared here.
TEST_P(ReceiptsTest, RoomChainMarkingIsForMembersOnly) {
    add_member(kAlice);
    add_member(kBob);
    add_room_message("r", kAlice);
    EXPECT_EQ(as_user(kCarol, "roommsg_ischain", Value::of({{"roomid", kRoom}, {"msgid", "r"}}))["code"], Value(-403));
    EXPECT_EQ(as_user(kBob, "roommsg_ischain", Value::of({{"roomid", kRoom}, {"msgid", "x"}}))["code"], Value(-3));
    EXPECT_TRUE(host().sent_ws().empty());
    EXPECT_EQ(as_user(kBob, "roommsg_ischain", Value::of({{"roomid", kRoom}, {"msgid", "r"}}))["code"], Value(0));
    // Room messages have one row, so one mark, where a direct message has two.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roommessage WHERE ischain = 1"), 1);
    std::vector<Value> to_bob = frames_on(kBobLink);
    ASSERT_EQ(to_bob.size(), 2u);  // the acting user's own copy, then the member copy
    // The two frames differ: the first has no status field and the second has status true, so
    // their order on the link is part of what is checked.
    EXPECT_FALSE(to_bob[0].has("status"));
    EXPECT_EQ(to_bob[1]["status"], Value(true));
    // Alice did not act, so she gets the member copy alone.
    EXPECT_EQ(frames_on(kAliceLink).size(), 1u);
}

TEST_P(ReceiptsTest, FileDownloadRaisesTheMessageOrTheMembersRow) {
    add_direct("d");
    add_member(kBob);
    add_room_message("r", kAlice);
    add_delivery("r", kAlice, kBob, 2);
    // Calls raise_file_status directly with a hand-built internal call, so no user is logged in;
    // the downloading user comes from the last field of the argument.
    Call call{node(), Road::Internal, "fun", "setloadfilestatus", Value::record(), nullptr, nullptr, nullptr};
    raise_file_status(call, {DownloadedMessageKind::Direct, "d", kBob});
    raise_file_status(call, {DownloadedMessageKind::Room, "r", kBob});
    // A download means status 3. The direct message goes from 0 to 3 in both copies, and Bob's
    // delivery row from 2 to 3.
    EXPECT_EQ(statuses("d"), (std::vector<int64_t>{3, 3}));
    EXPECT_EQ(delivery_status("r", kBob), 3);
    // One frame for each of the two raises, both to Alice as the sender.
    EXPECT_EQ(frames_on(kAliceLink).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Receipts, ReceiptsTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
