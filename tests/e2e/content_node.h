// A running node on a fresh test database for the content dapps' end-to-end tests: rows
// written straight into the node's database, module functions called through the gateway with
// a signed token, an administrator named in the settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/json.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"

namespace vy::test {

class ContentNode : public testing::TestWithParam<std::string> {
protected:
    static constexpr const char* kKey = "content-e2e-key";
    static constexpr int64_t kAdmin = 6100001;

    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, std::string("[auth]\ntype = \"jwt\"\nkey = \"") + kKey +
                                                                 "\"\nurl = \"localhost\"\nadmins = [" +
                                                                 std::to_string(kAdmin) + "]\n\n" + more_settings() +
                                                                 toml_database_section(test_db_));
        db_ = std::make_unique<Database>(test_db_.options);
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    // Settings a suite adds, whole TOML tables.
    virtual std::string more_settings() const { return ""; }

    bool mysql() const { return test_db_.options.dialect == Dialect::MySql; }
    Database& db() { return *db_; }

    void run(const std::string& sql, const std::vector<Value>& params = {}) {
        DbResult result = db_->exec(sql, params);
        ASSERT_TRUE(result.ok) << result.error << " in " << sql;
    }
    std::vector<Value> rows(const std::string& sql, const std::vector<Value>& params = {}) {
        return db_->rowsa(sql, params);
    }
    int64_t count(const std::string& table) {
        return numint(db_->rowsa("SELECT COUNT(*) AS n FROM " + table).at(0)["n"]);
    }
    // The `n` of a count query.
    int64_t number_of(const std::string& sql, const std::vector<Value>& params = {}) {
        return numint(db_->rowsa(sql, params).at(0)["n"]);
    }

    // The whole route reply of a module function called by the token holder `vyid`.
    Value route(const std::string& module, const std::string& function, int64_t vyid, Value fields) {
        fields.set("modulename", module).set("functionname", function);
        return post_route(node_->web_port(), fields, bearer_for(kKey, vyid));
    }
    // Its result: the `data` of the route reply.
    Value call(const std::string& module, const std::string& function, int64_t vyid, Value fields) {
        Value reply = route(module, function, vyid, std::move(fields));
        EXPECT_EQ(reply["cmd"], Value(module)) << json_write(reply);
        EXPECT_EQ(reply["op"], Value(function + "result")) << json_write(reply);
        return reply["data"];
    }
    // A request the node answers with the error reply.
    void expect_error_reply(const std::string& module, const std::string& function, int64_t vyid, Value fields) {
        Value reply = route(module, function, vyid, std::move(fields));
        EXPECT_EQ(reply["cmd"], Value("error")) << json_write(reply);
        EXPECT_EQ(reply["code"], Value(500));
    }

    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

}  // namespace vy::test
