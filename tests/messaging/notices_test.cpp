// Notices of a conversation, the back office's message lists and deletions, and the message
// module's functions that no dispatch row reaches, on both databases.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/lib/request_fields.h"
#include "messaging/direct_fixture.h"
#include "messaging/message_module.h"
#include "messaging/send.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

constexpr int64_t kAlice = 2001;
constexpr int64_t kBob = 2002;
constexpr int64_t kCarol = 2003;
constexpr int64_t kAdmin = 9001;
constexpr int64_t kAliceLink = 11;

// Three users and one administrator on a messaging node. The administrator exists only as an id in
// the auth setting and gets no user row here.
class NoticeTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        add_user(kAlice, "Alice");
        add_user(kBob, "Bob");
        add_user(kCarol, "Carol");
        // Begins with the default auth settings so that replacing admins leaves their other fields
        // as they were.
        Value auth = default_settings()["auth"];
        auth.set("admins", Value::list({kAdmin}));
        set_setting("auth", auth);
    }

    // The new message's id.
    std::string send(int64_t from, int64_t to, int64_t type, const std::string& text) {
        EXPECT_EQ(msg_send_internal(node(), Value::of({{"vyid", from},
                                                        {"tovyid", to},
                                                        {"msg_type", type},
                                                        {"msg", text},
                                                        {"op_type", "msg"}}))["code"],
                  Value(0));
        // The row with the highest id belongs to the message just sent. A chat is stored as two
        // copies sharing one msgid, so either copy gives the right answer.
        return db().first("SELECT msgid FROM message ORDER BY id DESC LIMIT 1").row["msgid"].as_text();
    }
    // Collects one column in list order, so a comparison checks the sorting as well as the
    // content. Value lists count from 1, hence the loop bounds.
    static std::vector<std::string> texts(const Value& list, const char* column) {
        std::vector<std::string> found;
        for (size_t i = 1; i <= list.seq_len(); ++i) found.push_back(request_text(list[int64_t(i)][column]));
        return found;
    }
    // Calls an entry of the module's function table directly, as an internal call, bypassing the
    // dispatch. A name that is not in the table makes at() throw.
    Value module_function(const std::string& name, Value data) {
        static const FunctionTable functions = message_module_functions();
        Call call{node(), Road::Internal, "msg", name, std::move(data), nullptr, nullptr, nullptr};
        return functions.at(name)(call);
    }
    // Counts stored copies, not messages: one chat adds two.
    int64_t messages() { return count("SELECT COUNT(*) AS n FROM message"); }
};

