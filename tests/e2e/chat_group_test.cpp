// Chat groups on a running node, on each test database: users log in through the gateway,
// bind websocket links, create and run groups through the "room" module and post through
// the message operations; the frames their links receive and the rows in the node's
// database are what is checked.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// Drives a chat group through creation, shielding, recall, history, change of owner, muting,
// refusal and deletion, and compares replies, link frames and table rows at each stage. The
// fixture's room() and fun() send requests with the caller's own token, and open_group() builds
// the usual starting point with the welcome already read. Frames queue on a link until next()
// takes them, so a test must read what one step sent before it checks the following step. A
// closing marker message, expected as the next frame, shows that nothing extra was sent.
constexpr int64_t kAlice = 5000201;  // creates the group
constexpr int64_t kBob = 5000202;    // online member
constexpr int64_t kCarol = 5000203;  // member who never logs in (in most tests)
constexpr int64_t kDave = 5000204;   // online member
constexpr int64_t kEve = 5000205;    // not a member
constexpr const char* kGroupName = "Trail crew";

std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"chat-group-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\n\n" +
           toml_database_section(db);
}

// Accounts made by add_account have to carry this very name, since the svyname in frames and
// history and the texts of the notices are compared with it.
std::string name_of(int64_t vyid) { return "user " + std::to_string(vyid); }

// A refusal of a client request: `code` -403 or `result` -403, with the refusal text.
bool refused(const Value& reply) {
    // A refusal can carry its number in either field, so one check serves both dispatch operations
    // and "room" functions. The text has to match too, which keeps other failures from passing as
    // refusals.
    return (numint(reply["code"]) == -403 || numint(reply["result"]) == -403) &&
           reply["msg"] == Value("permission denied");
}

// The elements of a JSON array, read back as a record keyed 1..n.
std::vector<Value> items(const Value& list) {
    std::vector<Value> out;
    // Keys start at 1, so the loop runs up to and including the length; an empty list gives an
    // empty vector.
    for (size_t i = 1; i <= list.seq_len(); ++i) out.push_back(list[int64_t(i)]);
    return out;
}

// What every "roommsg" copy says about the message and the member it is for.
void expect_room_frame(const Value& frame, int64_t member, int64_t roomid, int64_t sender, const std::string& text,
                       int64_t type) {
    SCOPED_TRACE(json_write(frame));
    EXPECT_EQ(frame["cmd"], Value("msg"));
    EXPECT_EQ(frame["op"], Value("roommsg"));
    EXPECT_EQ(frame["vyid"], Value(sender));
    EXPECT_EQ(frame["tovyid"], Value(member));
    EXPECT_EQ(frame["ws_vyid"], Value(member));
    EXPECT_EQ(frame["roomid"], Value(roomid));
    EXPECT_EQ(frame["msg"], Value(text));
    EXPECT_EQ(frame["type"], Value(type));
    EXPECT_EQ(frame["pid"], Value(""));
    EXPECT_EQ(frame["seecount"], Value(0));
    EXPECT_EQ(frame["msgid"].as_text().size(), 36u);
    EXPECT_EQ(frame["vyidinfo"]["svyname"], Value(name_of(sender)));
    EXPECT_EQ(numint(frame["roominfo"]["roomid"]), roomid);
    // The time cannot be known beforehand, so it only has to parse as a date.
    EXPECT_TRUE(datestrtotime(frame["sendtime"].as_text()));
}

