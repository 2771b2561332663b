// The delivery rule and the frames it carries, on a recording host.
#include <gtest/gtest.h>

#include <memory>

#include "core/app/fake_host.h"
#include "core/lib/cache_keys.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "core/lib/wsreg.h"
#include "messaging/delivery.h"
#include "messaging/frames.h"
#include "messaging/message_codes.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kUser = 3001;

class DeliveryTest : public testing::Test {
protected:
    // Puts the online record in the cache and registers the links in the order given: the first
    // two under "phone", the rest under "pc". With {5, 6, 9} the user has two links on one device
    // and one on another.
    void online(const Value& record, const std::vector<int64_t>& links) {
        host_.cache_set(online_key(kUser), json_write(record));
        for (size_t i = 0; i < links.size(); ++i) ws_reg(host_, kUser, kWsRegAdd, i < 2 ? "phone" : "pc", links[i]);
    }
    // Parses the sent texts back into values, so that tests compare content and not spelling.
    std::vector<Value> json_frames() {
        std::vector<Value> frames;
        for (const auto& sent : host_.sent_ws()) frames.push_back(json_read(sent.text).value);
        return frames;
    }
    // Keeps the order of sending, so a test can check the order as well as the set of links.
    std::vector<Value> linked_to() {
        std::vector<Value> links;
        for (const auto& sent : host_.sent_ws()) links.push_back(sent.link);
        return links;
    }

    FakeHost host_;
    // The frame has a websocket_name of its own, 77, so the relay test can tell a kept name from a
    // replaced one.
    const Value frame_ = Value::of({{"cmd", "msg"}, {"op", "msgcancel"}, {"websocket_name", 77}});
};

TEST_F(DeliveryTest, UserWithoutAnOnlineRecordGetsNothing) {
    // The link is registered but no online record is cached, so the missing record alone must stop
    // delivery.
    ws_reg(host_, kUser, kWsRegAdd, "phone", 5);
    deliver(host_, kUser, frame_);
    EXPECT_TRUE(host_.sent_ws().empty());
    EXPECT_TRUE(host_.sent().empty());
}

TEST_F(DeliveryTest, DirectLoginGetsTheFrameOnEveryLinkAndNoRelayedCopy) {
    online(Value::of({{"vyid", kUser}}), {5, 6, 9});
    deliver(host_, kUser, frame_);
    // The links come in the order they were registered, across both devices.
    EXPECT_EQ(linked_to(), (std::vector<Value>{5, 6, 9}));
    // This loop would pass on an empty list; the check of the three links above rules that out.
    for (const Value& frame : json_frames()) EXPECT_EQ(frame, frame_);
    EXPECT_TRUE(host_.sent().empty());
}

TEST_F(DeliveryTest, FrontNodeLoginAlsoGetsOneMarkedCopyOverTheRelayLink) {
    // Link 7 in the record is the relay link, and link 5 is the user's own websocket link. The two
    // are recorded in separate lists of the host.
    online(Value::of({{"vyid", kUser}, {"transcid", 7}, {"transwsname", "front-41"}}), {5});
    struct Case {
        const char* name;
        Copy copy;
        Value websocket_name;
    } cases[] = {{"another user's copy keeps the request's link name", Copy::ForOther, 77},
                 {"the acting user's copy names the front's link", Copy::ForActingUser, "front-41"}};
    for (const Case& c : cases) {
        host_.forget_sent();
        deliver(host_, kUser, frame_, c.copy);
        // The websocket copy stays unmarked in both cases; the marks belong to the relayed copy
        // alone.
        EXPECT_EQ(json_frames(), std::vector<Value>{frame_}) << c.name;
        auto relayed = host_.sent();
        ASSERT_EQ(relayed.size(), 1u) << c.name;
        EXPECT_EQ(relayed[0].link, 7) << c.name;
        // The expected copy is the frame plus transresult and ws_vyid. Setting websocket_name to
        // 77 changes nothing in the first case, while "front-41" replaces it in the second.
        Value expected = frame_;
        expected.set("websocket_name", c.websocket_name);
        expected.set("transresult", 2000);
        expected.set("ws_vyid", kUser);
        // The relayed text is in record notation, hence tabletext_read and not json_read.
        EXPECT_EQ(tabletext_read(relayed[0].text).value, expected) << c.name;
    }
}

TEST_F(DeliveryTest, EveryLinkOfTheUserSharesOneText) {
    online(Value::of({{"vyid", kUser}}), {5, 6, 9});
    deliver(host_, kUser, frame_);
    auto sent = host_.sent_ws();
    ASSERT_EQ(sent.size(), 3u);
    // Without this check three null pointers would compare equal below and the test would prove
    // nothing.
    ASSERT_NE(sent[0].shared, nullptr);
    for (const auto& s : sent) {
        // Compares pointers, not contents: the three links must hold the same string object, so
        // the text is not copied per link.
        EXPECT_EQ(s.shared, sent[0].shared);
        EXPECT_EQ(s.text, json_write(frame_));
    }
}