// Pages are cut from the newest notice backwards, but each page is listed oldest first. With n1,
// n2, n3 and a page size of 2, page 0 is n2, n3 and page 1 is n1. Chat text and notices of the
// opposite direction or another receiver are left out.
TEST_P(NoticeTest, APartyReadsOneSidesNoticesNewestPageOldestFirst) {
    send(kAlice, kBob, 101, "n1");
    send(kAlice, kBob, 111, "n2");
    send(kAlice, kBob, 0, "a chat text is no notice");
    send(kAlice, kBob, 121, "n3");
    send(kBob, kAlice, 101, "from bob");
    send(kAlice, kCarol, 101, "to carol");

    Value page = as_user(kBob, "msg_getnotice", Value::of({{"vyid", kAlice}, {"tovyid", kBob}, {"pagesize", 2}}));
    EXPECT_EQ(texts(page["slist"], "message"), (std::vector<std::string>{"n2", "n3"}));
    EXPECT_EQ(page["code"], Value(0));
    EXPECT_EQ(page["page"], Value(0));
    EXPECT_EQ(page["pagesize"], Value(2));
    // Here total is the number of pages and totalrecord the number of matching notices: 3 notices
    // at 2 a page make 2 pages.
    EXPECT_EQ(page["total"], Value(2));
    EXPECT_EQ(page["totalrecord"], Value(3));
    EXPECT_EQ(page["userfrom"]["svyname"], Value("Alice"));
    EXPECT_EQ(page["userto"]["svyname"], Value("Bob"));
    // Index 1 is the first element, n2, which is why type 111 is expected below.
    const Value& row = page["slist"][1];
    EXPECT_EQ(row["sendvyid"], Value(kAlice));
    EXPECT_EQ(row["tovyid"], Value(kBob));
    EXPECT_EQ(row["type"], Value(111));
    EXPECT_EQ(row["op"], Value("msg"));
    EXPECT_EQ(row["ischain"], Value(0));
    EXPECT_EQ(row["sendinfo"]["svyname"], Value("Alice"));
    // 36 characters is the length of a UUID in text form.
    EXPECT_EQ(row["msgid"].as_text().size(), 36u);
    EXPECT_TRUE(row["created"].is_text());

    // Either party may read either direction, since vyid and tovyid choose the side and not the
    // reader. A missing or negative page size, or a negative page, lists nothing and sets total to
    // 0, while totalrecord still reports the 3 matches.
    struct Case {
        const char* name;
        int64_t reader;
        Value request;
        std::vector<std::string> listed;
        int64_t total;
        int64_t totalrecord;
    } cases[] = {
        {"second page", kAlice, Value::of({{"vyid", kAlice}, {"tovyid", kBob}, {"page", 1}, {"pagesize", 2}}), {"n1"}, 2, 3},
        {"one type", kAlice, Value::of({{"vyid", kAlice}, {"tovyid", kBob}, {"msg_type", 111}, {"pagesize", 5}}), {"n2"}, 1, 1},
        {"the other side's", kAlice, Value::of({{"vyid", kBob}, {"tovyid", kAlice}, {"pagesize", 5}}), {"from bob"}, 1, 1},
        {"no page size", kBob, Value::of({{"vyid", kAlice}, {"tovyid", kBob}}), {}, 0, 3},
        {"negative page size", kBob, Value::of({{"vyid", kAlice}, {"tovyid", kBob}, {"pagesize", -2}}), {}, 0, 3},
        {"negative page", kBob, Value::of({{"vyid", kAlice}, {"tovyid", kBob}, {"page", -1}, {"pagesize", 2}}), {}, 0, 3},
    };
    for (const Case& c : cases) {
        Value reply = as_user(c.reader, "msg_getnotice", c.request);
        EXPECT_EQ(texts(reply["slist"], "message"), c.listed) << c.name;
        EXPECT_EQ(reply["total"], Value(c.total)) << c.name;
        EXPECT_EQ(reply["totalrecord"], Value(c.totalrecord)) << c.name;
    }

    // Nobody else reads them, whatever the request says; the node's own callers do.
    Value refused = as_user(kCarol, "msg_getnotice", Value::of({{"vyid", kAlice}, {"tovyid", kBob}, {"pagesize", 5}}));
    EXPECT_EQ(refused, Value::of({{"code", -1}, {"cmd", "fun"}, {"op", "msg_getnotice"}}));
    Value internal_read =
        internal("msg_getnotice", Value::of({{"vyid", kAlice}, {"tovyid", kBob}, {"pagesize", 5}}));
    EXPECT_EQ(internal_read["totalrecord"], Value(3));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE status <> 0"), 0);  // nothing marked read
}

TEST_P(NoticeTest, TheBackOfficeRefusesEveryoneButAdministrators) {
    std::string chat = send(kAlice, kBob, 0, "hello");
    // The list operation reports its refusal in code, the other three in result and status, so
    // each operation has its own expected value.
    const std::map<std::string, Value> refusals = {
        {"getmsglistforback", Value::of({{"code", -403}, {"msg", "permission denied"}})},
        {"getmsginfolistforback", Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}})},
        {"delmsglistforback", Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}})},
        {"delmsg", Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}})},
    };
    for (const auto& [op, refusal] : refusals) {
        Value expected = refusal;
        expected.set("cmd", "fun");
        expected.set("op", op);
        EXPECT_EQ(as_user(kAlice, op, Value::of({{"msgid", chat}, {"page", 1}})), expected) << op;
    }
    // Both copies of the chat are still there, so the refused deletions did not touch the table.
    EXPECT_EQ(messages(), 2);
}