class ChatGroupGateway : public testing::TestWithParam<std::string> {
protected:
    // No one is logged in or online yet: each test picks its own devices, because a user with no
    // link counts as offline for delivery.
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kAlice, kBob, kCarol, kDave, kEve}) add_account(*db_, vyid);
    }
    void TearDown() override {
        // Links are dropped while the node they are connected to still runs.
        links_.clear();
        node_.reset();
        db_.reset();
    }

    uint16_t port() const { return node_->web_port(); }

    // The first call logs in and later calls reuse the token. This does not bind a link, so a user
    // can send requests and still be offline, as Carol does when she leaves the group in the mute
    // test.
    const std::string& login(int64_t vyid) {
        std::string& bearer = bearers_[vyid];
        if (bearer.empty()) bearer = login_reply(port(), vyid)["token"].as_text();
        return bearer;
    }
    // Logs the user in and binds one link per device.
    void go_online(int64_t vyid, const std::vector<std::string>& devices) {
        // Links are kept in the order of the devices, so links(kDave)[0] is his phone. A second
        // call for the same user adds links to those already there.
        for (const std::string& device : devices) links_[vyid].push_back(bind_link(port(), login(vyid), device));
    }
    // Asking for a user who never went online creates an empty list, and a loop over it checks
    // nothing.
    std::vector<Link>& links(int64_t vyid) { return links_[vyid]; }

    // A dispatch-table operation as `vyid`: the reply as the gateway wrote it.
    Value fun(int64_t vyid, Value request) { return post_route(port(), request, login(vyid)); }
    // A function of the "room" module as `vyid`: the record it returned.
    Value room(int64_t vyid, const std::string& function, Value fields) {
        fields.set("modulename", "room");
        fields.set("functionname", function);
        Value reply = post_route(port(), fields, login(vyid));
        EXPECT_EQ(reply["cmd"], Value("room")) << json_write(reply);
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    // The type defaults to 0, plain text. The frames come back over the links, so a test that
    // posts also has to read the message off each link it uses later.
    Value post(int64_t sender, int64_t roomid, const std::string& text, int64_t type = 0) {
        return fun(sender, Value::of({{"functionname", "msg_room"},
                                      {"roomid", roomid},
                                      {"msg_type", type},
                                      {"msg", text},
                                      {"op_type", "roommsg"}}));
    }
    // Pages count from 0, with page 0 the newest. Reading is not neutral: it marks the page's
    // messages as seen by the viewer and sends status frames to their sender.
    Value history(int64_t viewer, int64_t roomid, int64_t page, int64_t pagesize) {
        return fun(viewer, Value::of({{"functionname", "msg_getroommsg"},
                                      {"roomid", roomid},
                                      {"page", page},
                                      {"pagesize", pagesize}}));
    }

    // Alice's group with Bob, Carol and Dave; the list repeats Bob and names Alice herself.
    Value create_group() {
        return room(kAlice, "room_create",
                    Value::of({{"createvyid", kEve},  // the token names the owner
                               {"roomname", kGroupName},
                               {"userlist", Value::list({kBob, kCarol, kBob, kAlice, kDave})}}));
    }
    // Alice and Bob on one and two devices, Dave on two, Carol offline; the group created
    // and its welcome read off every link.
    int64_t open_group() {
        // The links are bound before the group is created, as the welcome goes out during creation
        // and only bound links get it.
        go_online(kAlice, {"alice-pc"});
        go_online(kBob, {"bob-phone", "bob-pc"});
        go_online(kDave, {"dave-phone", "dave-pc"});
        int64_t roomid = numint(create_group()["roomid"]);
        // Reading the welcome from all five links leaves them empty, so the next frame on each one
        // belongs to the calling test.
        for (int64_t member : {kAlice, kBob, kDave})
            for (Link& link : links(member))
                expect_room_frame(link.next(), member, roomid, kAlice, welcome_text(), 0);
        return roomid;
    }
    static std::string welcome_text() { return std::string("欢迎大家加入") + kGroupName + "！"; }

    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        return numint(db_->first(sql, params).row["n"]);
    }
    // vyid → usertype of the group's memberships.
    std::map<int64_t, int64_t> roles(int64_t roomid) {
        std::map<int64_t, int64_t> out;
        for (const Value& row : db_->rowsa("SELECT vyid, usertype FROM roomuser WHERE roomid = ?", {roomid}))
            out[numint(row["vyid"])] = numint(row["usertype"]);
        return out;
    }
    // tovyid → delivery status of one message.
    std::map<int64_t, int64_t> deliveries(const std::string& msgid) {
        std::map<int64_t, int64_t> out;
        for (const Value& row : db_->rowsa("SELECT tovyid, status FROM roommessagelist WHERE msgid = ?", {msgid}))
            out[numint(row["tovyid"])] = numint(row["status"]);
        return out;
    }
    int64_t unread(int64_t roomid, int64_t vyid) {
        return numint(
            db_->first("SELECT unreaded FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid, vyid}).row["unreaded"]);
    }
    // Every row the group owns, for comparing before and after a refused request.
    std::vector<Value> group_rows(int64_t roomid) {
        std::vector<Value> rows;
        for (const char* sql : {"SELECT * FROM room WHERE roomid = ?",
                                "SELECT * FROM roomuser WHERE roomid = ? ORDER BY vyid",
                                "SELECT * FROM roommessage WHERE roomid = ? ORDER BY id",
                                "SELECT * FROM roommessagelist WHERE roomid = ? ORDER BY msgid, tovyid"})
            for (Value& row : db_->rowsa(sql, {roomid})) rows.push_back(std::move(row));
        return rows;
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
    std::map<int64_t, std::vector<Link>> links_;
};

// Bob has two devices here, to show that several links still make one membership, one delivery row
// and one unread count.
TEST_P(ChatGroupGateway, CreationAddsEachMemberOnceAndWelcomesThem) {
    go_online(kAlice, {"alice-pc"});
    go_online(kBob, {"bob-phone", "bob-pc"});
    go_online(kDave, {"dave-phone"});

    Value created = create_group();
    int64_t roomid = numint(created["roomid"]);
    EXPECT_GT(roomid, 100000) << json_write(created);
    EXPECT_EQ(created["edittype"], Value(0));
    EXPECT_EQ(numint(created["result"]), 1) << "the owner's membership insert";
    EXPECT_EQ(created["status"], Value(true));

    Value group = db_->first("SELECT * FROM room WHERE roomid = ?", {roomid}).row;
    EXPECT_EQ(numint(group["createvyid"]), kAlice);
    EXPECT_EQ(group["roomname"], Value(kGroupName));
    EXPECT_EQ(group["roomremark"], Value(kGroupName));
    EXPECT_EQ(group["logopath"], Value("/img/group.png"));
    EXPECT_EQ(numint(group["iversion"]), 1);
    EXPECT_EQ(numint(group["roomproperty"]), 1);
    // Comparing the whole map also shows that Eve, named as the creator in the request, did not
    // get in.
    EXPECT_EQ(roles(roomid), (std::map<int64_t, int64_t>{{kAlice, 0}, {kBob, 2}, {kCarol, 2}, {kDave, 2}}));

    std::string msgid;
    for (int64_t member : {kAlice, kBob, kDave})
        for (Link& link : links(member)) {
            Value frame = link.next();
            expect_room_frame(frame, member, roomid, kAlice, welcome_text(), 0);
            EXPECT_EQ(numint(frame["shield"]), 0);
            EXPECT_EQ(numint(frame["disturbing"]), 0);
            // The first frame sets the id and the others are held against it, across members and
            // devices.
            if (msgid.empty()) msgid = frame["msgid"].as_text();
            EXPECT_EQ(frame["msgid"].as_text(), msgid) << "one message, one id";
        }

    std::vector<Value> stored = db_->rowsa("SELECT * FROM roommessage WHERE roomid = ?", {roomid});
    // Asserted because the checks below read the first row.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["msgid"], Value(msgid));
    EXPECT_EQ(numint(stored[0]["sendvyid"]), kAlice);
    EXPECT_EQ(stored[0]["message"], Value(welcome_text()));
    EXPECT_EQ(numint(stored[0]["type"]), 0);
    EXPECT_EQ(stored[0]["op"], Value("roommsg"));
    // Carol is offline, so her row waits at 0, while Bob and Dave stand at 1. Alice has no row for
    // her own message.
    EXPECT_EQ(deliveries(msgid), (std::map<int64_t, int64_t>{{kBob, 1}, {kCarol, 0}, {kDave, 1}}));
    EXPECT_TRUE(db_->first("SELECT recvdate FROM roommessagelist WHERE msgid = ? AND tovyid = ?", {msgid, kBob})
                    .row["recvdate"]
                    .is_present());
    // Without a delivery the receive date stays empty; it is not filled with the sending time.
    EXPECT_TRUE(db_->first("SELECT recvdate FROM roommessagelist WHERE msgid = ? AND tovyid = ?", {msgid, kCarol})
                    .row["recvdate"]
                    .is_absent());
    // The unread count rises for the sender as well, and for Carol although nothing reached her.
    for (int64_t member : {kAlice, kBob, kCarol, kDave}) EXPECT_EQ(unread(roomid, member), 1) << member;
}

TEST_P(ChatGroupGateway, ShieldedMemberGetsNoMessageButHearsTheRecall) {
    int64_t roomid = open_group();
    // Type 0 with edittype 1 switches the shield on. The request names Bob, but the change has to
    // land on Dave.
    Value shield = room(kDave, "setroomparameter",
                        Value::of({{"roomid", roomid},
                                   {"vyid", kBob},  // the token names the member
                                   {"type", 0},
                                   {"edittype", 1},
                                   {"websocket_name", links(kDave)[0].id}}));
    EXPECT_EQ(numint(shield["result"]), 1) << json_write(shield);
    EXPECT_EQ(shield["status"], Value(true));
    EXPECT_EQ(shield["edittype"], Value(1));
    EXPECT_EQ(shield["type"], Value(0));
    // Both of Dave's devices hear of the setting, including the one that asked. Each frame carries
    // the id of the asking link, so it is the same on both.
    for (Link& link : links(kDave)) {
        Value frame = link.next();
        SCOPED_TRACE(json_write(frame));
        EXPECT_EQ(frame["cmd"], Value("msg"));
        EXPECT_EQ(frame["op"], Value("setroomparameter"));
        EXPECT_EQ(frame["vyid"], Value(kDave));
        EXPECT_EQ(frame["roomid"], Value(roomid));
        EXPECT_EQ(frame["type"], Value(0));
        EXPECT_EQ(frame["edittype"], Value(1));
        EXPECT_EQ(frame["code"], Value(0));
        EXPECT_EQ(frame["websocket_name"], Value(links(kDave)[0].id));
    }
    Value flags = db_->first("SELECT shield, disturbing FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid, kDave}).row;
    EXPECT_EQ(numint(flags["shield"]), 1);
    // The other flag of the same row is untouched.
    EXPECT_EQ(numint(flags["disturbing"]), 0);

    Value request = Value::of({{"functionname", "msg_room"},
                               {"vyid", kEve},  // the token names the sender
                               {"roomid", roomid},
                               {"msg_type", 0},
                               {"msg", "trail closed"},
                               {"op_type", "roommsg"}});
    // The reply is compared as a whole and holds no message id, so the id is taken from Alice's
    // own copy below.
    EXPECT_EQ(fun(kAlice, request), Value::of({{"code", 0}, {"cmd", "fun"}, {"op", "msg_room"}}));
    Value own = links(kAlice)[0].next();
    expect_room_frame(own, kAlice, roomid, kAlice, "trail closed", 0);
    std::string msgid = own["msgid"].as_text();
    for (Link& link : links(kBob)) {
        Value frame = link.next();
        expect_room_frame(frame, kBob, roomid, kAlice, "trail closed", 0);
        EXPECT_EQ(frame["msgid"].as_text(), msgid);
    }
    Value stored = db_->first("SELECT * FROM roommessage WHERE msgid = ?", {msgid}).row;
    EXPECT_EQ(numint(stored["sendvyid"]), kAlice);
    EXPECT_EQ(numint(stored["status"]), 0);
    // Dave is online but shielded: he still gets a delivery row, and it stays at 0 like that of
    // offline Carol.
    EXPECT_EQ(deliveries(msgid), (std::map<int64_t, int64_t>{{kBob, 1}, {kCarol, 0}, {kDave, 0}}));
    EXPECT_EQ(unread(roomid, kAlice), 2);
    EXPECT_EQ(unread(roomid, kBob), 2);
    EXPECT_EQ(unread(roomid, kCarol), 2);
    EXPECT_EQ(unread(roomid, kDave), 1) << "only the welcome, from before the shield";

    Value recall = fun(kAlice, Value::of({{"functionname", "roommsg_cancel"},
                                          {"roomid", roomid},
                                          {"msgid", msgid},
                                          {"websocket_name", links(kAlice)[0].id}}));
    EXPECT_EQ(recall, Value::of({{"code", 0}, {"cmd", "fun"}, {"op", "roommsg_cancel"}}));
    // A recalled message keeps its row and is marked with status 4.
    EXPECT_EQ(numint(db_->first("SELECT status FROM roommessage WHERE msgid = ?", {msgid}).row["status"]), 4);
    auto expect_cancel = [&](Link& link) {
        Value frame = link.next();
        SCOPED_TRACE(json_write(frame));
        EXPECT_EQ(frame["op"], Value("roommsgcancel"));
        EXPECT_EQ(frame["vyid"], Value(kAlice));
        EXPECT_EQ(frame["roomid"], Value(roomid));
        EXPECT_EQ(frame["msgid"], Value(msgid));
        EXPECT_EQ(frame["status"], Value(true));
        EXPECT_EQ(frame["code"], Value(0));
    };
    // Alice's link gets the recall twice, so both copies have to be read here; otherwise the
    // second would turn up in place of the marker below.
    expect_cancel(links(kAlice)[0]);  // as the acting user
    expect_cancel(links(kAlice)[0]);  // and as a member
    for (Link& link : links(kBob)) expect_cancel(link);
    // Dave's next frame after the shield is the recall: the message itself never came.
    for (Link& link : links(kDave)) expect_cancel(link);

    // Nothing else was queued: each link's next frame is the next thing that happens to it.
    ASSERT_EQ(post(kAlice, roomid, "marker")["code"], Value(0));
    // Dave is left out because he is still shielded and gets no marker.
    for (int64_t member : {kAlice, kBob})
        for (Link& link : links(member)) EXPECT_EQ(link.next()["msg"], Value("marker")) << member;
    // Switching the shield off gives Dave a frame of his own to wait for. Since it comes right
    // after the recall, the marker never reached him.
    room(kDave, "setroomparameter", Value::of({{"roomid", roomid}, {"type", 0}, {"edittype", 0}}));
    for (Link& link : links(kDave)) EXPECT_EQ(link.next()["op"], Value("setroomparameter"));
}

TEST_P(ChatGroupGateway, HistoryPageIsTheNewestTwentyOldestFirstAndMarksThemSeen) {
    int64_t roomid = open_group();  // the welcome is the first of 45 messages
    for (int i = 1; i <= 44; ++i) ASSERT_EQ(post(kAlice, roomid, "m" + std::to_string(i))["code"], Value(0));
    // The 44 posts have to be read off every bound link first; on Alice's link the status frames
    // that follow would otherwise queue up behind them.
    for (auto& [member, member_links] : links_)
        for (Link& link : member_links)
            for (int i = 1; i <= 44; ++i) ASSERT_EQ(link.next()["msg"], Value("m" + std::to_string(i))) << member;
    // One second apart, in the order sent, so that the order by time is the order sent.
    std::vector<Value> sent = db_->rowsa("SELECT id, msgid FROM roommessage WHERE roomid = ? ORDER BY id", {roomid});
    // Index 0 is the welcome and index i is "m" plus i; the page checks below rely on that match.
    ASSERT_EQ(sent.size(), 45u);
    // Starting an hour back keeps all 45 times in the past. Messages sent within the same second
    // would have equal times, and their order on a page would be open.
    std::time_t first = std::time(nullptr) - 3600;
    for (size_t i = 0; i < sent.size(); ++i)
        ASSERT_TRUE(db_->exec("UPDATE roommessage SET created = ? WHERE id = ?",
                              {local_time_text(first + std::time_t(i)), sent[i]["id"]})
                        .ok);
    auto text_of = [](size_t i) { return i == 0 ? welcome_text() : "m" + std::to_string(i); };

    // Dave reads first, so that Bob's page shows Dave's sight of every message in it.
    struct Reading {
        int64_t viewer;
        int64_t page;
        size_t first_index;  // of the page's oldest message among the 45
        size_t rows;
        int64_t seecount;
    };
    // With 45 messages at 20 a page, page 0 holds indexes 25 to 44 (45 - 20 = 25) and page 2 skips
    // 40, leaving 0 to 4. Bob's first page shows a seecount of 1 because Dave has read it; the
    // last page shows 0 because Dave never opened it. The order of the readings is therefore part
    // of the expectation.
    const Reading readings[] = {
        {kDave, 0, 25, 20, 0},
        {kBob, 0, 25, 20, 1},
        {kBob, 2, 0, 5, 0},
    };
    for (const Reading& reading : readings) {
        SCOPED_TRACE("viewer " + std::to_string(reading.viewer) + " page " + std::to_string(reading.page));
        Value reply = history(reading.viewer, roomid, reading.page, 20);
        // 45 messages at 20 a page fill two pages and start a third.
        EXPECT_EQ(reply["total"], Value(3));
        EXPECT_EQ(reply["totalrecord"], Value(45));
        EXPECT_EQ(numint(reply["roomid"]), roomid);
        std::vector<Value> senders = items(reply["userlist"]);
        // userlist names each sender once, however many of the page's messages are theirs.
        ASSERT_EQ(senders.size(), 1u) << json_write(reply["userlist"]);
        EXPECT_EQ(numint(senders[0]["sendvyid"]), kAlice);
        EXPECT_EQ(senders[0]["sendinfo"]["svyname"], Value(name_of(kAlice)));

        std::vector<Value> rows = items(reply["msglist"]);
        ASSERT_EQ(rows.size(), reading.rows) << json_write(reply);
        std::set<std::string> page_ids;
        for (size_t i = 0; i < rows.size(); ++i) {
            const Value& row = rows[i];
            SCOPED_TRACE(json_write(row));
            EXPECT_EQ(row["message"], Value(text_of(reading.first_index + i)));
            EXPECT_EQ(row["msgid"], sent[reading.first_index + i]["msgid"]);
            EXPECT_EQ(numint(row["sendvyid"]), kAlice);
            // The page is gathered before its rows are raised to 2, so the viewer still sees 1.
            // The seecount leaves out this very reading in the same way.
            EXPECT_EQ(numint(row["status"]), 1) << "the viewer's row from before this reading";
            EXPECT_EQ(numint(row["msgstatus"]), 0);
            EXPECT_EQ(numint(row["seecount"]), reading.seecount);
            EXPECT_EQ(row["sendinfo"]["svyname"], Value(name_of(kAlice)));
            page_ids.insert(row["msgid"].as_text());
        }
        // The sender hears of each raised row once.
        std::set<std::string> told;
        // The frames may come in any order, so their ids are gathered in a set. Reading exactly as
        // many frames as rows means that a repeated id would leave the set one short of page_ids.
        for (size_t i = 0; i < rows.size(); ++i) {
            Value frame = links(kAlice)[0].next();
            SCOPED_TRACE(json_write(frame));
            EXPECT_EQ(frame["op"], Value("roommsgstatus"));
            EXPECT_EQ(frame["status"], Value(2));
            EXPECT_EQ(frame["vyid"], Value(kAlice));
            // Here tovyid is the reader whose sight is reported, while vyid is the message's
            // sender, who gets the frame.
            EXPECT_EQ(frame["tovyid"], Value(reading.viewer));
            EXPECT_EQ(frame["roomid"], Value(roomid));
            told.insert(frame["msgid"].as_text());
        }
        EXPECT_EQ(told, page_ids);
        for (const std::string& msgid : page_ids) EXPECT_EQ(deliveries(msgid)[reading.viewer], 2) << msgid;
    }
    // Bob read page 0 and page 2, 20 + 5 messages, and not page 1; Dave read page 0 alone. Only
    // opened pages are raised.
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roommessagelist WHERE roomid = ? AND tovyid = ? AND status = 2",
                    {roomid, kBob}),
              25);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roommessagelist WHERE roomid = ? AND tovyid = ? AND status = 2",
                    {roomid, kDave}),
              20);
    // No status frame beyond one per raised row.
    ASSERT_EQ(post(kBob, roomid, "marker")["code"], Value(0));
    EXPECT_EQ(links(kAlice)[0].next()["msg"], Value("marker"));
}

