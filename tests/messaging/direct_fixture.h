// A node on a recording host and a fresh database with every table, and users that are
// online with websocket links, so that tests see each frame each link was given.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/app/dispatch.h"
#include "core/app/fake_host.h"
#include "core/app/schema.h"
#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/settings.h"
#include "core/lib/tabletext.h"
#include "core/lib/wsreg.h"
#include "support/test_databases.h"

namespace vy::test {

class MessagingNodeTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        create_schema(db());
        settings_.tree = default_settings();
        node_ = std::make_unique<Node>(Node{settings_, host_, db()});
    }

    Node& node() { return *node_; }
    FakeHost& host() { return host_; }
    void set_setting(const std::string& section, Value value) { settings_.tree.set(section, std::move(value)); }
    // The working folder, under which the node finds its mailer tool.
    void set_workdir(const std::string& folder) { settings_.workdir = folder; }

    void add_user(int64_t vyid, const std::string& name) {
        ASSERT_TRUE(db().exec("INSERT INTO userreg (vyid, svyname, sphone) VALUES (?, ?, ?)",
                              {vyid, name, "1380000" + std::to_string(vyid)})
                        .ok);
    }

    // The user online as a websocket bind leaves it: the online record and each link under its
    // device. `transcid` above 0: logged in through a front node on that relay link.
    void bind(int64_t vyid, const std::vector<std::pair<std::string, int64_t>>& links, int64_t transcid = 0,
              const std::string& transwsname = "") {
        Value record = Value::of({{"vyid", vyid}, {"svyname", "user"}, {"user", online_key(vyid)}});
        if (transcid > 0) record.set("transcid", transcid);
        if (!transwsname.empty()) record.set("transwsname", transwsname);
        host_.cache_set(online_key(vyid), json_write(record));
        for (const auto& [device, link] : links) ws_reg(host_, vyid, kWsRegAdd, device, link);
    }

    // Through the dispatch table, as the gateway runs it for the token holder `vyid`.
    Value as_user(int64_t vyid, const std::string& op, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        Call call{*node_, Road::Gateway, "fun", op, std::move(data), &tokenuser, nullptr, nullptr};
        return funindex(call);
    }
    Value internal(const std::string& op, Value data) {
        Call call{*node_, Road::Internal, "fun", op, std::move(data), nullptr, nullptr, nullptr};
        return funindex(call);
    }

    // The JSON frames given to the websocket link, in order.
    std::vector<Value> frames_on(int64_t link) {
        std::vector<Value> frames;
        for (const auto& sent : host_.sent_ws())
            if (sent.link == Value(link)) frames.push_back(json_read(sent.text).value);
        return frames;
    }
    // The record-notation copies sent over the TCP link.
    std::vector<Value> relayed_on(int64_t link) {
        std::vector<Value> copies;
        for (const auto& sent : host_.sent())
            if (sent.link == link) copies.push_back(tabletext_read(sent.text).value);
        return copies;
    }

    int64_t count(const std::string& sql, const std::vector<Value>& params = {}) {
        return numint(db().first(sql, params).row["n"]);
    }
    std::vector<Value> rows(const std::string& sql, const std::vector<Value>& params = {}) {
        return db().rowsa(sql, params);
    }
    static std::string seconds_ago(int64_t seconds) { return local_time_text(std::time(nullptr) - seconds); }

private:
    Settings settings_;
    FakeHost host_;
    std::unique_ptr<Node> node_;
};

}  // namespace vy::test
