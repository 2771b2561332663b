// A node on the fake host: settings that tests change in place, a test module "echo" that
// answers with what its operation received, and a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/app/events.h"
#include "core/app/fake_host.h"
#include "core/app/gateway.h"
#include "core/lib/db.h"
#include "core/lib/json.h"
#include "core/lib/settings.h"
#include "core/lib/tabletext.h"
#include "core/lib/token.h"

namespace vy::test {

// Builds a whole node in memory so that event tests can send it messages and read what it sends
// back. `restart` creates the host, settings, database, node, app and events in that order, since
// each later object is built from earlier ones. The `echo` operation returns its own input with
// the token user and the road, named by `road_name`, so a test sees in the answer what reached the
// operation. Time stands still at `kNow`, and `token` signs relative to it, which makes expiry
// exact.
inline Value road_name(Road road) {
    switch (road) {
        case Road::Gateway: return "gateway";
        case Road::Relay: return "relay";
        case Road::NodeProtocol: return "node";
        case Road::Internal: return "internal";
    }
    return {};
}

// A null token user is shown as the text "none", so a test can tell a call without a user from one
// with an empty record.
inline Value echo(Call& call) {
    return Value::of({{"data", call.data},
                      {"tokenuser", call.tokenuser ? *call.tokenuser : Value("none")},
                      {"road", road_name(call.road)}});
}

inline Value fail(Call&) { throw std::runtime_error("echo failed on purpose"); }

class NodeOnFakeHost : public testing::Test {
protected:
    static constexpr int64_t kNow = 1800000000;
    static constexpr const char* kKey = "events-test-key";
    static constexpr const char* kFront = "10.0.0.1";

    // `restart` is virtual, so a derived fixture's extra setup also runs here.
    void SetUp() override { restart(); }

    // A node as new: settings, cache and every record of the host.
    virtual void restart() {
        host_ = std::make_unique<FakeHost>();
        settings_.tree = default_settings();
        settings_.workdir = testing::TempDir();
        // `echo_open` joins module and function name: it lets the `open` entry below run without a
        // token.
        set_setting("auth", Value::of({{"type", "jwt"}, {"key", kKey}, {"exempt", Value::list({"echo_open"})}}));
        set_setting("transit", Value::of({{"enable", false}, {"port", 10503}, {"fronts", Value::list({kFront})}}));
        DatabaseOptions options;
        options.dialect = Dialect::Sqlite;
        options.path = testing::TempDir() + "/events-unused.sqlite3";
        db_ = std::make_unique<Database>(options);
        modules_.clear();
        // Three names share one handler, because the name alone decides how the node treats the
        // request; `fail` throws instead.
        modules_["echo"] = {{"echo", echo}, {"open", echo}, {"loginfortype", echo}, {"fail", fail}};
        node_ = std::make_unique<Node>(Node{settings_, *host_, *db_});
        app_ = std::make_unique<App>(App{*node_, modules_});
        // The clock is handed in, so token age and probe age are measured from `kNow` and not from
        // the real time.
        events_ = std::make_unique<NodeEvents>(*app_, [] { return kNow; });
    }

    FakeHost& host() { return *host_; }

    void set_setting(const std::string& section, Value value) { settings_.tree.set(section, std::move(value)); }

    // Replaces the whole `transit` section, so the list of fronts set by `restart` is gone
    // afterwards.
    void make_front_node() {
        set_setting("transit", Value::of({{"enable", true}, {"host", "central.test"}, {"port", 10600}}));
    }

    // By default the token is one minute old and valid. Tests pass another key for a bad
    // signature, or an early `signed_at` for an expired token.
    static std::string token(const std::string& key = kKey, int64_t signed_at = kNow - 60) {
        Value user = Value::of({{"vyid", 1001}, {"svyname", "tester"}, {"user", "VYID1001"}});
        return token_sign(user, key, signed_at).payload.as_text();
    }

    static Value read_tabletext(const std::string& text) {
        Parsed p = tabletext_read(text);
        EXPECT_TRUE(p.ok()) << p.error << " in " << text;
        return p.value;
    }

    static Value read_json(const std::string& text) {
        Parsed p = json_read(text);
        EXPECT_TRUE(p.ok()) << p.error << " in " << text;
        return p.value;
    }

    Settings settings_;
    std::unique_ptr<FakeHost> host_;
    std::unique_ptr<Database> db_;
    ModuleTable modules_;
    std::unique_ptr<Node> node_;
    std::unique_ptr<App> app_;
    std::unique_ptr<NodeEvents> events_;
};

}  // namespace vy::test
