// Friend and group applications on a running node, on each test database: users log in
// through the gateway, bind websocket links and call the "friends" and "room" modules; the
// frames their links receive and the rows in the node's database are what is checked.
#include <gtest/gtest.h>

#include <map>
#include <memory>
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

// Kept as 64-bit constants, since the same values are bound as SQL parameters and compared with
// numbers in JSON frames.
constexpr int64_t kAlice = 5000301;
constexpr int64_t kBob = 5000302;
constexpr int64_t kCarol = 5000303;
// The node writes this text itself when an application is accepted. It is compared byte for byte,
// so it has to match the node's wording.
constexpr const char* kAgreed = "我们已经是好友了，可以开始聊天了。";

// The login function is exempt because a user calls it to get his first token and cannot show one
// yet. The database section comes from the test database, so node and test work on the same data.
std::string settings_for(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"friends-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\n\n" +
           toml_database_section(db);
}

// Has to match the names that add_account gives, because rows and group notices are compared with
// it.
std::string name_of(int64_t vyid) { return "user " + std::to_string(vyid); }

// A direct-message frame: its type, sender, receiver and text.
void expect_message(const Value& frame, int64_t type, int64_t from, int64_t to, const std::string& text) {
    SCOPED_TRACE(json_write(frame));
    EXPECT_EQ(frame["cmd"], Value("msg"));
    EXPECT_EQ(frame["op"], Value("msg"));
    EXPECT_EQ(frame["type"], Value(type));
    EXPECT_EQ(frame["vyid"], Value(from));
    EXPECT_EQ(frame["tovyid"], Value(to));
    EXPECT_EQ(frame["msg"], Value(text));
}

// Each test gets its own database and node. The test reads rows through a connection of its own,
// while all actions go through the gateway, so what is checked is what the node really stored.
class FriendsGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings_for(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kAlice, kBob, kCarol}) add_account(*db_, vyid);
    }
    void TearDown() override {
        // Links are closed while the node still runs, then the node stops, then the test's
        // connection goes. `test_db_` is declared first and so is destroyed last, after all its
        // users.
        links_.clear();
        node_.reset();
        db_.reset();
    }

    // Logs a user in on first use and keeps the token; an empty entry means not logged in yet. The
    // returned reference stays valid when other users are added, as a std::map does not move its
    // elements.
    const std::string& login(int64_t vyid) {
        std::string& bearer = bearers_[vyid];
        if (bearer.empty()) bearer = login_reply(node_->web_port(), vyid)["token"].as_text();
        return bearer;
    }
    // Links are kept in the order of `devices`, so index 0 is the first device named. Only frames
    // sent after the bind can be expected on them.
    void go_online(int64_t vyid, const std::vector<std::string>& devices) {
        for (const std::string& device : devices)
            links_[vyid].push_back(bind_link(node_->web_port(), login(vyid), device));
    }
    std::vector<Link>& links(int64_t vyid) { return links_[vyid]; }

    // A function of a dapp module as `vyid`: the record it returned.
    Value call(const std::string& module, int64_t vyid, const std::string& function, Value fields) {
        // `fields` is a copy, so adding the routing names does not touch the caller's record.
        fields.set("modulename", module);
        fields.set("functionname", function);
        Value reply = post_route(node_->web_port(), fields, login(vyid));
        EXPECT_EQ(reply["cmd"], Value(module)) << json_write(reply);
        // The reply's `op` is the function's name with "result" added: room_create comes back as
        // room_createresult.
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    // For functions outside the dapp modules: no module name is added and the whole reply is
    // returned, not just its `data`.
    Value fun(int64_t vyid, Value request) { return post_route(node_->web_port(), request, login(vyid)); }

    Value row(const std::string& sql, const std::vector<Value>& params) { return db_->first(sql, params).row; }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
    std::map<int64_t, std::vector<Link>> links_;
};

