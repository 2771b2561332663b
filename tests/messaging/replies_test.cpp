/*
 * Tests reply lists and card lookup on tables filled directly by the fixture. The first suite asks
 * for getmsgreplylist as different users and checks who may ask, which replies they see, paging
 * and how message bodies are presented. The second suite mostly calls extmsgget itself, which
 * turns a dappid and sid into an item with the viewer's own marks. The suites meet in listinfo,
 * where a reply of the card type carries such a resolved item.
 */
#include "messaging/replies.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "core/lib/json.h"
#include "messaging/replies_fixture.h"
#include "support/value_printer.h"

namespace vy {
namespace {

constexpr int64_t kAlice = 4001, kBob = 4002, kCarol = 4003;
constexpr int64_t kRoom = 700;
const std::string kQuoted = "m-quoted";

// Turns a count of seconds into a time after 10:00:00, so 75 becomes 10:01:15. Giving each message
// its own second makes newest-first order unambiguous. Stay below 3600, as the hour is fixed.
std::string second(int s) {
    char text[32];
    std::snprintf(text, sizeof text, "2024-05-01 10:%02d:%02d", s / 60, s % 60);
    return text;
}

// Builds the body of a card message: JSON text, not a record, as it is stored in the message
// column.
std::string card_text(const std::string& dappid, const std::string& sid) {
    return json_write(Value::of({{"dappid", dappid}, {"sid", sid}}));
}

// Follows the list's own order, so comparing ids also checks the sorting.
std::vector<std::string> msgids(const Value& list) {
    std::vector<std::string> ids;
    for (const auto& [key, row] : list.as_record()) ids.push_back(row["msgid"].as_text());
    return ids;
}

// ---- Reply lists ----

class RepliesTest : public MessagingTablesTest {
protected:
    void SetUp() override {
        MessagingTablesTest::SetUp();
        add_user(kAlice, "Alice");
        add_user(kBob, "Bob");
        add_user(kCarol, "Carol");
    }

