// Reading direct conversations on both databases: a history page with what its rows carry,
// pages and filters, the conversation list with its partners, groups and unread totals, and
// clearing a conversation's unread count with its seen receipt.
#include <gtest/gtest.h>

#include "messaging/conversation_fixture.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kAnn = 6001;      // B's friend
constexpr int64_t kBea = 6002;      // reads
constexpr int64_t kStan = 6003;     // a stranger who wrote to Bea
constexpr int64_t kCid = 6004;      // invited as a friend
constexpr int64_t kKeeper = 6005;   // keeps Bea as a friend; she does not keep him
constexpr int64_t kSystem = 501;
constexpr int64_t kGroup = 900;     // Bea's group on do-not-disturb
constexpr int64_t kLoudGroup = 901; // Bea's group without it
constexpr int64_t kAnnLink = 61;
constexpr int64_t kBeaLink = 62;

class ConversationsTest : public ConversationTest {
protected:
    void SetUp() override {
        ConversationTest::SetUp();
        add_user(kAnn, "Ann");
        add_user(kBea, "Bea");
        add_user(kCid, "Cid");
        add_friend(kAnn, kBea);
        add_friend(kBea, kAnn);
        bind(kAnn, {{"pc", kAnnLink}});
        bind(kBea, {{"pc", kBeaLink}});
    }

    // Messages hN, N from 0 (oldest) to 44, Ann to Bea for even N and Bea to Ann for odd N;
    // h40 an invitation, h41 a card, h42 quotes h10, h43 a payment; a notice and another
    // conversation of Ann's beside them.
    void add_history() {
        for (int i = 0; i < 45; ++i) {
            Chat c{"h" + std::to_string(i), i % 2 == 0 ? kAnn : kBea, i % 2 == 0 ? kBea : kAnn, 100 - i};
            c.body = "text " + std::to_string(i);
            if (i == 40) c.type = 23, c.body = "batch-1";
            if (i == 41) c.type = 21, c.body = R"({"dappid":"no-dapp","sid":"x"})";
            if (i == 42) c.parent = "h10";
            if (i == 43) c.type = 7, c.body = R"({"type":1,"amount":5,"remark":"thanks"})";
            add_chat(c);
        }
        add_chat({"notice", kAnn, kBea, 1, 101, "a friend application"});
        add_chat({"other", kAnn, kCid, 1});
        ASSERT_TRUE(db().exec("INSERT INTO invitation (sid, batchid, vyid, itype, inviapply, createdate) "
                              "VALUES ('s1', 'batch-1', ?, 1, ?, ?)",
                              {kAnn, R"([{"itype":1,"tovyid":6004},{"itype":2,"roomid":900},{"itype":9}])",
                               seconds_ago(200)})
                        .ok);
        add_room(kGroup, "Walkers", kAnn);
        add_member(kGroup, kBea);
        ASSERT_TRUE(db().exec("INSERT INTO userfriendapply (vyid, tovyid, status) VALUES (?, ?, 0)", {kBea, kCid}).ok);
    }
    Value history(int64_t page, int64_t pagesize, Value more = Value::record()) {
        more.set("tovyid", kAnn);
        more.set("page", page);
        more.set("pagesize", pagesize);
        return as_client(kBea, "msg_getoffline", more);
    }
};

std::vector<std::string> range(int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i <= to; ++i) ids.push_back("h" + std::to_string(i));
    return ids;
}

const Value* row_of(const Value& list, const std::string& msgid) {
    for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i)
        if (list[i]["msgid"] == Value(msgid)) return &list[i];
    return nullptr;
}