TEST_P(FriendsGateway, AnAgreedApplicationMakesFriendsWhoAreNoLongerStrangers) {
    go_online(kAlice, {"alice-pc"});
    go_online(kBob, {"bob-phone", "bob-pc"});

    // The request claims to come from Carol, yet the result names Alice: the sender is taken from
    // the token, not from the field.
    Value applied = call("friends", kAlice, "sys_user_setfriendapply",
                         Value::of({{"vyid", kCarol}, {"tovyid", kBob}, {"msg", "hello"}}));
    EXPECT_EQ(applied, Value::of({{"result", 1}, {"status", true}, {"vyid", kAlice}, {"tovyid", kBob}}));
    // Both of Bob's devices get the frame, and Alice's link gets a copy. Each one has to be read
    // here, or it would be taken for a later frame.
    for (Link& link : links(kBob)) expect_message(link.next(), 101, kAlice, kBob, "hello");
    expect_message(links(kAlice)[0].next(), 101, kAlice, kBob, "hello");
    Value application = row("SELECT * FROM userfriendapply WHERE vyid = ? AND tovyid = ?", {kAlice, kBob});
    // Status 0 is an application not yet answered; Bob's answer below sends 1.
    EXPECT_EQ(numint(application["status"]), 0);
    EXPECT_EQ(numint(application["answerunread"]), 1);
    EXPECT_EQ(application["desname"], Value(name_of(kBob)));

    // Here `vyid` names the applicant. The false `tovyid` is replaced by Bob, who holds the token,
    // as the result shows.
    Value answered = call("friends", kBob, "sys_user_setfriendanswer",
                          Value::of({{"vyid", kAlice}, {"tovyid", kCarol}, {"status", 1}, {"remarkname", "Al"}}));
    EXPECT_EQ(answered, Value::of({{"result", 1}, {"status", true}, {"vyid", kAlice}, {"tovyid", kBob}}));
    // Bob chose the remark "Al" for Alice. She gave none for him, so her row holds his account
    // name.
    EXPECT_EQ(row("SELECT remarkname FROM userfriend WHERE vyid = ? AND friendvyid = ?", {kAlice, kBob})["remarkname"],
              Value(name_of(kBob)));
    EXPECT_EQ(row("SELECT remarkname FROM userfriend WHERE vyid = ? AND friendvyid = ?", {kBob, kAlice})["remarkname"],
              Value("Al"));
    // Acceptance sends one message in each direction, and all three links receive both in the same
    // order.
    for (int64_t user : {kAlice, kBob})
        for (Link& link : links(user)) {
            expect_message(link.next(), 91, kAlice, kBob, kAgreed);
            expect_message(link.next(), 91, kBob, kAlice, kAgreed);
        }

    Value sent =
        fun(kAlice, Value::of({{"functionname", "msg_send"}, {"tovyid", kBob}, {"msg_type", 0}, {"msg", "hi"}}));
    EXPECT_EQ(sent["code"], Value(0)) << json_write(sent);
    for (Link& link : links(kBob)) {
        Value frame = link.next();
        expect_message(frame, 0, kAlice, kBob, "hi");
        // By what is checked here, 1 is the value carried by a message between friends.
        EXPECT_EQ(frame["strangermsg"], Value(1));
    }
}

TEST_P(FriendsGateway, AManagerLetsAnApplicantIntoTheGroup) {
    go_online(kAlice, {"alice-pc"});
    go_online(kBob, {"bob-pc"});
    go_online(kCarol, {"carol-pc"});
    // Only Bob is listed as a member; Alice belongs to the group as its creator and gets the
    // welcome too.
    Value created =
        call("room", kAlice, "room_create", Value::of({{"roomname", "Crew"}, {"userlist", Value::list({kBob})}}));
    int64_t roomid = numint(created["roomid"]);
    for (int64_t member : {kAlice, kBob}) links(member)[0].next();  // the welcome
    EXPECT_EQ(call("room", kAlice, "room_set_manager",
                   Value::of({{"roomid", roomid}, {"vyid", kBob}, {"edittype", 0}}))["status"],
              Value(true));

    // Applying again while the first application is open is accepted and sends the same frames;
    // the count at the end relies on both rows.
    for (int i = 0; i < 2; ++i) {
        Value applied = call("room", kCarol, "room_setuserapply", Value::of({{"roomid", roomid}, {"msg", "me too"}}));
        EXPECT_EQ(applied["status"], Value(true)) << json_write(applied);
        // Carol's copy is still addressed to Alice. Bob gets no such frame although he is a
        // manager: the next one read on his link is the joining notice.
        expect_message(links(kAlice)[0].next(), 111, kCarol, kAlice, "me too");
        expect_message(links(kCarol)[0].next(), 111, kCarol, kAlice, "me too");
    }

    // An applicant cannot let herself in; the same request succeeds right after when Bob, made
    // manager above, sends it.
    Value refused =
        call("room", kCarol, "room_setroomanswer", Value::of({{"vyid", kCarol}, {"roomid", roomid}, {"status", 1}}));
    EXPECT_EQ(refused, Value::of({{"result", -403}, {"status", false}, {"msg", "permission denied"}}));
    Value answered =
        call("room", kBob, "room_setroomanswer", Value::of({{"vyid", kCarol}, {"roomid", roomid}, {"status", 1}}));
    EXPECT_EQ(answered, Value::of({{"result", 0}, {"status", true}, {"vyid", kCarol}, {"roomid", roomid}}));
    for (int64_t member : {kAlice, kBob}) {
        Value notice = links(member)[0].next();
        SCOPED_TRACE(json_write(notice));
        EXPECT_EQ(notice["op"], Value("roommsg"));
        EXPECT_EQ(notice["type"], Value(92));
        // The notice goes out in Alice's name, although Bob gave the answer.
        EXPECT_EQ(notice["vyid"], Value(kAlice));
        EXPECT_EQ(notice["msg"], Value(name_of(kCarol) + " 加入群聊!"));
    }
    // Carol's next frame is the answer: the notice went out before she joined.
    expect_message(links(kCarol)[0].next(), 112, kAlice, kCarol, "");
    // Alice gets two frames of type 112, first the one addressed to her and then a copy of
    // Carol's, so the order of these reads matters.
    expect_message(links(kAlice)[0].next(), 112, kAlice, kAlice, "");
    expect_message(links(kAlice)[0].next(), 112, kAlice, kCarol, "");
    // Carol enters the group with `usertype` 2.
    EXPECT_EQ(numint(row("SELECT usertype FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid, kCarol})["usertype"]),
              2);
    // Bob answered once, yet both of Carol's applications are now at status 1, so one answer
    // settles all that she had open.
    EXPECT_EQ(numint(row("SELECT COUNT(*) AS n FROM roomapply WHERE roomid = ? AND status = 1", {roomid})["n"]), 2);
}

// Runs each test once for each database label, with the label handed to SetUp through GetParam().
INSTANTIATE_TEST_SUITE_P(Friends, FriendsGateway, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
