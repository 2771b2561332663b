// Reading a group on both databases: pages of its history with what each row carries, the
// seen marks and the status frames a read sends, the type filter, and clearing unread counts.
#include <gtest/gtest.h>

#include "messaging/direct_fixture.h"
#include "messaging/room_send.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kRoom = 800;
constexpr int64_t kOtherRoom = 801;
constexpr int64_t kAnn = 4001;       // sends, online
constexpr int64_t kViewer = 4002;    // reads, online
constexpr int64_t kCid = 4003;       // sends, online
constexpr int64_t kDora = 4004;      // a member who never logged in
constexpr int64_t kOutsider = 4100;  // online, no member
constexpr int64_t kAnnLink = 41;
constexpr int64_t kViewerLink = 42;
constexpr int64_t kCidLink = 43;
constexpr int64_t kOutsiderLink = 49;

class RoomHistoryTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        add_user(kAnn, "Ann");
        add_user(kViewer, "Vic");
        add_user(kCid, "Cid");
        add_user(kDora, "Dora");
        for (int64_t vyid : {kAnn, kViewer, kCid, kDora}) add_member(kRoom, vyid);
        add_member(kOtherRoom, kViewer);
        bind(kAnn, {{"pc", kAnnLink}});
        bind(kViewer, {{"pc", kViewerLink}});
        bind(kCid, {{"pc", kCidLink}});
        bind(kOutsider, {{"pc", kOutsiderLink}});
    }

    // The operation's reply as a client gets it, without the routing fields the table adds.
    Value as_client(int64_t vyid, const std::string& op, Value data) {
        Value reply = as_user(vyid, op, std::move(data));
        reply.remove("cmd");
        reply.remove("op");
        return reply;
    }

    void add_member(int64_t roomid, int64_t vyid) {
        ASSERT_TRUE(
            db().exec("INSERT INTO roomuser (roomid, vyid, shield, unreaded) VALUES (?, ?, 0, 5)", {roomid, vyid}).ok);
    }
    // A stored message `age` seconds old.
    void add_message(const std::string& msgid, int64_t from, int64_t age, int64_t type = 0,
                     const std::string& parent = "", Value status = 0, Value body = Value()) {
        ASSERT_TRUE(db().exec("INSERT INTO roommessage (msgid, sendvyid, roomid, message, type, status, from_user, "
                              "op, parent, sendtype, ischain, created) VALUES (?, ?, ?, ?, ?, ?, 'nil', 'roommsg', "
                              "?, 0, 0, ?)",
                              {msgid, from, kRoom, body.is_present() ? body : Value("body " + msgid), type, status,
                               parent, seconds_ago(age)})
                        .ok);
    }
    void add_delivery(const std::string& msgid, int64_t from, int64_t member, int64_t status) {
        ASSERT_TRUE(db().exec("INSERT INTO roommessagelist (msgid, sendvyid, roomid, tovyid, status) "
                              "VALUES (?, ?, ?, ?, ?)",
                              {msgid, from, kRoom, member, status})
                        .ok);
    }
    int64_t delivery_status(const std::string& msgid, int64_t member) {
        return numint(db().first("SELECT status FROM roommessagelist WHERE msgid = ? AND tovyid = ?", {msgid, member})
                          .row["status"]);
    }
    int64_t unread(int64_t roomid, int64_t vyid) {
        return numint(db().first("SELECT unreaded FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid, vyid})
                          .row["unreaded"]);
    }
    static Value page_request(int64_t page, int64_t pagesize, int64_t type = 0) {
        return Value::of({{"roomid", kRoom}, {"page", page}, {"pagesize", pagesize}, {"msg_type", type}});
    }
    static std::vector<std::string> msgids(const Value& reply) {
        std::vector<std::string> ids;
        const Value& list = reply["msglist"];
        for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i) ids.push_back(list[i]["msgid"].as_text());
        return ids;
    }

    // Message mI, I from 0 (oldest) to 44, sent by Ann for even I and by Cid for odd I; the
    // viewer's row is at 1, but at 0 for m30 and already at 2 for m44.
    static std::string nth(int i) { return "m" + std::to_string(i); }
    static int64_t sender_of(int i) { return i % 2 == 0 ? kAnn : kCid; }
    void add_history() {
        for (int i = 0; i < 45; ++i) {
            add_message(nth(i), sender_of(i), 100 - i);
            add_delivery(nth(i), sender_of(i), kViewer, i == 30 ? 0 : i == 44 ? 2 : 1);
        }
    }
};

std::vector<std::string> range(int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i <= to; ++i) ids.push_back("m" + std::to_string(i));
    return ids;
}