    Value reply_list(int64_t viewer, Value data) { return as_user(viewer, "getmsgreplylist", std::move(data)); }
};

TEST_P(RepliesTest, PagesTheRepliesNewestFirstAndCountsPages) {
    add_direct(kQuoted, kAlice, kBob, "the question", 0, "", second(0));
    // Odd replies go from Bob to Alice and even ones from Alice to Bob, so the list must gather
    // both directions of the conversation.
    for (int i = 1; i <= 25; ++i)
        add_direct("r" + std::to_string(i), i % 2 ? kBob : kAlice, i % 2 ? kAlice : kBob, "answer", 0, kQuoted,
                   second(i));

    Value first = reply_list(kAlice, Value::of({{"msgid", kQuoted}, {"pagesize", 10}}));
    EXPECT_EQ(first["code"], Value(0));
    EXPECT_EQ(first["cmd"], Value("fun"));
    EXPECT_EQ(first["op"], Value("getmsgreplylist"));
    EXPECT_EQ(first["msgid"], Value(kQuoted));
    EXPECT_EQ(first["message"], Value("the question"));
    EXPECT_EQ(first["sendinfo"]["svyname"], Value("Alice"));
    EXPECT_EQ(first["page"], Value(0));
    EXPECT_EQ(first["pagesize"], Value(10));
    // The name misleads: total is the number of pages and totalrecord the number of replies. 25
    // replies at 10 a page make 3 pages, the last one holding 5.
    EXPECT_EQ(first["total"], Value(3));
    EXPECT_EQ(first["totalrecord"], Value(25));
    EXPECT_EQ(first["gettype"], Value(0));
    std::vector<std::string> newest;
    // Page 0 is the first page and holds r25 down to r16.
    for (int i = 25; i > 15; --i) newest.push_back("r" + std::to_string(i));
    EXPECT_EQ(msgids(first["replylist"]), newest);
    // The list is keyed from 1, so index 1 is the newest reply.
    EXPECT_EQ(first["replylist"][1]["sendinfo"]["svyname"], Value("Bob"));  // r25 is Bob's

    // Page 2 skips 20 replies and leaves r5 to r1. Bob asks this time, as the other party sees the
    // same conversation.
    Value last = reply_list(kBob, Value::of({{"msgid", kQuoted}, {"page", 2}, {"pagesize", 10}}));
    EXPECT_EQ(msgids(last["replylist"]), (std::vector<std::string>{"r5", "r4", "r3", "r2", "r1"}));
}

TEST_P(RepliesTest, OnlyThePartiesOfTheMessageMayAskAndSeeOnlyWhatTheyCanSee) {
    add_direct(kQuoted, kAlice, kBob, "the question", 0, "", second(0));
    add_direct("r-bob", kBob, kAlice, "yes", 0, kQuoted, second(1));
    // Bob quotes Alice's message while writing to Carol. Alice is no party to that reply and must
    // not see it, while Bob, who sent it, sees both.
    add_direct("r-bob-to-carol", kBob, kCarol, "look what Alice said", 0, kQuoted, second(2));

    // Carol received a reply that quotes the message, but she is not a party to the quoted message
    // itself, and that decides. An unknown message gives -1 instead of -403.
    EXPECT_EQ(reply_list(kCarol, Value::of({{"msgid", kQuoted}})),
              Value::of({{"code", -403}, {"msg", "permission denied"}, {"cmd", "fun"}, {"op", "getmsgreplylist"}}));
    EXPECT_EQ(reply_list(kAlice, Value::of({{"msgid", "no-such-message"}}))["code"], Value(-1));

    // The payload's vyid names Bob, but the list must be Alice's: with Bob as the viewer it would
    // hold two replies.
    Value alice = reply_list(kAlice, Value::of({{"msgid", kQuoted}, {"vyid", kBob}}));
    EXPECT_EQ(msgids(alice["replylist"]), std::vector<std::string>{"r-bob"});
    EXPECT_EQ(alice["totalrecord"], Value(1));
    Value bob = reply_list(kBob, Value::of({{"msgid", kQuoted}}));
    EXPECT_EQ(msgids(bob["replylist"]), (std::vector<std::string>{"r-bob-to-carol", "r-bob"}));
}

TEST_P(RepliesTest, PagesThatSelectNothingAreEmpty) {
    add_direct(kQuoted, kAlice, kBob, "the question", 0, "", second(0));
    add_direct("r1", kBob, kAlice, "yes", 0, kQuoted, second(1));
    struct Case {
        int64_t page, pagesize, total;  // a page past the end still counts the pages
    };
    const int64_t huge = std::numeric_limits<int64_t>::max();
    // A page or pagesize out of range gives total 0, and so do the pairs with the largest int64_t,
    // where page times pagesize does not fit the type. Page 3 of 10 is a plain page past the end,
    // so its total is 1.
    for (const Case& c : std::vector<Case>{{0, 0, 0}, {-1, 10, 0}, {0, -5, 0}, {3, 10, 1}, {huge, 10, 0}, {2, huge, 0}}) {
        Value reply = reply_list(kAlice, Value::of({{"msgid", kQuoted}, {"page", c.page}, {"pagesize", c.pagesize}}));
        EXPECT_EQ(reply["code"], Value(0)) << c.page << "/" << c.pagesize;
        // An empty page is an empty record with code 0, not an absent value or an error, and
        // totalrecord still counts the one reply.
        EXPECT_EQ(reply["replylist"], Value::record()) << c.page << "/" << c.pagesize;
        EXPECT_EQ(reply["totalrecord"], Value(1));
        EXPECT_EQ(reply["total"], Value(c.total)) << c.page << "/" << c.pagesize;
    }
}

TEST_P(RepliesTest, CardsAreResolvedForTheViewerAndJsonBodiesDecoded) {
    add_dapp("dapp-news", "SELECT sid, actcaption FROM activities WHERE sid = '%s'");
    add_card_item("item-1", "Harvest festival");
    add_favorite(kAlice, "item-1", "fav-1");
    add_like(kAlice, "item-1");
    // The same record is written as the body text and later compared with the answer, which shows
    // that a body of type 7 comes back decoded.
    Value payment = Value::of({{"type", 1}, {"amount", 5}, {"remark", "lunch"}});
    add_direct(kQuoted, kAlice, kBob, "the question", 0, "", second(0));
    add_direct("r-card", kBob, kAlice, card_text("dapp-news", "item-1"), 21, kQuoted, second(1));
    add_direct("r-pay", kBob, kAlice, json_write(payment), 7, kQuoted, second(2));

    Value alice = reply_list(kAlice, Value::of({{"msgid", kQuoted}}))["replylist"];
    ASSERT_EQ(msgids(alice), (std::vector<std::string>{"r-pay", "r-card"}));
    EXPECT_EQ(alice[1]["message"], payment);
    // Only the card reply carries listinfo; the payment beside it has none.
    EXPECT_TRUE(alice[1]["listinfo"].is_absent());
    Value card = alice[2]["listinfo"];
    EXPECT_EQ(card["actcaption"], Value("Harvest festival"));
    EXPECT_EQ(card["favorites"], Value(1));
    EXPECT_EQ(card["favoritessid"], Value("fav-1"));
    EXPECT_EQ(card["minepraise"], Value(1));
    // Resolving a card adds listinfo but leaves the message as the original JSON text.
    EXPECT_EQ(alice[2]["message"], Value(card_text("dapp-news", "item-1")));

    // Bob reads the same reply and gets the same item, but the favorite and the like belong to
    // Alice, so his marks are 0 and no favorite id is present.
    Value bob_card = reply_list(kBob, Value::of({{"msgid", kQuoted}}))["replylist"][2]["listinfo"];
    EXPECT_EQ(bob_card["favorites"], Value(0));
    EXPECT_TRUE(bob_card["favoritessid"].is_absent());
    EXPECT_EQ(bob_card["minepraise"], Value(0));
}

TEST_P(RepliesTest, RoomRepliesAreForMembersAndTheSender) {
    add_member(kRoom, kAlice);
    add_member(kRoom, kBob);
    // The placeholder stands bare here and in quotes in other tests; each form has to resolve the
    // same item.
    add_dapp("dapp-news", "SELECT sid, actcaption FROM activities WHERE sid = %s");
    add_card_item("item-1", "Harvest festival");
    add_room_message(kQuoted, kAlice, kRoom, "room question", 0, "", second(0));
    // The body looks like JSON but is sent with type 260, and must come back as text: the type
    // decides on decoding, not the content.
    add_room_message("rr-text", kBob, kRoom, "{\"a\":1}", 260, kQuoted, second(1));
    add_room_message("rr-card", kAlice, kRoom, card_text("dapp-news", "item-1"), 21, kQuoted, second(2));
    // Gives the quoted message the status 4. The reply reports it as msgstatus and has no status
    // field.
    db().exec("UPDATE roommessage SET status = 4 WHERE msgid = ?", {kQuoted});

    Value bob = reply_list(kBob, Value::of({{"msgid", kQuoted}, {"gettype", 1}}));
    EXPECT_EQ(bob["code"], Value(0));
    EXPECT_EQ(numint(bob["roomid"]), kRoom);
    EXPECT_EQ(numint(bob["msgstatus"]), 4);
    EXPECT_TRUE(bob["status"].is_absent());
    EXPECT_EQ(bob["gettype"], Value(1));
    Value list = bob["replylist"];
    ASSERT_EQ(msgids(list), (std::vector<std::string>{"rr-card", "rr-text"}));
    // The card row carries a vyid of Bob although Alice sent it: it is the viewer's. The text row
    // has no such field.
    EXPECT_EQ(list[1]["vyid"], Value(kBob));
    EXPECT_EQ(list[1]["listinfo"]["actcaption"], Value("Harvest festival"));
    EXPECT_EQ(list[2]["message"], Value("{\"a\":1}"));
    EXPECT_TRUE(list[2]["vyid"].is_absent());

    // Carol is neither a member nor the sender, so she is refused.
    EXPECT_EQ(reply_list(kCarol, Value::of({{"msgid", kQuoted}, {"gettype", 1}}))["code"], Value(-403));
    // Alice loses her membership but may still ask, because she sent the quoted message.
    db().exec("DELETE FROM roomuser WHERE vyid = ?", {kAlice});
    EXPECT_EQ(reply_list(kAlice, Value::of({{"msgid", kQuoted}, {"gettype", 1}}))["code"], Value(0));
    EXPECT_EQ(reply_list(kAlice, Value::of({{"msgid", "no-such"}, {"gettype", 1}}))["code"], Value(-1));
}

INSTANTIATE_TEST_SUITE_P(Replies, RepliesTest, testing::ValuesIn(test_database_labels()), test_database_name);

// ---- Card lookup ----

class RepliesCardTest : public MessagingTablesTest {
protected:
    void SetUp() override {
        MessagingTablesTest::SetUp();
        add_card_item("item-1", "Harvest festival");
    }
    // Calls the lookup directly with the viewer as an argument, so card cases need neither a
    // message nor a logged-in user.
    Value lookup(const Value& card, int64_t viewer = kAlice) { return extmsgget(db(), card, viewer); }
};

TEST_P(RepliesCardTest, ResolvesTheItemWithTheViewersMarks) {
    add_dapp("dapp-news", "SELECT sid, actcaption FROM activities WHERE sid = \"%s\"", "mod-news", "style-7");
    // The extension row belongs to the item through dappuuid. Its readcount 12 and readtimecount
    // 30 also appear at the top level of the card as readcount and readtime.
    db().exec("INSERT INTO plugin_extension (sid, appid, dappuuid, readcount, readtimecount) VALUES "
              "('ext-1', 'app', 'item-1', 12, 30)");
    add_favorite(kBob, "item-1", "fav-b");

    Value card = lookup(card_text("dapp-news", "item-1"), kBob);
    EXPECT_EQ(card["sid"], Value("item-1"));
    EXPECT_EQ(card["actcaption"], Value("Harvest festival"));
    EXPECT_EQ(card["dappmodule"], Value("mod-news"));
    EXPECT_EQ(card["dappstyle"], Value("style-7"));
    EXPECT_EQ(card["ext"]["sid"], Value("ext-1"));
    EXPECT_EQ(numint(card["ext"]["readcount"]), 12);
    EXPECT_EQ(card["favorites"], Value(1));
    EXPECT_EQ(card["favoritessid"], Value("fav-b"));
    // Bob has a favorite but no like, so the two marks are looked up separately.
    EXPECT_EQ(card["minepraise"], Value(0));
    EXPECT_EQ(card["readcount"], Value(12));
    EXPECT_EQ(card["readtime"], Value(30));
    EXPECT_EQ(card["result"], Value(0));
    EXPECT_EQ(card["status"], Value(true));

    // The card may come as a record; an item without extension row reads 0 and 0.
    add_card_item("item-2", "Second");
    Value second_card = lookup(Value::of({{"dappid", "dapp-news"}, {"sid", "item-2"}}));
    EXPECT_EQ(second_card["actcaption"], Value("Second"));
    EXPECT_TRUE(second_card["ext"].is_absent());
    EXPECT_EQ(second_card["readcount"], Value(0));
    EXPECT_EQ(second_card["readtime"], Value(0));

    // Asked as an operation, the viewer is the acting user: Bob's favorite shows up although the
    // payload names Alice, who has none.
    Value asked = as_user(kBob, "extmsgget", Value::of({{"msg", card_text("dapp-news", "item-1")}, {"vyid", kAlice}}));
    EXPECT_EQ(asked["actcaption"], Value("Harvest festival"));
    EXPECT_EQ(asked["favorites"], Value(1));
}

// The codes are -1 for an unknown dapp or an unreadable card, -2 for a dapp without a usable
// query, and -3 for a query that ran but found no item.
TEST_P(RepliesCardTest, UnresolvableCardsGiveTheirFailureRecord) {
    add_dapp_module("mod-base", "SELECT sid, actcaption FROM activities WHERE sid = '%s'");
    // An empty or "nil" query of its own does not fall back to the module, although mod-base has a
    // working one. Only an absent query does, which is why from-module resolves.
    add_dapp("own-empty", "", "mod-base");
    add_dapp("own-nil", "nil", "mod-base");
    add_dapp("from-module", Value(), "mod-base");
    add_dapp("no-template", Value(), "mod-missing");
    // A template that is not a SELECT is refused with -2, and the item it names must survive.
    add_dapp("writes", "DELETE FROM activities WHERE sid = '%s'");
    add_dapp("other-table", "SELECT title FROM no_such_table WHERE sid = %s");
    add_dapp("other-key", "SELECT * FROM activities WHERE id = %s");
    struct Case {
        const char* dappid;
        const char* sid;
        int result;  // 0: resolved
    };
    // The sid with quotes in it has to be taken as one plain value that matches nothing, hence -3.
    // Joined into the SQL as text it would make the condition true and return item-1.
    const std::vector<Case> cases = {
        {"no-such-dapp", "item-1", -1}, {"own-empty", "item-1", -2},   {"own-nil", "item-1", -2},
        {"no-template", "item-1", -2},  {"from-module", "item-1", 0},  {"from-module", "item-9", -3},
        {"writes", "item-1", -2},       {"other-table", "item-1", -2}, {"other-key", "1", -2},
        {"from-module", "x' OR '1'='1", -3},
    };
    for (const Case& c : cases) {
        Value card = lookup(card_text(c.dappid, c.sid));
        if (c.result == 0) {
            EXPECT_EQ(card["actcaption"], Value("Harvest festival")) << c.dappid;
            continue;
        }
        // Compares the whole record, so a failed lookup holds these two fields and no partial item
        // data.
        EXPECT_EQ(card, Value::of({{"result", c.result}, {"status", false}})) << c.dappid << " " << c.sid;
    }
    // The one seeded item is still there after the DELETE template was tried.
    EXPECT_EQ(count_rows("activities"), 1);
    EXPECT_EQ(lookup(Value("not json"))["result"], Value(-1));
}

INSTANTIATE_TEST_SUITE_P(RepliesCard, RepliesCardTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy
