// Friend and group applications on a recording host: the chat group of RoomMemberTest
// (owner Olga, manager Mia, member Max; Otto and Nina outside), users online on one link
// each, and calls of the "friends" and "room" modules as a client or as the node itself.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/modules.h"
#include "messaging/room_member_fixture.h"

namespace vy::test {

constexpr int64_t kAdmin = 3099;
constexpr int64_t kOwnerLink = 61;
constexpr int64_t kManagerLink = 62;
constexpr int64_t kMemberLink = 63;
constexpr int64_t kOutsiderLink = 64;
constexpr int64_t kOtherMemberLink = 65;

class ApplicationTest : public RoomMemberTest {
protected:
    void SetUp() override {
        RoomMemberTest::SetUp();
        Value auth = default_settings()["auth"];
        auth.set("admins", Value::list({kAdmin}));
        set_setting("auth", auth);
        bind(kOwner, {{"pc", kOwnerLink}});
        bind(kManager, {{"pc", kManagerLink}});
        bind(kMember, {{"pc", kMemberLink}});
        bind(kOutsider, {{"pc", kOutsiderLink}});
        bind(kOtherMember, {{"pc", kOtherMemberLink}});
        host().forget_sent();
    }

    Value as_client(const std::string& module, int64_t vyid, const std::string& function, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        return run(Road::Gateway, module, function, std::move(data), &tokenuser);
    }
    Value as_node(const std::string& module, const std::string& function, Value data) {
        return run(Road::Internal, module, function, std::move(data), nullptr);
    }
    Value friends(int64_t vyid, const std::string& function, Value data) {
        return as_client("friends", vyid, function, std::move(data));
    }

    // The direct-message frames the link got, as {type, from, msg}, in order.
    std::vector<Value> messages_on(int64_t link) {
        std::vector<Value> found;
        for (const Value& frame : frames_on(link))
            if (frame["op"] == Value("msg"))
                found.push_back(Value::of({{"type", frame["type"]}, {"from", frame["vyid"]}, {"msg", frame["msg"]}}));
        return found;
    }
    static Value message(int64_t type, int64_t from, const std::string& text) {
        return Value::of({{"type", type}, {"from", from}, {"msg", text}});
    }

    // Every row a refused call must leave as it was.
    std::string everything() {
        std::string text;
        for (const char* sql : {"SELECT * FROM userfriendapply ORDER BY id", "SELECT * FROM userfriend ORDER BY id",
                                "SELECT * FROM roomapply ORDER BY id", "SELECT * FROM room ORDER BY roomid",
                                "SELECT * FROM roomuser ORDER BY roomid, vyid",
                                "SELECT msgid, sendtype FROM message ORDER BY msgid, sendtype",
                                "SELECT msgid FROM roommessage ORDER BY msgid"})
            for (const Value& row : rows(sql)) text += json_write(row);
        return text;
    }

    // An organisation created by `creator`, with `members` in the given `orguser` roles.
    void add_organisation(int64_t orgid, int64_t creator, const std::vector<std::pair<int64_t, int64_t>>& members) {
        ASSERT_TRUE(
            db().exec("INSERT INTO orgreg (orgid, orgname, createvyid) VALUES (?, 'Acme', ?)", {orgid, creator}).ok);
        for (const auto& [vyid, usertype] : members)
            ASSERT_TRUE(
                db().exec("INSERT INTO orguser (orgid, vyid, usertype) VALUES (?, ?, ?)", {orgid, vyid, usertype}).ok);
    }

private:
    Value run(Road road, const std::string& module, const std::string& function, Value data, const Value* tokenuser) {
        const FunctionTable& functions = modules_.at(module);
        auto found = functions.find(function);
        if (found == functions.end()) throw std::runtime_error("no function " + module + "." + function);
        Call call{node(), road, module, function, std::move(data), tokenuser, nullptr, nullptr};
        return found->second(call);
    }

    ModuleTable modules_ = shipped_modules();
};

}  // namespace vy::test
