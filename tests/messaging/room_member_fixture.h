// Chat groups with an owner, a manager and a member on a recording host, and calls of the
// "room" module's functions as a client (gateway road, token user) or as the node's own
// handlers (internal road).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/app/modules.h"
#include "messaging/direct_fixture.h"
#include "messaging/room_roles.h"

namespace vy::test {

// Calls handlers straight from the module table, so a test chooses the road and the token user
// without a real connection. Set-up stores the users and one group by direct inserts, which means
// that no "room" function has run when a test begins. A test calls through client or from_node,
// then reads room, roomuser and roommessage back to compare the stored state with the reply.
constexpr int64_t kOwner = 3001;
constexpr int64_t kManager = 3002;
constexpr int64_t kMember = 3003;
constexpr int64_t kOutsider = 3004;
constexpr int64_t kOtherMember = 3005;
constexpr int64_t kRoom = 7001;

class RoomMemberTest : public MessagingNodeTest {
protected:
    void SetUp() override {
        MessagingNodeTest::SetUp();
        add_user(kOwner, "Olga");
        add_user(kManager, "Mia");
        add_user(kMember, "Max");
        add_user(kOutsider, "Otto");
        add_user(kOtherMember, "Nina");
        make_group(kRoom);
    }

    // A group owned by kOwner, with kManager as manager and kMember as member.
    void make_group(int64_t roomid) {
        // iversion starts at 1 and the flag columns are not named, so a mute flag reads as unset
        // until something writes it. A failed ASSERT here leaves only make_group; the calling test
        // runs on with the failure recorded.
        ASSERT_TRUE(db().exec("INSERT INTO room (roomid, roomname, createvyid, createdate, editdate, iversion) "
                              "VALUES (?, 'team', ?, ?, ?, 1)",
                              {roomid, kOwner, seconds_ago(60), seconds_ago(60)})
                        .ok);
        join(roomid, kOwner, room_role::kOwner);
        join(roomid, kManager, room_role::kManager);
        join(roomid, kMember, room_role::kMember);
    }
    // edittype starts at 0, so a later 1 shows that a handler has rewritten the row.
    void join(int64_t roomid, int64_t vyid, int64_t usertype) {
        ASSERT_TRUE(db().exec("INSERT INTO roomuser (roomid, vyid, usertype, edittype, createdate, editdate) "
                              "VALUES (?, ?, ?, 0, ?, ?)",
                              {roomid, vyid, usertype, seconds_ago(60), seconds_ago(60)})
                        .ok);
    }

    // The id goes into the token alone; a vyid inside data is ordinary request content. The token
    // is a local passed by pointer, valid just for the length of the call.
    Value client(int64_t vyid, const std::string& function, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        return run(Road::Gateway, function, std::move(data), &tokenuser);
    }
    Value from_node(const std::string& function, Value data) {
        return run(Road::Internal, function, std::move(data), nullptr);
    }

    // Member → usertype of the group's memberships.
    std::map<int64_t, int64_t> roles(int64_t roomid = kRoom) {
        // Keyed by member, so two rows for one member would fold into one entry. A check for
        // duplicates has to count rows instead.
        std::map<int64_t, int64_t> found;
        for (const Value& row : rows("SELECT vyid, usertype FROM roomuser WHERE roomid = ?", {roomid}))
            found[numint(row["vyid"])] = numint(row["usertype"]);
        return found;
    }
    Value membership(int64_t vyid, int64_t roomid = kRoom) {
        return db().first("SELECT * FROM roomuser WHERE roomid = ? AND vyid = ?", {roomid, vyid}).row;
    }
    Value group_row(int64_t roomid = kRoom) {
        return db().first("SELECT * FROM room WHERE roomid = ?", {roomid}).row;
    }
    // The group's stored messages, oldest first: {sendvyid, message, type, op} as numbers and texts.
    std::vector<Value> notices(int64_t roomid = kRoom) {
        std::vector<Value> found;
        for (const Value& row :
             rows("SELECT sendvyid, message, type, op FROM roommessage WHERE roomid = ? ORDER BY id", {roomid}))
            found.push_back(Value::of({{"sendvyid", numint(row["sendvyid"])},
                                       {"message", row["message"]},
                                       {"type", numint(row["type"])},
                                       {"op", row["op"]}}));
        return found;
    }
    static Value notice(int64_t sender, const std::string& text) {
        return Value::of({{"sendvyid", sender}, {"message", text}, {"type", 92}, {"op", "roommsg"}});
    }
    // Everything a refused call must leave as it was.
    std::string snapshot() {
        // Rows are read in a fixed order so that equal tables give equal text. Messages add only
        // their msgid: a new or deleted message shows, an edited text does not.
        std::string text;
        for (const char* sql : {"SELECT * FROM room ORDER BY roomid", "SELECT * FROM roomuser ORDER BY roomid, vyid",
                                "SELECT msgid FROM roommessage ORDER BY msgid"})
            for (const Value& row : rows(sql)) text += json_write(row);
        return text;
    }

    static Value denied() { return permission_denied(); }

private:
    // A misspelt function name throws and fails the test with that name. The concurrent tests
    // enter here from several threads, which relies on the lookup only reading modules_.
    Value run(Road road, const std::string& function, Value data, const Value* tokenuser) {
        const FunctionTable& room = modules_.at("room");
        auto found = room.find(function);
        if (found == room.end()) throw std::runtime_error("no room function " + function);
        Call call{node(), road, "room", function, std::move(data), tokenuser, nullptr, nullptr};
        return found->second(call);
    }

    ModuleTable modules_ = shipped_modules();
};

}  // namespace vy::test
