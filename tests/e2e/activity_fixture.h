// A running node for the activity tests, on each test database: accounts written straight
// into the node's database, logins and calls of the "activity" module through the gateway.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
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

namespace vy::test {

constexpr int64_t kOrganiser = 5003401;  // creates the activities
constexpr int64_t kGuest = 5003402;      // signs up
constexpr int64_t kWalker = 5003403;     // comes to the desk
constexpr int64_t kStranger = 5003404;   // neither organises nor signs up
constexpr int64_t kActivityAdmin = 5003409;

inline std::string activity_settings(const TestDatabase& db) {
    return "[auth]\ntype = \"jwt\"\nkey = \"activity-e2e-key\"\nurl = \"localhost\"\n"
           "exempt = [\"fun_loginfortype\"]\nadmins = [" +
           std::to_string(kActivityAdmin) + "]\n\n" + toml_database_section(db);
}

// The elements of a JSON array, read back as a record keyed 1..n.
inline std::vector<Value> elements(const Value& list) {
    std::vector<Value> out;
    for (size_t i = 1; i <= list.seq_len(); ++i) out.push_back(list[int64_t(i)]);
    return out;
}

// A refusal this node adds: result -403 with the refusal text.
inline bool refused(const Value& reply) {
    return numint(reply["result"]) == -403 && reply["msg"] == Value("permission denied");
}

class ActivityGateway : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, activity_settings(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
        for (int64_t vyid : {kOrganiser, kGuest, kWalker, kStranger, kActivityAdmin}) add_account(*db_, vyid);
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    uint16_t port() const { return node_->web_port(); }
    const std::string& login(int64_t vyid) {
        std::string& bearer = bearers_[vyid];
        if (bearer.empty()) bearer = login_reply(port(), vyid)["token"].as_text();
        return bearer;
    }
    // The whole gateway reply of a function of the "activity" module called as `vyid`.
    Value activity_reply(int64_t vyid, const std::string& function, Value fields) {
        fields.set("modulename", "activity");
        fields.set("functionname", function);
        return post_route(port(), fields, login(vyid));
    }
    // The record the function returned.
    Value activity(int64_t vyid, const std::string& function, Value fields) {
        Value reply = activity_reply(vyid, function, std::move(fields));
        EXPECT_EQ(reply["cmd"], Value("activity")) << json_write(reply);
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    // The gateway answered the error reply, and the node still answers.
    void expect_error_reply(int64_t vyid, const std::string& function, Value fields) {
        Value reply = activity_reply(vyid, function, std::move(fields));
        EXPECT_EQ(reply["cmd"], Value("error")) << json_write(reply);
        EXPECT_EQ(numint(reply["code"]), 500) << json_write(reply);
        EXPECT_EQ(activity(vyid, "activities_type_getlist", Value::record())["slist"].seq_len(), 6u);
    }

    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        return numint(db_->first(sql, params).row["n"]);
    }
    // Every row of the tables the activity operations write, to compare before and after.
    std::string snapshot() {
        std::string text;
        for (const char* sql : {"SELECT * FROM activities ORDER BY id", "SELECT * FROM activities_join ORDER BY id",
                                "SELECT * FROM activities_collect ORDER BY id",
                                "SELECT * FROM plugin_constraint ORDER BY dappuuid, type, items",
                                "SELECT * FROM plugin_extension ORDER BY dappuuid",
                                "SELECT * FROM roomuser ORDER BY roomid, vyid",
                                "SELECT COUNT(*) AS n FROM roommessage"})
            for (const Value& row : db_->rowsa(sql)) text += json_write(row);
        return text;
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
    std::map<int64_t, std::string> bearers_;
};

}  // namespace vy::test
