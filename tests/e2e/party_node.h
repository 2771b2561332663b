// A running node for the party-building and community-report tests, on each test database:
// accounts written straight into its database, requests through the gateway under tokens
// signed with the node's key, points recharged by the administrator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {

constexpr int64_t kPartyAdmin = 5003801;
constexpr const char* kPartyKey = "party-e2e-key";

inline std::string party_settings(const TestDatabase& db, const std::string& top_level = "") {
    return top_level + "[auth]\ntype = \"jwt\"\nkey = \"" + kPartyKey +
           "\"\nurl = \"localhost\"\nexempt = [\"fun_loginfortype\"]\nadmins = [" + std::to_string(kPartyAdmin) +
           "]\n\n" + toml_database_section(db);
}

class PartyNode : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        start_node("");
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }
    // (Re)starts the node on the test database with these top-level settings.
    void start_node(const std::string& top_level) {
        node_.reset();
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, party_settings(test_db_, top_level));
        if (!db_) db_ = std::make_unique<Database>(test_db_.options);
    }
    Database& db() { return *db_; }

    static std::string bearer(int64_t vyid) { return bearer_for(kPartyKey, vyid); }
    // The whole gateway reply of a dapp module's function called as `vyid`.
    Value module_reply(const std::string& module, int64_t vyid, const std::string& function, Value fields) {
        fields.set("modulename", module);
        fields.set("functionname", function);
        return post_route(node_->web_port(), fields, bearer(vyid));
    }
    // The function's own record: the data of its `routereply`.
    Value module_call(const std::string& module, int64_t vyid, const std::string& function, Value fields) {
        Value reply = module_reply(module, vyid, function, std::move(fields));
        EXPECT_EQ(reply["cmd"], Value(module)) << json_write(reply);
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    // True when the call answered the error reply.
    bool module_error(const std::string& module, int64_t vyid, const std::string& function, Value fields) {
        Value reply = module_reply(module, vyid, function, std::move(fields));
        return reply["cmd"] == Value("error") && reply["result"] == Value(false);
    }
    // Gives the user `points` points (the administrator's recharge of points / 100 money units).
    void give_points(int64_t vyid, int64_t points) {
        Value fields = Value::of({{"functionname", "integral_recharge"}, {"vyid", vyid}, {"value", points / 100.0}});
        Value reply = post_route(node_->web_port(), fields, bearer(kPartyAdmin));
        ASSERT_EQ(reply["status"], Value(true)) << json_write(reply);
    }
    // The user's points balance as the ledger shows it ("100.000000").
    std::string balance(int64_t vyid) {
        Value fields = Value::of({{"functionname", "integral_getintegralforvyid"}, {"vyid", vyid}});
        return post_route(node_->web_port(), fields, bearer(kPartyAdmin))["balance"].as_text();
    }
    // Every row of the tables, for checking that a refusal wrote nothing.
    std::string snapshot(std::initializer_list<const char*> tables) {
        std::string text;
        for (const char* table : tables)
            for (const Value& row : db_->rowsa(std::string("SELECT * FROM ") + table + " ORDER BY id"))
                text += json_write(row);
        return text;
    }
    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        return numint(db_->first(sql, params).row["n"]);
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

}  // namespace vy::test
