// A node for the schema tools: a fresh database of each kind, a fake host, and a working
// folder `app` with the database folder `database` beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/app/dispatch.h"
#include "core/app/fake_host.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/settings.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"

namespace vy::test {

// A file of tests/sync/fixtures.
inline std::string sync_fixture(const std::string& name) {
    std::ifstream in(std::string(VYNODE_SOURCE_DIR) + "/tests/sync/fixtures/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class SchemaToolsTest : public DatabaseTest {
protected:
    static constexpr int64_t kAdmin = 9001;

    void SetUp() override {
        DatabaseTest::SetUp();
        root_ = make_temp_dir();
        std::filesystem::create_directories(root_ + "/app");
        std::filesystem::create_directories(database_folder());
        settings_.tree = default_settings();
        settings_.workdir = root_ + "/app";
        Value auth = settings_.tree["auth"];
        auth.set("admins", Value::list({kAdmin}));
        settings_.tree.set("auth", auth);
        settings_.tree.set("database", test_db_.settings_section);
        node_ = std::make_unique<Node>(Node{settings_, host_, db()});
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string database_folder() const { return root_ + "/database"; }
    std::string database_file(const std::string& name) const { return database_folder() + "/" + name; }
    void put_file(const std::string& name, const std::string& text) const {
        std::ofstream(database_file(name), std::ios::binary) << text;
    }
    // The file's JSON; absent when it is missing.
    Value read_json(const std::string& name) const {
        std::ifstream in(database_file(name), std::ios::binary);
        if (!in) return {};
        std::ostringstream text;
        text << in.rdbuf();
        Parsed parsed = json_read(text.str());
        EXPECT_TRUE(parsed.ok()) << parsed.error;
        return parsed.value;
    }

    // Through the dispatch table, as the gateway runs it for the token holder `vyid`.
    Value as_user(int64_t vyid, const std::string& op, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        Call call{*node_, Road::Gateway, "fun", op, std::move(data), &tokenuser, nullptr, nullptr};
        return funindex(call);
    }
    Value as_admin(const std::string& op, Value data) { return as_user(kAdmin, op, std::move(data)); }

    Node& node() { return *node_; }
    FakeHost& host() { return host_; }
    Settings& settings() { return settings_; }

private:
    std::string root_;
    Settings settings_;
    FakeHost host_;
    std::unique_ptr<Node> node_;
};

}  // namespace vy::test