// The chat is stored once for each side, while the notice and the type 555 message are stored
// once, so three sends give 4 rows. Copies are listed separately, which is why the chat id appears
// twice.
TEST_P(NoticeTest, TheBackOfficeListsEveryCopyNewestFirst) {
    // Only type 101 gets a name; types without a row in messagetype are shown as 其他.
    ASSERT_TRUE(db().exec("INSERT INTO messagetype (type, sname) VALUES (101, '好友申请')").ok);
    std::string chat = send(kAlice, kBob, 0, "hello 50%");
    std::string notice = send(kAlice, kBob, 101, "please");
    std::string unnamed = send(kBob, kCarol, 555, "odd");

    // The request counts pages from 1 and the reply from 0, so page 1 comes back as 0. The page
    // size falls back to 10 when it is left out.
    Value first = as_user(kAdmin, "getmsglistforback", Value::of({{"page", 1}}));
    EXPECT_EQ(first["code"], Value(0));
    EXPECT_EQ(first["page"], Value(0));
    EXPECT_EQ(first["pagesize"], Value(10));
    // Unlike in msg_getnotice, total is the number of matching rows, not of pages.
    EXPECT_EQ(first["total"], Value(4));
    EXPECT_EQ(texts(first["msglist"], "msgid"), (std::vector<std::string>{unnamed, notice, chat, chat}));
    EXPECT_EQ(texts(first["msglist"], "typename"), (std::vector<std::string>{"其他", "好友申请", "其他", "其他"}));
    const Value& row = first["msglist"][2];
    EXPECT_EQ(row["sendvyid"], Value(kAlice));
    EXPECT_EQ(row["tovyid"], Value(kBob));
    EXPECT_EQ(row["type"], Value(101));
    EXPECT_EQ(row["ischain"], Value(0));
    EXPECT_EQ(row["sendname"], Value("Alice"));
    EXPECT_EQ(row["toname"], Value("Bob"));
    EXPECT_TRUE(row["created"].is_text());

    // Filters narrow total, but paging does not: a page or page size of 0 lists nothing and still
    // reports 4. With 3 rows a page, the newest three fill page 1 and one chat copy is left for
    // page 2. Type 0 counts as a real filter, not as "any type". An unescaped "%" or "_" in swhere
    // would match all four rows, so the expected 2 and 0 show that both are taken literally.
    struct Case {
        const char* name;
        Value request;
        std::vector<std::string> listed;
        int64_t total;
    } cases[] = {
        {"sender", Value::of({{"page", 1}, {"vyid", kBob}}), {unnamed}, 1},
        {"receiver", Value::of({{"page", 1}, {"tovyid", kBob}}), {notice, chat, chat}, 3},
        {"type 0", Value::of({{"page", 1}, {"msg_type", 0}}), {chat, chat}, 2},
        {"type 101", Value::of({{"page", 1}, {"msg_type", 101}}), {notice}, 1},
        {"chained", Value::of({{"page", 1}, {"ischain", 1}}), {}, 0},
        {"text", Value::of({{"page", 1}, {"swhere", "lo 50"}}), {chat, chat}, 2},
        {"wildcards taken literally", Value::of({{"page", 1}, {"swhere", "_"}}), {}, 0},
        {"percent sign", Value::of({{"page", 1}, {"swhere", "%"}}), {chat, chat}, 2},
        {"from tomorrow", Value::of({{"page", 1}, {"sdate", seconds_ago(-86400)}}), {}, 0},
        {"until yesterday", Value::of({{"page", 1}, {"edate", seconds_ago(86400)}}), {}, 0},
        {"since yesterday", Value::of({{"page", 1}, {"sdate", seconds_ago(86400)}, {"vyid", kBob}}), {unnamed}, 1},
        {"second page", Value::of({{"page", 2}, {"pagesize", 3}}), {chat}, 4},
        {"page 0", Value::of({{"page", 0}, {"pagesize", 3}}), {}, 4},
        {"page size 0", Value::of({{"page", 1}, {"pagesize", 0}}), {}, 4},
        {"negative page size", Value::of({{"page", 1}, {"pagesize", -3}}), {}, 4},
    };
    for (const Case& c : cases) {
        Value reply = as_user(kAdmin, "getmsglistforback", c.request);
        EXPECT_EQ(texts(reply["msglist"], "msgid"), c.listed) << c.name;
        EXPECT_EQ(reply["total"], Value(c.total)) << c.name;
    }
    EXPECT_EQ(as_user(kAdmin, "getmsglistforback", Value::of({{"page", 0}}))["page"], Value(-1));
    // The page has no default, so a request without one throws instead of listing the first page.
    EXPECT_THROW(as_user(kAdmin, "getmsglistforback", Value::record()), std::runtime_error);
}