TEST_P(ConversationsTest, HistoryPageCarriesCardsInvitationsQuotesAndZeroesBothRows) {
    add_history();
    set_unread(kBea, kAnn, 7);
    set_unread(kAnn, kBea, 3);
    Value reply = history(0, 20);

    EXPECT_EQ(msgids(reply["slist"]), range(25, 44));
    EXPECT_EQ(reply["code"], Value(0));
    EXPECT_EQ(reply["total"], Value(3));
    EXPECT_EQ(reply["totalrecord"], Value(45));
    EXPECT_EQ(reply["page"], Value(0));
    EXPECT_EQ(reply["pagesize"], Value(20));
    EXPECT_EQ(reply["userfrom"]["svyname"], Value("Bea"));
    EXPECT_EQ(reply["userto"]["svyname"], Value("Ann"));
    EXPECT_EQ(unread(kBea, kAnn), 0);
    EXPECT_EQ(unread(kAnn, kBea), 0);

    const Value& first = reply["slist"][1];
    EXPECT_EQ(first["sendvyid"], Value(kBea));
    EXPECT_EQ(first["tovyid"], Value(kAnn));
    EXPECT_EQ(first["message"], Value("text 25"));
    EXPECT_EQ(first["sendinfo"]["svyname"], Value("Bea"));
    EXPECT_FALSE(first.has("listinfo"));
    EXPECT_FALSE(first.has("parentmsg"));

    const Value& invitation = *row_of(reply["slist"], "h40");
    EXPECT_EQ(invitation["listinfo"]["invifriend"][1]["tovyid"], Value(kCid));
    EXPECT_EQ(invitation["listinfo"]["invifriend"][1]["applyvyid"], Value(kAnn));
    EXPECT_EQ(invitation["listinfo"]["invifriend"][1]["status"], Value(1));  // Bea applied to Cid
    EXPECT_EQ(invitation["listinfo"]["invigroup"][1]["roomid"], Value(kGroup));
    EXPECT_EQ(invitation["listinfo"]["invigroup"][1]["status"], Value(2));  // Bea is a member
    EXPECT_EQ(invitation["listinfo"]["inviorg"].seq_len(), 0u);

    const Value& card = *row_of(reply["slist"], "h41");
    EXPECT_EQ(card["listinfo"]["status"], Value(false));
    EXPECT_EQ(card["message"], Value(R"({"dappid":"no-dapp","sid":"x"})"));

    const Value& quoting = *row_of(reply["slist"], "h42");
    EXPECT_EQ(quoting["parent"], Value("h10"));
    EXPECT_EQ(quoting["parentmsg"]["msgid"], Value("h10"));
    EXPECT_EQ(quoting["parentmsg"]["message"], Value("text 10"));
    EXPECT_EQ(quoting["parentmsg"]["sendinfo"]["svyname"], Value("Ann"));

    const Value& payment = *row_of(reply["slist"], "h43");
    EXPECT_EQ(payment["message"]["amount"], Value(5));
    EXPECT_EQ(payment["type"], Value(7));
}

TEST_P(ConversationsTest, HistoryPagesAndFilters) {
    add_history();
    struct Case {
        const char* name;
        int64_t page, pagesize;
        Value filter;
        std::vector<std::string> ids;
        int64_t total, totalrecord;
    };
    const Case cases[] = {
        {"second page", 1, 20, Value::record(), range(5, 24), 3, 45},
        {"last page", 2, 20, Value::record(), range(0, 4), 3, 45},
        {"beyond the last", 3, 20, Value::record(), {}, 3, 45},
        {"page size 0", 0, 0, Value::record(), {}, 0, 45},
        {"negative page size", 0, -5, Value::record(), {}, 0, 45},
        {"negative page", -1, 20, Value::record(), {}, 0, 45},
        {"one page", 0, 100, Value::record(), range(0, 44), 1, 45},
        {"type", 0, 20, Value::of({{"msg_type", 23}}), {"h40"}, 1, 1},
        {"text", 0, 20, Value::of({{"swhere", "text 1"}}), {"h1", "h10", "h11", "h12", "h13", "h14", "h15", "h16",
                                                            "h17", "h18", "h19"}, 1, 11},
        {"a day without messages", 0, 20, Value::of({{"sdate", "2000-01-01"}}), {}, 0, 0},
    };
    for (const Case& c : cases) {
        Value reply = history(c.page, c.pagesize, c.filter);
        EXPECT_EQ(msgids(reply["slist"]), c.ids) << c.name;
        EXPECT_EQ(reply["total"], Value(c.total)) << c.name;
        EXPECT_EQ(reply["totalrecord"], Value(c.totalrecord)) << c.name;
    }
}

