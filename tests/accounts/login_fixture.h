// A node on a recording host and a fresh test database with the core, account and dapp
// tables, accounts made directly in the database, and logins on the roads they can take.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "accounts/login.h"
#include "accounts/schema.h"
#include "accounts/user_numbers.h"
#include "core/app/dispatch.h"
#include "core/app/fake_host.h"
#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/password.h"
#include "core/lib/schema.h"
#include "core/lib/settings.h"
#include "core/modules/core_schema.h"
#include "dapp/schema.h"
#include "messaging/schema.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy {

class LoginFixture : public DatabaseTest {
protected:
    static constexpr const char* kKey = "login-test-key";
    static constexpr const char* kPassword = "s3cret-Password";
    static constexpr const char* kReconnectWord = "reconnect-word";

    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), core_tables());
        ensure_tables(db(), accounts_tables());
        ensure_tables(db(), dapp_tables());
        ensure_tables(db(), messaging_tables());
        seed_core_tables(db());
        SettingsLoad load = load_settings(std::nullopt, testing::TempDir());
        ASSERT_TRUE(load.ok()) << load.error;
        settings_ = *load.settings;
        set_setting("auth", "key", kKey);
        set_setting("auth", "reconnectword", kReconnectWord);
        node_ = std::make_unique<Node>(Node{settings_, host_, db()});
    }

    void set_setting(const std::string& section, const std::string& key, Value value) {
        Value entry = settings_.tree[section];
        entry.set(key, std::move(value));
        settings_.tree.set(section, entry);
    }
    Node& node() { return *node_; }
    const Settings& settings() const { return settings_; }
    test::FakeHost& host() { return host_; }

    // One hash for every account: hashing is slow on purpose.
    static const std::string& password_hash_once() {
        static const std::string hash = password_hash(kPassword);
        return hash;
    }

    // An account with its phone as credential, and its mail and identity card when given.
    void add_account(int64_t vyid, const std::string& phone, const std::string& mail = "",
                     const Value& avatar = Value()) {
        ASSERT_TRUE(db().exec("INSERT INTO userreg (vyid, svypassword, sphone, svyname, job, avatar, istatus, "
                              "firstlogin, createdate) VALUES (?, ?, ?, ?, ?, ?, 0, 0, ?)",
                              {vyid, password_hash_once(), phone, "user " + std::to_string(vyid), "tester", avatar,
                               local_time_text(std::time(nullptr))})
                        .ok);
        add_credential(vyid, kCertPhone, phone);
        if (!mail.empty()) add_credential(vyid, kCertMail, mail);
    }
    void add_credential(int64_t vyid, int64_t certtype, const std::string& item) {
        ASSERT_TRUE(
            db().exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, ?, ?, 0, ?)",
                      {vyid, certtype, item, local_time_text(std::time(nullptr))})
                .ok);
    }
    // A WeChat login stored `age_seconds` ago.
    void add_wechat_login(const std::string& openid, const std::string& loginid, const std::string& headimgurl,
                          int64_t age_seconds = 0) {
        ASSERT_TRUE(db().exec("INSERT INTO wxlogintmp (openid, nickname, headimgurl, expires_in, vywxloginid, "
                              "createdate, istatus) VALUES (?, ?, ?, 7200, ?, ?, 0)",
                              {openid, "nick " + openid, headimgurl, loginid,
                               local_time_text(std::time(nullptr) - age_seconds)})
                        .ok);
    }
    void add_login_code(const std::string& code, const Value& websocketname) {
        ASSERT_TRUE(db().exec("INSERT INTO logincode (websocketname, logincode, createdate) VALUES (?, ?, ?)",
                              {websocketname, code, local_time_text(std::time(nullptr))})
                        .ok);
    }

    // A login through the dispatch table, as the gateway (or the relay) runs it.
    Value login(Value data, Road road = Road::Gateway) { return run("loginfortype", std::move(data), road, nullptr); }
    Value password_login(const Value& username, const Value& password = kPassword) {
        return login(Value::of({{"logintype", 0}, {"username", username}, {"password", password}}));
    }
    Value run(const std::string& op, Value data, Road road, const Value* tokenuser) {
        Call call{*node_, road, "fun", op, std::move(data), tokenuser, nullptr, nullptr};
        return funindex(call);
    }

    // What the host cache holds as JSON under the key; absent when nothing is stored.
    Value cached_json(const std::string& key) {
        Value stored = host_.cache_get(key);
        if (stored.is_absent()) return {};
        Parsed parsed = json_read(stored.as_text());
        EXPECT_TRUE(parsed.ok()) << key << ": " << parsed.error;
        return parsed.value;
    }
    Value online_list() { return cached_json(std::string(kOnlineListKey)); }

    // The stored copies of the direct messages `from` sent to `to`, oldest first.
    std::vector<Value> messages_between(int64_t from, int64_t to) {
        return db().rowsa("SELECT sendvyid, tovyid, message, type, op, sendtype FROM message "
                          "WHERE sendvyid = ? AND tovyid = ? ORDER BY id",
                          {from, to});
    }

    int64_t count_rows(const std::string& table) {
        return numint(db().first("SELECT COUNT(*) AS n FROM " + table).row["n"]);
    }

private:
    Settings settings_;
    test::FakeHost host_;
    std::unique_ptr<Node> node_;
};

}  // namespace vy
