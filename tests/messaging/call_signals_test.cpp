// Call, meeting and remote-control signals on both databases: which messages each operation
// sends to whom, in which order, with which text, and what it answers.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/lib/request_fields.h"
#include "messaging/direct_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kAlice = 2001;
constexpr int64_t kBob = 2002;
constexpr int64_t kCarol = 2003;
constexpr const char* kCallId = "202601020000000001";
constexpr const char* kMeeting = "meeting-7";
constexpr const char* kCallRecord = "通话时长 00:42";
constexpr const char* kJoinLink = "点击链接加入会议： https://meet.example/7";

class CallSignalTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        for (int64_t vyid : {kAlice, kBob, kCarol}) add_user(vyid, "user " + std::to_string(vyid));
    }

    static Value request() {
        return Value::of({{"vyidlist", Value::list({kBob, kCarol})},
                          {"tovyid", kBob},
                          {"roomsid", kCallId},
                          {"roomid", kMeeting},
                          {"callmsg", kCallRecord},
                          {"url", "https://meet.example"},
                          {"urlinfo", "https://meet.example/7"},
                          {"title", "weekly"},
                          {"maxuser", 9}});
    }
    // The sender's copy of every message stored, oldest first, as "receiver:type:text".
    std::vector<std::string> sent() {
        std::vector<std::string> found;
        for (const Value& row : rows("SELECT tovyid, type, message FROM message WHERE sendtype = 0 ORDER BY id")) {
            if (!row["message"].is_text()) ADD_FAILURE() << json_write(row);
            found.push_back(request_text(row["tovyid"]) + ":" + request_text(row["type"]) + ":" +
                            request_text(row["message"]));
        }
        return found;
    }
    void forget_messages() {
        for (const char* table : {"message", "message_list", "pushmsg"}) db().exec(std::string("DELETE FROM ") + table);
    }
};

std::string signal(int64_t to, int64_t type, const std::string& text) {
    return std::to_string(to) + ":" + std::to_string(type) + ":" + text;
}

TEST_P(CallSignalTest, EachOperationSendsItsSignalsInOrder) {
    const std::string invitation = json_write(request());
    struct Case {
        const char* op;
        std::vector<std::string> signals;
        const char* reply_field;
    } cases[] = {
        {"msg_videoclose",
         {signal(kBob, 202, kCallId), signal(kBob, 25, kCallRecord), signal(kCarol, 202, kCallId),
          signal(kCarol, 25, kCallRecord), signal(kAlice, 25, kCallRecord)},
         "roomsid"},
        {"msg_videoclose1", {signal(kBob, 203, kCallId), signal(kCarol, 203, kCallId)}, "roomsid"},
        {"msg_videoclose2", {signal(kBob, 204, kCallId), signal(kCarol, 204, kCallId)}, "roomsid"},
        {"msg_audioclose",
         {signal(kBob, 302, kCallId), signal(kBob, 26, kCallRecord), signal(kCarol, 302, kCallId),
          signal(kCarol, 26, kCallRecord), signal(kAlice, 26, kCallRecord)},
         "roomsid"},
        {"msg_audioclose1", {signal(kBob, 303, kCallId), signal(kCarol, 303, kCallId)}, "roomsid"},
        {"msg_audioclose2", {signal(kBob, 304, kCallId), signal(kCarol, 304, kCallId)}, "roomsid"},
        {"msg_group_video",
         {signal(kBob, 221, invitation), signal(kBob, 0, kJoinLink), signal(kCarol, 221, invitation),
          signal(kCarol, 0, kJoinLink)},
         "roomid"},
        {"msg_group_videoclose", {}, "roomid"},
        {"msg_group_videojoin", {signal(kBob, 223, kMeeting), signal(kCarol, 223, kMeeting)}, "roomid"},
        {"msg_group_videorefused", {signal(kBob, 224, kMeeting)}, "roomid"},
        {"msg_group_audio",
         {signal(kBob, 321, invitation), signal(kBob, 0, kJoinLink), signal(kCarol, 321, invitation),
          signal(kCarol, 0, kJoinLink)},
         "roomid"},
        {"msg_group_audioclose", {}, "roomid"},
        {"msg_group_audiojoin", {signal(kBob, 323, kMeeting), signal(kCarol, 323, kMeeting)}, "roomid"},
        {"msg_group_audiorefused", {signal(kBob, 324, kMeeting)}, "roomid"},
        {"msg_control_request", {signal(kBob, 401, kMeeting)}, "roomid"},
        {"msg_control_agreed", {signal(kBob, 402, kMeeting)}, "roomid"},
        {"msg_control_refused", {signal(kBob, 403, kMeeting)}, "roomid"},
        {"msg_control_quit", {signal(kBob, 403, kMeeting)}, "roomid"},
        {"msg_control_initiate", {signal(kBob, 405, kMeeting)}, "roomid"},
        {"msg_control_agreed1", {signal(kBob, 406, kMeeting)}, "roomid"},
        {"msg_control_refused1", {signal(kBob, 407, kMeeting)}, "roomid"},
    };
    for (const Case& c : cases) {
        forget_messages();
        Value reply = as_user(kAlice, c.op, request());
        Value expected = Value::of({{"result", 0}, {"status", true}});
        expected.set(c.reply_field, std::string(c.reply_field) == "roomsid" ? kCallId : kMeeting);
        expected.set("cmd", "fun");
        expected.set("op", c.op);
        EXPECT_EQ(reply, expected) << c.op;
        EXPECT_EQ(sent(), c.signals) << c.op;
    }
}