TEST_P(ConversationsTest, ASearchTextOverItsLimitReadsNothing) {
    add_history();
    set_unread(kBea, kAnn, 7);
    Value reply = history(0, 20, Value::of({{"swhere", std::string(257, 'x')}}));
    EXPECT_EQ(reply["code"], Value(-413));
    EXPECT_FALSE(reply.has("slist"));
    EXPECT_EQ(unread(kBea, kAnn), 7);
    EXPECT_EQ(history(0, 20, Value::of({{"swhere", std::string(256, 'x')}}))["totalrecord"], Value(0));
}

TEST_P(ConversationsTest, HistoryWithOneselfListsTheOwnCopiesOnly) {
    add_chat({"self", kBea, kBea, 5});
    add_chat({"to-ann", kBea, kAnn, 4});
    Value reply = as_client(kBea, "msg_getoffline", Value::of({{"tovyid", kBea}, {"pagesize", 10}}));
    EXPECT_EQ(msgids(reply["slist"]), std::vector<std::string>{"self"});
    EXPECT_EQ(reply["totalrecord"], Value(1));
}

// Ann (a friend, both ways), Stan (a stranger), the system account, Keeper (keeps Bea, she
// does not keep him) and two groups, one on do-not-disturb.
class ConversationListTest : public ConversationsTest {
protected:
    void SetUp() override {
        ConversationsTest::SetUp();
        add_user(kStan, "Stan");
        add_user(kKeeper, "Keeper");
        add_friend(kKeeper, kBea);
        add_chat({"ann-1", kAnn, kBea, 50});
        add_chat({"ann-2", kBea, kAnn, 40});
        add_chat({"stan", kStan, kBea, 30});
        add_chat({"system", kSystem, kBea, 20});
        add_chat({"keeper", kKeeper, kBea, 45});
        add_chat({"ann-notice", kAnn, kBea, 5, 101});
        set_unread(kBea, kAnn, 2);
        set_unread(kBea, kStan, 5);
        set_unread(kBea, kSystem, 1);
        set_unread(kBea, kKeeper, 9);
        add_room(kGroup, "Quiet", kAnn);
        add_member(kGroup, kBea, 4, 1);
        add_room_message("g1", kGroup, kAnn, 10);
        add_room(kLoudGroup, "Loud", kAnn);
        add_member(kLoudGroup, kBea, 3, 0);
        add_room_message("g2", kLoudGroup, kCid, 60);
        add_room(902, "Silent", kAnn);  // no messages: not listed
        add_member(902, kBea, 8, 0);
    }
    Value list(int64_t page, int64_t pagesize) {
        return as_client(kBea, "msg_getdisuser", Value::of({{"page", page}, {"pagesize", pagesize}}));
    }
    // Each entry as "direct:ID" or "group:ID".
    static std::vector<std::string> places(const Value& reply) {
        std::vector<std::string> found;
        const Value& entries = reply["result"];
        for (int64_t i = 1; i <= int64_t(entries.seq_len()); ++i) {
            const Value& e = entries[i];
            found.push_back(e["type"] == Value(1) ? "direct:" + std::to_string(e["users"]["vyid"].as_integer())
                                                  : "group:" + std::to_string(e["roominfo"]["roomid"].as_integer()));
        }
        return found;
    }
};