TEST_P(NoticeTest, TheBackOfficeReadsAndDeletesMessagesAndCopies) {
    std::string chat = send(kAlice, kBob, 0, "hello");
    std::string notice = send(kAlice, kBob, 101, "please");
    const Value done = Value::of({{"result", 1}, {"status", true}});

    Value text = as_user(kAdmin, "getmsginfolistforback", Value::of({{"msgid", chat}}));
    EXPECT_EQ(text["message"], Value("hello"));
    EXPECT_EQ(text["result"], Value(1));
    EXPECT_EQ(text["status"], Value(true));
    EXPECT_EQ(as_user(kAdmin, "getmsginfolistforback", Value::of({{"msgid", "none"}}))["message"], Value(""));

    // One copy: the sender's unless `sendtype` names the other; the conversation rows stay.
    Value deleted = as_user(kAdmin, "delmsg", Value::of({{"msgid", chat}}));
    EXPECT_EQ(deleted["result"], Value(1));
    EXPECT_EQ(deleted["status"], Value(true));
    // The copy left over has sendtype 1, so the call without sendtype removed the one with 0.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = ? AND sendtype = 1", {chat}), 1);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = ?", {chat}), 1);
    // The notice was sent after the chat, yet both conversation rows still name the chat as their
    // last message, so a notice does not move lastmsgid.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message_list WHERE lastmsgid = ?", {chat}), 2);
    as_user(kAdmin, "delmsg", Value::of({{"msgid", chat}, {"sendtype", 1}}));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = ?", {chat}), 0);

    // delmsglistforback removes both copies in one call, where delmsg takes one at a time. The
    // earlier notice must survive it.
    std::string other = send(kBob, kAlice, 0, "both copies go");
    EXPECT_EQ(as_user(kAdmin, "delmsglistforback", Value::of({{"msgid", other}}))["result"], Value(1));
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = ?", {other}), 0);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = ?", {notice}), 1);

    // A statement that fails is a failure, never a success.
    ASSERT_TRUE(db().exec("DROP TABLE message").ok);
    // These operations turn a database failure into a reply with result -1. The table is gone from
    // here on, so nothing that needs messages can follow in this test.
    for (const char* op : {"getmsginfolistforback", "delmsglistforback", "delmsg"}) {
        Value failed = as_user(kAdmin, op, Value::of({{"msgid", notice}}));
        EXPECT_EQ(failed["result"], Value(-1)) << op;
        EXPECT_EQ(failed["status"], Value(false)) << op;
    }
    // The two listing operations throw on a database failure instead of replying. Bob is a party
    // to the conversation, so the second exception is not a refusal.
    EXPECT_THROW(as_user(kAdmin, "getmsglistforback", Value::of({{"page", 1}})), std::runtime_error);
    EXPECT_THROW(as_user(kBob, "msg_getnotice", Value::of({{"vyid", kAlice}, {"tovyid", kBob}})), std::runtime_error);
}