TEST_P(ChatGroupGateway, OwnerHandsTheGroupToAMemberOnly) {
    int64_t roomid = open_group();
    Value handed = room(kAlice, "room_edit_createuser", Value::of({{"roomid", roomid}, {"desvyid", kBob}}));
    EXPECT_EQ(numint(handed["result"]), 1) << json_write(handed);
    EXPECT_EQ(handed["status"], Value(true));
    EXPECT_EQ(numint(handed["roomid"]), roomid);

    // Handing over raises the group's version from the 1 it had at creation.
    Value group = db_->first("SELECT createvyid, iversion FROM room WHERE roomid = ?", {roomid}).row;
    EXPECT_EQ(numint(group["createvyid"]), kBob);
    EXPECT_EQ(numint(group["iversion"]), 2);
    // Alice stays in the group and falls to plain member, so there is never a second owner.
    EXPECT_EQ(roles(roomid), (std::map<int64_t, int64_t>{{kAlice, 2}, {kBob, 0}, {kCarol, 2}, {kDave, 2}}));
    const std::string notice = name_of(kBob) + "成为新群主!";
    // The notice of type 92 goes out in the new owner's name, though Alice made the request.
    for (int64_t member : {kAlice, kBob, kDave})
        for (Link& link : links(member)) expect_room_frame(link.next(), member, roomid, kBob, notice, 92);
    EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roommessage WHERE roomid = ? AND type = 92 AND sendvyid = ? "
                    "AND message = ?",
                    {roomid, kBob, notice}),
              1);

    // The former owner cannot take it back, and the new owner cannot give it to an outsider.
    std::vector<Value> before = group_rows(roomid);
    EXPECT_TRUE(refused(room(kAlice, "room_edit_createuser", Value::of({{"roomid", roomid}, {"desvyid", kAlice}}))));
    EXPECT_TRUE(refused(room(kBob, "room_edit_createuser", Value::of({{"roomid", roomid}, {"desvyid", kEve}}))));
    EXPECT_EQ(group_rows(roomid), before);
}

