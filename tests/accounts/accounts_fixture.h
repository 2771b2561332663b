// A node on a fresh test database with the core and account tables, in a working folder of
// its own, and calls of account operations on the roads the rules depend on.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "accounts/schema.h"
#include "core/lib/call.h"
#include "core/lib/helpers.h"
#include "core/lib/random.h"
#include "core/lib/schema.h"
#include "core/lib/settings.h"
#include "core/modules/core_schema.h"
#include "host/host.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy {

// Handlers are called directly with a hand-built Call, so tests see what the operation itself
// returns or throws.
class AccountsTest : public DatabaseTest {
protected:
    static constexpr int64_t kAdmin = 9001;

    // The base class comes first because db() is used right after it. A failed ASSERT leaves this
    // method before node_ is built, and GoogleTest then skips the test body but still runs
    // TearDown.
    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), core_tables());
        ensure_tables(db(), accounts_tables());
        seed_core_tables(db());
        // The random suffix keeps test processes that share one temporary folder out of each
        // other's files.
        workdir_ = std::filesystem::path(testing::TempDir()) / ("accounts-" + random_hex(12));
        std::filesystem::create_directories(workdir_);
        SettingsLoad load = load_settings(std::nullopt, workdir_.string());
        ASSERT_TRUE(load.ok()) << load.error;
        settings_ = *load.settings;
        // This entry is what makes kAdmin an administrator; a test that replaces auth.admins
        // changes what as_admin means.
        set_setting("auth", "admins", Value::list({kAdmin}));
        node_ = std::make_unique<Node>(Node{settings_, host_, db()});
    }
    void TearDown() override {
        // The error_code overload reports failure through its argument, so a file that cannot be
        // deleted does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(workdir_, ignored);
    }

    // Changes a copy of the section and puts it back whole, so the section's other keys stay.
    void set_setting(const std::string& section, const std::string& key, Value value) {
        Value entry = settings_.tree[section];
        entry.set(key, std::move(value));
        settings_.tree.set(section, entry);
    }
    const std::filesystem::path& workdir() const { return workdir_; }
    Node& node() { return *node_; }

    Value as_user(int64_t vyid, Operation op, Value data) {
        // The Call holds a pointer to this local, which lives until run has returned.
        Value tokenuser = Value::of({{"vyid", vyid}});
        return run(op, Road::Gateway, std::move(data), &tokenuser);
    }
    Value as_admin(Operation op, Value data) { return as_user(kAdmin, op, std::move(data)); }
    // An exempt gateway call: no token user.
    Value without_token(Operation op, Value data) { return run(op, Road::Gateway, std::move(data), nullptr); }
    // Differs from without_token in the road alone, so a pair of calls shows what the road
    // decides.
    Value internal(Operation op, Value data) { return run(op, Road::Internal, std::move(data), nullptr); }
    Value run(Operation op, Road road, Value data, const Value* tokenuser) {
        Call call{*node_, road, "admin", "", std::move(data), tokenuser, nullptr, nullptr};
        return op(call);
    }

    // The table name is pasted into the SQL, so pass literal names.
    int64_t count_rows(const std::string& table) {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + table).row["n"]);
    }
    // Every account table empty: nothing was written.
    void expect_no_account_rows(const std::string& what) {
        for (const char* table : {"userreg", "userregsub", "userauth"}) EXPECT_EQ(count_rows(table), 0) << what << ": " << table;
    }
    int64_t counter_value() {
        return numint(db().first("SELECT paramvalue FROM sys_parameter WHERE paramname = 'maxvyid'").row["paramvalue"]);
    }

private:
    std::filesystem::path workdir_;
    Settings settings_;
    Host host_;
    // Declared last and so destroyed first, before the settings and host it was built from.
    std::unique_ptr<Node> node_;
};

}  // namespace vy
