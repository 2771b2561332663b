// A node on a fresh test database with the core and dapp tables, and calls of dispatch-table
// operations on the roads the rules depend on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/app/dispatch.h"
#include "core/lib/helpers.h"
#include "core/lib/schema.h"
#include "core/lib/settings.h"
#include "core/modules/core_schema.h"
#include "dapp/schema.h"
#include "host/host.h"
#include "support/test_databases.h"

namespace vy {

class ModuleTest : public DatabaseTest {
protected:
    static constexpr int64_t kAdmin = 9001;

    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), core_tables());
        ensure_tables(db(), dapp_tables());
        seed_core_tables(db());
        SettingsLoad load = load_settings(std::nullopt, testing::TempDir());
        ASSERT_TRUE(load.ok()) << load.error;
        settings_ = *load.settings;
        Value auth = settings_.tree["auth"];
        auth.set("admins", Value::list({kAdmin}));
        settings_.tree.set("auth", auth);
        node_ = std::make_unique<Node>(Node{settings_, host_, db()});
    }

    // Through the dispatch table, as the gateway runs it for the token holder `vyid`.
    Value as_user(int64_t vyid, const std::string& op, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        return run(Road::Gateway, op, std::move(data), &tokenuser);
    }
    Value as_admin(const std::string& op, Value data) { return as_user(kAdmin, op, std::move(data)); }
    // An exempt gateway call: no token user.
    Value without_token(const std::string& op, Value data) { return run(Road::Gateway, op, std::move(data), nullptr); }
    Value internal(const std::string& op, Value data) { return run(Road::Internal, op, std::move(data), nullptr); }

    int64_t count_rows(const std::string& table) {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + table).row["n"]);
    }

private:
    Value run(Road road, const std::string& op, Value data, const Value* tokenuser) {
        Call call{*node_, road, "fun", op, std::move(data), tokenuser, nullptr, nullptr};
        return funindex(call);
    }

    Settings settings_;
    Host host_;
    std::unique_ptr<Node> node_;
};

}  // namespace vy