TEST_P(ChatGroupGateway, MuteSettingsGiveEachRoleItsEffectiveMute) {
    int64_t roomid = open_group();
    // Bob becomes a manager so that the cases can tell the three roles apart. The first frame read
    // after this is already a mute notice, so the promotion itself must send nothing to these
    // links.
    Value managed = room(kAlice, "room_set_manager", Value::of({{"roomid", roomid}, {"vyid", kBob}, {"edittype", 0}}));
    ASSERT_EQ(numint(managed["result"]), 1) << json_write(managed);
    const std::vector<int64_t> members = {kAlice, kBob, kCarol, kDave};  // owner, manager, member, member
    const std::map<int64_t, int64_t> usertypes = {{kAlice, 0}, {kBob, 1}, {kCarol, 2}, {kDave, 2}};
    const std::string notice = name_of(kAlice) + "对禁言进行了设置!";

    struct MuteCase {
        const char* name;
        int64_t edittype;
        int64_t gagorder;
        std::vector<int64_t> listed;
        int64_t room_flag;
        std::vector<int64_t> own;        // per member, in the order of `members`
        // The outcome for each role: a member's own flag mutes a manager too, while the group-wide
        // flag mutes only plain members. With the group flag on and no own flags, that gives 0, 0,
        // 1, 1.
        std::vector<int64_t> effective;  // per member
    };
    // The cases build on each other and cannot be reordered. The list {Dave} clears Bob and Carol;
    // muting {Alice, Carol} one by one then gives 0, 0, 1, 1, because Dave's flag is still there
    // and Alice is skipped; unmuting Dave leaves only Carol. A case added in between changes the
    // expectations after it.
    const MuteCase cases[] = {
        {"group-wide on mutes plain members only", 0, 1, {}, 1, {0, 0, 0, 0}, {0, 0, 1, 1}},
        {"group-wide off", 0, 0, {}, 0, {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"muted list mutes the manager too", 1, 0, {kBob, kCarol}, 0, {0, 1, 1, 0}, {0, 1, 1, 0}},
        {"a new muted list replaces the old", 1, 0, {kDave}, 0, {0, 0, 0, 1}, {0, 0, 0, 1}},
        {"single changes skip the owner", 2, 1, {kAlice, kCarol}, 0, {0, 0, 1, 1}, {0, 0, 1, 1}},
        {"single unmute touches only the listed", 2, 0, {kDave}, 0, {0, 0, 1, 0}, {0, 0, 1, 0}},
        {"an unknown kind changes nothing", 5, 1, {kBob}, 0, {0, 0, 1, 0}, {0, 0, 1, 0}},
    };
    for (const MuteCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Version and notice count are read afresh for each case, so the checks below compare with
        // the state just before the request.
        int64_t version = numint(db_->first("SELECT iversion FROM room WHERE roomid = ?", {roomid}).row["iversion"]);
        int64_t notices = count("SELECT COUNT(*) AS n FROM roommessage WHERE roomid = ? AND type = 92", {roomid});
        Value listed = Value::list();
        for (int64_t vyid : c.listed) listed.push(vyid);
        Value reply = room(kAlice, "room_set_gagorder",
                           Value::of({{"roomid", roomid},
                                      {"edittype", c.edittype},
                                      {"gagorder", c.gagorder},
                                      {"vyidlist", listed}}));
        EXPECT_EQ(numint(reply["roomid"]), roomid) << json_write(reply);
        EXPECT_EQ(reply["edittype"], Value(c.edittype));
        bool known = c.edittype <= 2;
        if (known) {
            EXPECT_EQ(reply["status"], Value(true)) << json_write(reply);
        } else {
            // An unknown kind is a plain failure and not a refusal, and the reply still names the
            // group and the kind it was given.
            EXPECT_EQ(reply["result"], Value(false)) << json_write(reply);
            EXPECT_EQ(reply["code"], Value(-1));
        }
        EXPECT_EQ(count("SELECT COUNT(*) AS n FROM roommessage WHERE roomid = ? AND type = 92", {roomid}),
                  notices + (known ? 1 : 0));
        // Only the group-wide kind changes the group's own row and raises its version; per-member
        // changes leave it alone.
        EXPECT_EQ(numint(db_->first("SELECT iversion FROM room WHERE roomid = ?", {roomid}).row["iversion"]),
                  version + (c.edittype == 0 ? 1 : 0));
        // The notice is read only where one is expected; for the unknown kind there is no frame to
        // take.
        if (known)
            for (int64_t member : {kAlice, kBob, kDave})
                for (Link& link : links(member)) expect_room_frame(link.next(), member, roomid, kAlice, notice, 92);

        for (size_t m = 0; m < members.size(); ++m) {
            Value state = room(kAlice, "room_get_gagorder", Value::of({{"roomid", roomid}, {"vyid", members[m]}}));
            SCOPED_TRACE("member " + std::to_string(members[m]) + ": " + json_write(state));
            EXPECT_EQ(state["code"], Value(0));
            // roomgagorder is the group's flag and gagorder the member's own, while "finally"
            // combines them with the role.
            EXPECT_EQ(state["roomgagorder"], Value(c.room_flag));
            EXPECT_EQ(state["gagorder"], Value(c.own[m]));
            EXPECT_EQ(state["usertype"], Value(usertypes.at(members[m])));
            EXPECT_EQ(state["finally"], Value(c.effective[m]));
        }
    }
    // The state query reports 0 for Alice, which would also fit a stored 0; the column itself
    // shows that it was never set, even in the case that lists her.
    EXPECT_TRUE(db_->first("SELECT gagorder FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid, kAlice})
                    .row["gagorder"]
                    .is_absent())
        << "the owner's own flag is never written";
    // The unknown kind posted nothing: the next frame on each link is this one.
    ASSERT_EQ(post(kAlice, roomid, "marker")["code"], Value(0));
    for (int64_t member : {kAlice, kBob, kDave})
        for (Link& link : links(member)) EXPECT_EQ(link.next()["msg"], Value("marker")) << member;

    // Carol leaves; then she is no member to ask about, and a missing group is no group.
    room(kCarol, "room_set_user", Value::of({{"roomid", roomid}, {"edittype", 1}, {"vyid", Value::list({kCarol})}}));
    EXPECT_EQ(roles(roomid).count(kCarol), 0u);
    Value left = room(kAlice, "room_get_gagorder", Value::of({{"roomid", roomid}, {"vyid", kCarol}}));
    EXPECT_EQ(left, Value::of({{"code", -2}, {"err", "用户不在此群中！"}}));
    // An id far above the one just given belongs to no group, which gives -1, whereas -2 is for a
    // user outside an existing group.
    Value missing = room(kAlice, "room_get_gagorder", Value::of({{"roomid", roomid + 1000}, {"vyid", kAlice}}));
    EXPECT_EQ(missing, Value::of({{"code", -1}, {"err", "群不存在！"}}));
}

TEST_P(ChatGroupGateway, OutsidersAndPlainMembersAreRefusedAndChangeNothing) {
    int64_t roomid = open_group();
    // This message gives the group something to protect, and its id is the one Eve uses further
    // down.
    ASSERT_EQ(post(kBob, roomid, "before")["code"], Value(0));
    for (auto& [member, member_links] : links_)
        for (Link& link : member_links) ASSERT_EQ(link.next()["msg"], Value("before")) << member;
    // Eve comes online after the loop over links_, which would otherwise expect "before" on her
    // link as well.
    go_online(kEve, {"eve-pc"});
    // Taken after the last permitted change, so it can serve as the comparison for each refusal.
    std::vector<Value> before = group_rows(roomid);

    struct Refusal {
        const char* name;
        int64_t caller;
        const char* function;  // a "room" function, or a dispatch row when `dispatch`
        bool dispatch;
        Value fields;
    };
    // Outsiders are refused reading, posting and managing. Bob, a plain member, may post, but not
    // with type 92, which belongs to the node's own notices; without that rule he could announce
    // himself as the owner. Nor may he delete, take over or mute the group.
    const Refusal refusals[] = {
        {"an outsider posts", kEve, "msg_room", true,
         Value::of({{"roomid", roomid}, {"msg_type", 0}, {"msg", "let me in"}, {"op_type", "roommsg"}})},
        {"a member posts a notice only the node sends", kBob, "msg_room", true,
         Value::of({{"roomid", roomid}, {"msg_type", 92}, {"msg", "B成为新群主!"}, {"op_type", "roommsg"}})},
        {"an outsider reads the history", kEve, "msg_getroommsg", true,
         Value::of({{"roomid", roomid}, {"page", 0}, {"pagesize", 20}})},
        {"an outsider deletes the group", kEve, "room_delete", false, Value::of({{"roomid", roomid}})},
        {"an outsider takes the group over", kEve, "room_edit_createuser", false,
         Value::of({{"roomid", roomid}, {"desvyid", kEve}})},
        {"a member deletes the group", kBob, "room_delete", false, Value::of({{"roomid", roomid}})},
        {"a member takes the group over", kBob, "room_edit_createuser", false,
         Value::of({{"roomid", roomid}, {"desvyid", kBob}})},
        {"a member mutes the group", kBob, "room_set_gagorder", false,
         Value::of({{"roomid", roomid}, {"edittype", 0}, {"gagorder", 1}})},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        Value reply;
        // Dispatch operations carry their name among the request's fields, while "room" functions
        // also need the module name, which room() adds.
        if (r.dispatch) {
            Value request = r.fields;
            request.set("functionname", r.function);
            reply = fun(r.caller, request);
        } else {
            reply = room(r.caller, r.function, r.fields);
        }
        EXPECT_TRUE(refused(reply)) << json_write(reply);
        // Checked inside the loop, so a change is reported under the name of the case that caused
        // it.
        EXPECT_EQ(group_rows(roomid), before);
    }
    // An outsider who knows a message id tells its sender nothing.
    Value known = db_->first("SELECT msgid FROM roommessage WHERE roomid = ? AND message = 'before'", {roomid}).row;
    // The reply is not checked, as only the effect counts: her call must not change a delivery
    // row, and the marker below shows that Alice gets no status frame.
    fun(kEve, Value::of({{"functionname", "msg_clearroomunread"}, {"roomid", roomid}, {"msgid", known["msgid"]}}));
    EXPECT_EQ(group_rows(roomid), before);
    // No frame went out for any of them.
    ASSERT_EQ(post(kAlice, roomid, "after")["code"], Value(0));
    for (int64_t member : {kAlice, kBob, kDave})
        for (Link& link : links(member)) EXPECT_EQ(link.next()["msg"], Value("after")) << member;

    // The owner deletes the group with everything in it, delivery rows too.
    Value deleted = room(kAlice, "room_delete", Value::of({{"roomid", roomid}}));
    EXPECT_EQ(deleted["edittype"], Value(2)) << json_write(deleted);
    EXPECT_EQ(deleted["status"], Value(true));
    EXPECT_EQ(numint(deleted["roomid"]), roomid);
    // The snapshot spans four tables, so empty means that the group, its memberships, its messages
    // and their delivery rows are all gone.
    EXPECT_TRUE(group_rows(roomid).empty());
}

INSTANTIATE_TEST_SUITE_P(ChatGroup, ChatGroupGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