TEST_P(RoomHistoryTest, TheNewestPageComesOldestFirstAndIsMarkedSeen) {
    add_history();
    Value reply = as_client(kViewer, "msg_getroommsg", page_request(0, 20));

    EXPECT_EQ(msgids(reply), range(25, 44));
    EXPECT_EQ(reply["roomid"], Value(kRoom));
    EXPECT_EQ(reply["total"], Value(3));
    EXPECT_EQ(reply["totalrecord"], Value(45));
    EXPECT_FALSE(reply.has("code"));
    EXPECT_FALSE(reply.has("page"));
    Value users = reply["userlist"];
    ASSERT_EQ(users.seq_len(), 2u);
    EXPECT_EQ(users[1]["sendvyid"], Value(kAnn));
    EXPECT_EQ(users[1]["sendinfo"]["svyname"], Value("Ann"));
    EXPECT_EQ(users[2]["sendvyid"], Value(kCid));

    // Rows carry the viewer's status from before the read; the rows are raised after it.
    for (int64_t i = 1; i <= 20; ++i) {
        const Value& row = reply["msglist"][i];
        std::string id = row["msgid"].as_text();
        EXPECT_EQ(row["status"], Value(id == "m30" ? 0 : id == "m44" ? 2 : 1)) << id;
        EXPECT_EQ(delivery_status(id, kViewer), 2) << id;
    }
    for (int i = 0; i < 25; ++i) EXPECT_EQ(delivery_status(nth(i), kViewer), 1) << nth(i);

    // One frame per raised row, to its sender; m44 was already seen.
    std::vector<Value> to_ann = frames_on(kAnnLink);
    std::vector<Value> to_cid = frames_on(kCidLink);
    EXPECT_EQ(to_ann.size(), 9u);  // m26 ... m42
    EXPECT_EQ(to_cid.size(), 10u);  // m25 ... m43
    for (const Value& frame : to_ann) {
        EXPECT_EQ(frame["op"], Value("roommsgstatus"));
        EXPECT_EQ(frame["status"], Value(2));
        EXPECT_EQ(frame["vyid"], Value(kAnn));
        EXPECT_EQ(frame["tovyid"], Value(kViewer));
        EXPECT_EQ(frame["roomid"], Value(kRoom));
        EXPECT_NE(frame["msgid"], Value("m44"));
    }
    EXPECT_TRUE(frames_on(kViewerLink).empty());
}