TEST_P(CallSignalTest, AnOfferMakesTheCallIdOfTodayAndTenRandomDigits) {
    for (auto [op, type] : {std::pair{"msg_video", 201}, std::pair{"msg_audio", 301}}) {
        forget_messages();
        Value first = as_user(kAlice, op, request());
        Value second = as_user(kAlice, op, Value::of({{"vyidlist", Value::list({kBob})}}));
        std::string id = first["roomsid"].as_text();
        ASSERT_EQ(id.size(), 18u) << op;
        EXPECT_EQ(id.substr(0, 8), local_date_digits(std::time(nullptr))) << op;
        EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << op;
        EXPECT_GE(id[8], '1') << op;
        EXPECT_NE(second["roomsid"], first["roomsid"]) << op;
        EXPECT_EQ(sent(), (std::vector<std::string>{signal(kBob, type, id), signal(kCarol, type, id),
                                                    signal(kBob, type, second["roomsid"].as_text())}))
            << op;
    }
}

TEST_P(CallSignalTest, ReceiverListsAndTextsAreCheckedBeforeAnythingIsSent) {
    for (const Value& bad : {Value(), Value("[2002]"), Value(kBob), Value::of({{"a", kBob}})}) {
        Value fields = request();
        fields.set("vyidlist", bad);
        for (const char* op : {"msg_video", "msg_videoclose", "msg_group_video", "msg_group_audiojoin"})
            EXPECT_THROW(as_user(kAlice, op, fields), std::runtime_error) << op << " " << json_write(bad);
    }
    EXPECT_EQ(sent(), std::vector<std::string>{});

    // Entries that are no numbers are passed over; a receiver who is the actor gets his own.
    Value fields = request();
    fields.set("vyidlist", Value::list({"x", Value::record(), 0, std::to_string(kCarol), kAlice}));
    as_user(kAlice, "msg_videoclose1", fields);
    EXPECT_EQ(sent(), (std::vector<std::string>{signal(kCarol, 203, kCallId), signal(kAlice, 203, kCallId)}));

    // Fields left out: no call id to answer, an empty meeting id, an empty record and link.
    forget_messages();
    Value bare = Value::of({{"vyidlist", Value::list({kBob})}});
    EXPECT_FALSE(as_user(kAlice, "msg_videoclose", bare).has("roomsid"));
    EXPECT_EQ(as_user(kAlice, "msg_group_audiorefused", Value::record())["roomid"], Value(""));
    EXPECT_EQ(as_user(kAlice, "msg_group_video", bare)["roomid"], Value(""));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 25 AND message = ''"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 0 AND message = ?", {"点击链接加入会议： "}), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE type = 224"), 0);  // receiver 0

    // Too many receivers, or a text over the message limit, sends nothing.
    forget_messages();
    Value messaging = default_settings()["messaging"];
    if (!messaging.is_record()) messaging = Value::record();
    messaging.set("max_signal_receivers", 1);
    set_setting("messaging", messaging);
    EXPECT_EQ(as_user(kAlice, "msg_video", request())["result"], Value(-3));
    Value limits = Value::of({{"message_bytes", 8}});
    set_setting("limits", limits);
    Value long_record = Value::of({{"vyidlist", Value::list({kBob})}, {"callmsg", "a record too long"}});
    EXPECT_EQ(as_user(kAlice, "msg_videoclose", long_record)["result"], Value(-413));
    EXPECT_EQ(sent(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(CallSignals, CallSignalTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