// Given the online entry already read, delivery goes by it and builds the frame itself only
// for a relayed copy, whichever way the record spells its relay link.
TEST_F(DeliveryTest, AnOnlineEntryReadBeforeDecidesAndTheFrameIsBuiltOnlyToRelay) {
    ws_reg(host_, kUser, kWsRegAdd, "phone", 5);  // links, but no online record in the cache
    struct Case {
        const char* name;
        Value online;
        size_t links;
        size_t relayed;
    } cases[] = {{"not online", Value(), 0, 0},
                 {"no text", Value(12), 0, 0},
                 {"direct login", json_write(Value::of({{"vyid", kUser}, {"name", "transcid"}})), 1, 0},
                 {"no JSON", "transcid", 1, 0},
                 {"front-node login", json_write(Value::of({{"vyid", kUser}, {"transcid", 7}})), 1, 1},
                 {"escaped key", R"({"trans\u0063id":7})", 1, 1},
                 {"key with spaces", "{ \"transcid\" : 7 }", 1, 1}};
    for (const Case& c : cases) {
        host_.forget_sent();
        size_t built = 0;
        // Push pairs the finished JSON text with a callable that builds the frame; counting its
        // calls shows when the frame is really built.
        Push push{std::make_shared<const std::string>(json_write(frame_)), [&] {
                      ++built;
                      return frame_;
                  }};
        deliver_online(host_, kUser, c.online, push);
        auto sent = host_.sent_ws();
        ASSERT_EQ(sent.size(), c.links) << c.name;
        // The offline cases send nothing, so there is no first entry to look at.
        if (c.links) {
            EXPECT_EQ(sent[0].shared, push.json) << c.name;
        }
        EXPECT_EQ(host_.sent().size(), c.relayed) << c.name;
        // The callable runs once for a relayed copy and not at all otherwise, so direct delivery
        // gets by on the shared text.
        EXPECT_EQ(built, c.relayed) << c.name;
    }
}

// Each member's text, written from the parts shared by the message, is byte for byte the
// JSON of his whole frame.
TEST(MsgFrames, RoomMessageTextsEqualEachMembersWholeFrame) {
    // Sets four fields and leaves the others at their defaults, to cover frames with absent parts.
    RoomMessage plain;
    plain.vyid = 1;
    plain.roomid = 5;
    plain.msg = "hi";
    plain.msgid = "m";

    // Fills the fields with values that are hard to write: quotes, a backslash, control
    // characters, non-ASCII text, empty records, a fraction and integers at the top of the int64
    // range.
    RoomMessage full;
    full.vyidinfo = Value::of({{"svyname", "名字 \"A\""}, {"vyid", 9223372036854775807LL}});
    full.sendtime = "2026-01-02 03:04:05";
    full.roominfo = Value::of({{"roomid", 5}, {"roomname", "Team\\/\n"}, {"members", Value::list({1, 2.5})}});
    full.ischain = 1;
    full.listinfo = Value::of({{"result", -1}});
    full.vyid = 9223372036854775807LL;
    full.roomid = 9223372036854775806LL;
    full.msg = Value::of({{"card", Value::of({{"x", Value::record()}})}, {"t", "\t😀"}});
    full.msgid = "id\"1";
    full.pid = "p";
    full.type = 21;
    full.parentmsg = Value::of({{"msgid", "p"}, {"sendinfo", Value::record()}});

    // A msg that is a string but looks like JSON must still be written as a quoted string, not
    // spliced in as a record.
    RoomMessage quoted_text = full;
    quoted_text.msg = "{\"a\":\"b\"} ü";
    quoted_text.vyidinfo = Value();
    quoted_text.parentmsg = Value();

    const Value settings[] = {Value(), Value(0), Value(1), Value(2.5)};
    for (const RoomMessage* message : {&plain, &full, &quoted_text}) {
        // One object serves all 64 members of a message (4 ids, 4 shield and 4 disturbing values),
        // so anything left over from one member would spoil the next one's text.
        RoomMessageTexts texts(*message);
        for (int64_t vyid : {int64_t(0), int64_t(3002), INT64_MAX, INT64_MIN})
            for (const Value& shield : settings)
                for (const Value& disturbing : settings) {
                    RoomMember member{vyid, shield, disturbing};
                    EXPECT_EQ(texts.text(member), json_write(room_message_frame(*message, member)))
                        << message->msgid << " " << vyid;
                }
    }
}

TEST(MsgFrames, ClientsSendTextCardsPayloadsAndUnlistedCodesOnly) {
    // Of these, 1, 99, 100, 150, 999 and -5 cannot be in the list, because the loop below demands
    // a refusal for listed codes other than 0, 21 and 260.
    for (int64_t code : {0, 21, 260, 1, 99, 100, 150, 999, -5}) EXPECT_TRUE(client_may_send_type(code)) << code;
    for (const MessageTypeInfo& type : listed_message_types()) {
        bool client_type = type.code == 0 || type.code == 21 || type.code == 260;
        EXPECT_EQ(client_may_send_type(type.code), client_type) << type.code;
    }
    // Pins the size of the list, so adding or dropping a code fails here until the number is
    // changed on purpose.
    EXPECT_EQ(listed_message_types().size(), 41u);
}

TEST(MsgFrames, AbsentFieldsAreLeftOut) {
    DirectMessage message;
    message.vyid = 1;
    message.tovyid = 2;
    message.msg = "hi";
    message.msgid = "m";
    std::string text = json_write(message_frame(message, 2));
    // Searches the written text, so a key that was present with an empty value would be caught
    // too.
    for (const char* absent : {"listinfo", "websocket_name", "parentmsg"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    EXPECT_EQ(message_frame(message, 2)["ws_vyid"], Value(2));

    // The last argument decides about status: false leaves the key out instead of writing false.
    Value own = room_message_chain_frame("t", 1, 5, "m", Value(), false);
    Value member = room_message_chain_frame("t", 1, 5, "m", Value(), true);
    EXPECT_FALSE(own.has("status"));
    EXPECT_EQ(member["status"], Value(true));
}

}  // namespace
}  // namespace vy::test