TEST_P(RoomHistoryTest, PagesAndPageSizes) {
    add_history();
    struct Case {
        const char* name;
        int64_t page, pagesize;
        std::vector<std::string> ids;
        int64_t total;
    } cases[] = {
        {"middle page", 1, 20, range(5, 24), 3},
        {"last page, partly filled", 2, 20, range(0, 4), 3},
        {"past the end", 3, 20, {}, 3},
        {"one page of all", 0, 45, range(0, 44), 1},
        {"page size 0", 0, 0, {}, 0},
        {"negative page size", 0, -5, {}, 0},
        {"negative page", -1, 20, {}, 0},
        {"page too far to count", int64_t(1) << 62, 20, {}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host().forget_sent();
        Value reply = as_client(kViewer, "msg_getroommsg", page_request(c.page, c.pagesize));
        EXPECT_EQ(msgids(reply), c.ids);
        if (c.ids.empty()) {
            EXPECT_TRUE(host().sent_ws().empty());
        }
        EXPECT_EQ(reply["total"], Value(c.total));
        EXPECT_EQ(reply["totalrecord"], Value(45));
        EXPECT_EQ(reply["userlist"].seq_len(), 2u);
    }
}

TEST_P(RoomHistoryTest, WhatEachRowCarries) {
    add_message("seen", kAnn, 30);
    add_delivery("seen", kAnn, kViewer, 1);
    add_delivery("seen", kAnn, kCid, 2);
    add_delivery("seen", kAnn, kDora, 3);
    add_delivery("seen", kCid, kOutsider, 2);  // not a row of the message's sender
    const Value card = Value::of({{"dappid", "d1"}, {"sid", "s1"}});
    add_message("card", kCid, 20, 21, "seen", 4, json_write(card));
    add_message("quotes-nothing", kCid, 10, 0, "gone", Value());

    Value reply = as_client(kViewer, "msg_getroommsg", page_request(0, 10));
    ASSERT_EQ(msgids(reply), (std::vector<std::string>{"seen", "card", "quotes-nothing"}));
    Value seen = reply["msglist"][1];
    Value created = seen["created"];
    EXPECT_TRUE(datestrtotime(created.as_text()));
    EXPECT_EQ(seen, Value::of({{"msgid", "seen"},
                               {"sendvyid", kAnn},
                               {"roomid", kRoom},
                               {"message", "body seen"},
                               {"type", 0},
                               {"created", created},
                               {"op", "roommsg"},
                               {"ischain", 0},
                               {"seecount", 2},
                               {"status", 1},
                               {"msgstatus", 0},
                               {"parent", ""},
                               {"sendinfo", seen["sendinfo"]}}));
    EXPECT_EQ(seen["sendinfo"]["svyname"], Value("Ann"));

    Value quoting = reply["msglist"][2];
    EXPECT_EQ(quoting["status"], Value(0));  // the viewer has no row
    EXPECT_EQ(quoting["msgstatus"], Value(4));
    EXPECT_EQ(quoting["seecount"], Value(0));
    EXPECT_EQ(quoting["message"], Value(json_write(card)));
    EXPECT_EQ(quoting["parentmsg"]["msgid"], Value("seen"));
    EXPECT_EQ(quoting["parentmsg"]["roomid"], Value(kRoom));
    EXPECT_EQ(quoting["parentmsg"]["sendinfo"]["svyname"], Value("Ann"));
    EXPECT_EQ(quoting["sendinfo"]["svyname"], Value("Cid"));
    EXPECT_EQ(quoting["vyid"], Value(kViewer));
    EXPECT_EQ(quoting["listinfo"], Value::of({{"result", -1}, {"status", false}}));

    Value unquoted = reply["msglist"][3];
    EXPECT_EQ(unquoted["parent"], Value("gone"));
    EXPECT_FALSE(unquoted.has("parentmsg"));
    EXPECT_EQ(unquoted["msgstatus"], Value(0));
    EXPECT_FALSE(unquoted.has("listinfo"));
}

TEST_P(RoomHistoryTest, TheTypeFilterAppliesToPageSendersAndCount) {
    add_message("text", kAnn, 30);
    add_message("notice-1", kCid, 20, 92);
    add_message("notice-2", kCid, 10, 92);
    Value reply = as_client(kViewer, "msg_getroommsg", page_request(0, 1, 92));
    EXPECT_EQ(msgids(reply), (std::vector<std::string>{"notice-2"}));
    EXPECT_EQ(reply["total"], Value(2));
    EXPECT_EQ(reply["totalrecord"], Value(2));
    ASSERT_EQ(reply["userlist"].seq_len(), 1u);
    EXPECT_EQ(reply["userlist"][1]["sendvyid"], Value(kCid));
}

TEST_P(RoomHistoryTest, OnlyMembersReadFromAClient) {
    add_history();
    EXPECT_EQ(as_client(kOutsider, "msg_getroommsg", page_request(0, 20)), permission_denied_code());
    EXPECT_TRUE(host().sent_ws().empty());

    Value fields = page_request(0, 20);
    fields.set("vyid", kOutsider);
    Value reply = internal("msg_getroommsg", fields);
    EXPECT_EQ(reply["totalrecord"], Value(45));
    EXPECT_EQ(delivery_status("m40", kViewer), 1);  // the outsider has no rows to raise
}

TEST_P(RoomHistoryTest, ClearingUnreadCounts) {
    add_message("ann's", kAnn, 10);
    add_delivery("ann's", kAnn, kViewer, 1);
    add_message("own", kViewer, 5);
    struct Case {
        const char* name;
        Value fields;
        int64_t room_unread, other_room_unread;
        size_t frames_to_ann;
        int64_t row_after;
    } cases[] = {
        {"every group", Value::of({{"roomid", 0}}), 0, 0, 0, 1},
        {"one group", Value::of({{"roomid", kRoom}}), 0, 5, 0, 1},
        {"with the user's own message", Value::of({{"roomid", kRoom}, {"msgid", "own"}}), 0, 5, 0, 1},
        {"with another's message", Value::of({{"roomid", kRoom}, {"msgid", "ann's"}}), 0, 5, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        db().exec("UPDATE roomuser SET unreaded = 5");
        db().exec("UPDATE roommessagelist SET status = 1");
        host().forget_sent();
        EXPECT_EQ(as_client(kViewer, "msg_clearroomunread", c.fields), Value::of({{"code", 0}}));
        EXPECT_EQ(unread(kRoom, kViewer), c.room_unread);
        EXPECT_EQ(unread(kOtherRoom, kViewer), c.other_room_unread);
        EXPECT_EQ(unread(kRoom, kAnn), 5);
        EXPECT_EQ(delivery_status("ann's", kViewer), c.row_after);
        std::vector<Value> told = frames_on(kAnnLink);
        ASSERT_EQ(told.size(), c.frames_to_ann);
        if (!told.empty()) {
            EXPECT_EQ(told[0], Value::of({{"cmd", "msg"},
                                          {"op", "roommsgstatus"},
                                          {"status", 2},
                                          {"tovyid", kViewer},
                                          {"roomid", kRoom},
                                          {"msgid", "ann's"}}));
        }
        EXPECT_TRUE(frames_on(kViewerLink).empty());
    }
}

TEST_P(RoomHistoryTest, AFailedClearAnswersOne) {
    ASSERT_TRUE(db().exec("DROP TABLE roomuser").ok);
    EXPECT_EQ(as_client(kViewer, "msg_clearroomunread", Value::of({{"roomid", kRoom}})), Value::of({{"code", 1}}));
}

INSTANTIATE_TEST_SUITE_P(RoomHistory, RoomHistoryTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