// The stored invitation holds three items as JSON: the ids 2003 and 2001 are Carol and Alice, and
// the item of itype 7 does not appear among the friends, which leaves 2 of 3.
TEST_P(NoticeTest, TheModulesBatchApplyExpandsTheInvitationForTheViewer) {
    ASSERT_TRUE(db().exec("INSERT INTO invitation (batchid, vyid, inviapply) VALUES ('b1', ?, ?)",
                          {kAlice, R"([{"itype":1,"tovyid":2003},{"itype":1,"tovyid":2001},{"itype":7}])"})
                    .ok);
    // Bob already has Carol as a friend, so her entry gets status 2, while Alice's stays at 0. The
    // status therefore depends on who is viewing, not on the invitation alone.
    ASSERT_TRUE(db().exec("INSERT INTO userfriend (vyid, friendvyid) VALUES (?, ?)", {kBob, kCarol}).ok);

    Value reply = module_function("reg_getbatchapply", Value::of({{"batchid", "b1"}, {"vyid", kBob}}));
    EXPECT_EQ(reply["result"], Value(0));
    EXPECT_EQ(reply["status"], Value(true));
    const Value& friends = reply["slist"]["invifriend"];
    ASSERT_EQ(friends.seq_len(), 2u) << json_write(friends);
    EXPECT_EQ(numint(friends[1]["tovyid"]), kCarol);
    EXPECT_EQ(friends[1]["svyname"], Value("Carol"));
    // applyvyid is the user who made the invitation, here Alice, also on the entry that offers
    // Carol.
    EXPECT_EQ(numint(friends[1]["applyvyid"]), kAlice);
    EXPECT_EQ(numint(friends[1]["status"]), 2);
    EXPECT_EQ(numint(friends[2]["tovyid"]), kAlice);
    EXPECT_EQ(numint(friends[2]["status"]), 0);
    EXPECT_EQ(module_function("reg_getbatchapply", Value::of({{"batchid", "none"}, {"vyid", kBob}})),
              Value::of({{"result", -1}, {"status", false}}));
}

TEST_P(NoticeTest, StatusSendRaisesTheMessageItsReaderReceived) {
    // Alice, the sender, needs a bound link, or there would be nowhere to observe the status
    // frame.
    bind(kAlice, {{"pc", kAliceLink}});
    std::string chat = send(kAlice, kBob, 0, "hello");
    // Has to come after the send, so that the frames counted below stem from the status change
    // alone.
    host().forget_sent();

    // Carol did not receive this message, so her call returns nothing, changes no row and sends no
    // frame.
    EXPECT_TRUE(module_function("msg_status_send", Value::of({{"vyid", kCarol}, {"msgid", chat}, {"status", 2}})).is_absent());
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE status = 2"), 0);
    EXPECT_TRUE(frames_on(kAliceLink).empty());

    module_function("msg_status_send", Value::of({{"vyid", kBob}, {"msgid", chat}, {"status", 2}}));
    // Both copies are raised, the sender's and the receiver's, and Alice's link is told exactly
    // once.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM message WHERE msgid = ? AND status = 2", {chat}), 2);
    std::vector<Value> frames = frames_on(kAliceLink);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["op"], Value("msgstatus"));
    EXPECT_EQ(frames[0]["status"], Value(2));
    EXPECT_EQ(frames[0]["msgid"], Value(chat));
}

// The TEST_P bodies above run only through this instantiation, once for each database label.
INSTANTIATE_TEST_SUITE_P(Notices, NoticeTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
