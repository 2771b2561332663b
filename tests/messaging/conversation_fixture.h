// Stored conversations for the readers' tests: messages written as the send road stores them
// (both copies of a chat between two users, the sender's copy alone otherwise), conversation
// rows with chosen unread counts, friends, groups and their messages.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/direct_fixture.h"

namespace vy::test {

class ConversationTest : public MessagingNodeTest {
protected:
    // The operation's reply as a client gets it, without the routing fields the table adds.
    Value as_client(int64_t vyid, const std::string& op, Value data) {
        Value reply = as_user(vyid, op, std::move(data));
        reply.remove("cmd");
        reply.remove("op");
        return reply;
    }

    struct Chat {
        std::string msgid;
        int64_t from = 0;
        int64_t to = 0;
        int64_t age = 0;  // seconds before now
        int64_t type = 0;
        Value body = "hello";
        std::string parent = "";
        int64_t ischain = 0;
        int64_t status = 0;
    };
    void add_chat(const Chat& c) {
        bool both = c.type < 100 && c.from != c.to;
        for (int64_t copy : both ? std::vector<int64_t>{0, 1} : std::vector<int64_t>{0})
            ASSERT_TRUE(db().exec("INSERT INTO message (msgid, sendvyid, tovyid, message, type, status, from_user, op, "
                                  "parent, sendtype, ischain, created) VALUES (?, ?, ?, ?, ?, ?, 'nil', 'msg', ?, ?, ?, ?)",
                                  {c.msgid, c.from, c.to, c.body, c.type, c.status, c.parent, copy, c.ischain,
                                   seconds_ago(c.age)})
                            .ok);
    }
    // The owner's conversation row with the partner at `unread`.
    void set_unread(int64_t owner, int64_t partner, int64_t unread) {
        std::string key = std::to_string(owner) + ">" + std::to_string(partner);
        db().exec("DELETE FROM message_list WHERE msglistid = ?", {key});
        ASSERT_TRUE(db().exec("INSERT INTO message_list (msglistid, sendvyid, tovyid, message, lastmsgid, type, "
                              "unreaded, from_user, favorite_type, updated) VALUES (?, ?, ?, '', '', 0, ?, 'nil', '', ?)",
                              {key, owner, partner, unread, seconds_ago(0)})
                        .ok);
    }
    int64_t unread(int64_t owner, int64_t partner) {
        return count("SELECT unreaded AS n FROM message_list WHERE msglistid = ?",
                     {std::to_string(owner) + ">" + std::to_string(partner)});
    }
    void add_friend(int64_t owner, int64_t other) {
        ASSERT_TRUE(db().exec("INSERT INTO userfriend (vyid, friendvyid, istatus) VALUES (?, ?, 0)", {owner, other}).ok);
    }
    void add_room(int64_t roomid, const std::string& name, int64_t creator) {
        ASSERT_TRUE(db().exec("INSERT INTO room (roomid, roomname, roomtype, createvyid, gagorder) VALUES (?, ?, 1, ?, 0)",
                              {roomid, name, creator})
                        .ok);
    }
    void add_member(int64_t roomid, int64_t vyid, int64_t unread = 0, int64_t disturbing = 0) {
        ASSERT_TRUE(db().exec("INSERT INTO roomuser (roomid, vyid, shield, disturbing, unreaded) VALUES (?, ?, 0, ?, ?)",
                              {roomid, vyid, disturbing, unread})
                        .ok);
    }
    void add_room_message(const std::string& msgid, int64_t roomid, int64_t from, int64_t age, int64_t type = 0,
                          Value body = "room hello") {
        ASSERT_TRUE(db().exec("INSERT INTO roommessage (msgid, sendvyid, roomid, message, type, status, from_user, op, "
                              "parent, sendtype, ischain, created) VALUES (?, ?, ?, ?, ?, 0, 'nil', 'roommsg', '', 0, 0, ?)",
                              {msgid, from, roomid, body, type, seconds_ago(age)})
                        .ok);
    }

    // The `msgid` of each entry of a reply list, in order.
    static std::vector<std::string> msgids(const Value& list) {
        std::vector<std::string> ids;
        for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i) ids.push_back(list[i]["msgid"].as_text());
        return ids;
    }
};

}  // namespace vy::test