TEST_P(ConversationListTest, ListsEachPartnerOnceAndLeavesStrangersOut) {
    Value reply = list(0, 20);
    EXPECT_EQ(places(reply), (std::vector<std::string>{"group:900", "direct:501", "direct:6001", "group:901"}));
    EXPECT_EQ(reply["unreadedcount"], Value(1 + 2 + 3 + 5));
    EXPECT_EQ(reply["strangerunreadedcount"], Value(5));
    EXPECT_EQ(reply["status"], Value(true));

    const Value& group = reply["result"][1];
    EXPECT_EQ(group["unreaded"], Value(4));
    EXPECT_EQ(group["disturbing"], Value(1));
    EXPECT_EQ(group["msgs"]["msgid"], Value("g1"));
    EXPECT_EQ(group["users"]["svyname"], Value("Ann"));
    EXPECT_EQ(group["roominfo"]["roomname"], Value("Quiet"));
    EXPECT_EQ(group["roomgagorder"], Value(0));

    const Value& ann = reply["result"][3];
    EXPECT_EQ(ann["unreaded"], Value(2));
    EXPECT_EQ(ann["msgs"]["msgid"], Value("ann-2"));
    EXPECT_EQ(ann["msgs"]["sendvyid"], Value(kBea));
    EXPECT_EQ(ann["users"]["svyname"], Value("Ann"));
}

TEST_P(ConversationListTest, PagesCountTheirOwnEntries) {
    struct Case {
        int64_t page, pagesize;
        std::vector<std::string> places;
        int64_t unread;
    };
    // Candidates by time: g1, system, stan, ann-2, keeper, ann-1, g2.
    const Case cases[] = {
        {0, 3, {"group:900", "direct:501"}, 1 + 5},
        {1, 3, {"direct:6001"}, 2 + 5},
        {2, 3, {"group:901"}, 3 + 5},
        {0, 0, {}, 5},
        {-1, 3, {}, 5},
    };
    for (const Case& c : cases) {
        Value reply = list(c.page, c.pagesize);
        EXPECT_EQ(places(reply), c.places) << c.page << "/" << c.pagesize;
        EXPECT_EQ(reply["unreadedcount"], Value(c.unread)) << c.page << "/" << c.pagesize;
    }
}

TEST_P(ConversationsTest, ClearingAConversationMarksThePartnersMessagesSeen) {
    add_chat({"from-ann-1", kAnn, kBea, 30});
    add_chat({"from-ann-2", kAnn, kBea, 20, 0, "x", "", 0, 3});
    add_chat({"from-bea", kBea, kAnn, 10});
    set_unread(kBea, kAnn, 2);
    set_unread(kAnn, kBea, 3);

    EXPECT_EQ(as_client(kBea, "msg_clearunread", Value::of({{"tovyid", kAnn}})), Value::of({{"code", 0}}));
    EXPECT_EQ(rows("SELECT status FROM message WHERE msgid = 'from-ann-1'").size(), 2u);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = 'from-ann-1' AND status = 2"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = 'from-ann-2' AND status = 3"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = 'from-bea' AND status = 0"), 2);
    EXPECT_EQ(unread(kBea, kAnn), 0);
    EXPECT_EQ(unread(kAnn, kBea), 3);
    std::vector<Value> to_ann = frames_on(kAnnLink);
    ASSERT_EQ(to_ann.size(), 1u);
    EXPECT_EQ(to_ann[0], Value::of({{"cmd", "msg"}, {"op", "msgstatus"}, {"status", 2}, {"vyid", kBea},
                                    {"tovyid", kAnn}}));
    EXPECT_TRUE(frames_on(kBeaLink).empty());
}

TEST_P(ConversationsTest, ClearingEveryConversationMarksNothing) {
    add_chat({"from-ann", kAnn, kBea, 30});
    set_unread(kBea, kAnn, 2);
    set_unread(kBea, kStan, 6);
    set_unread(kAnn, kBea, 3);

    EXPECT_EQ(as_client(kBea, "msg_clearunread", Value::of({{"tovyid", 0}})), Value::of({{"code", 0}}));
    EXPECT_EQ(unread(kBea, kAnn), 0);
    EXPECT_EQ(unread(kBea, kStan), 0);
    EXPECT_EQ(unread(kAnn, kBea), 3);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE status <> 0"), 0);
    EXPECT_TRUE(frames_on(kAnnLink).empty());
}

INSTANTIATE_TEST_SUITE_P(Conversations, ConversationsTest, testing::ValuesIn(test_database_labels()), test_database_name);
INSTANTIATE_TEST_SUITE_P(Conversations, ConversationListTest, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy::test
