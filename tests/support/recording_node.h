// A node on a recording host and a fresh test database, in its own working folder, with a
// recording stand-in for the outside mailer tools under `tools`.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/app/dispatch.h"
#include "core/app/fake_host.h"
#include "core/lib/schema.h"
#include "core/lib/settings.h"
#include "core/modules/core_schema.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"

namespace vy::test {

// The fake host, also reporting a chosen system and keeping the broadcasts it was given.
class RecordingHost : public FakeHost {
public:
    std::string os() override {
        std::lock_guard guard(lock_);
        return os_;
    }
    void set_os(std::string os) {
        std::lock_guard guard(lock_);
        os_ = std::move(os);
    }
    void send_broadcast_udp(std::string_view text) override {
        std::lock_guard guard(lock_);
        broadcasts_.emplace_back(text);
    }
    std::vector<std::string> broadcasts() {
        std::lock_guard guard(lock_);
        return broadcasts_;
    }

private:
    std::mutex lock_;
    std::string os_ = "linux";
    std::vector<std::string> broadcasts_;
};

// Stand-ins for the outside mailer tools under `tools` of a working folder: each records its
// program path and arguments, then ends with a chosen status.
class RecordingMailer {
public:
    explicit RecordingMailer(std::string workdir) : workdir_(std::move(workdir)) {}

    std::string tools_folder() const { return workdir_ + "/tools"; }

    void install(const std::string& name, int exit_status = 0) const {
        std::filesystem::create_directories(tools_folder());
        std::string path = tools_folder() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n"
                               "log=\"$(dirname \"$0\")/../argv.log\"\n"
                               "printf '%s\\0' \"$0\" > \"$log\"\n"
                               "for arg in \"$@\"; do printf '%s\\0' \"$arg\" >> \"$log\"; done\n"
                               "exit "
                            << exit_status << "\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }
    bool ran() const { return std::filesystem::exists(log_path()); }
    // The last run's program path and arguments; empty when no tool ran.
    std::vector<std::string> argv() const {
        std::ifstream in(log_path(), std::ios::binary);
        std::ostringstream raw;
        raw << in.rdbuf();
        std::string text = raw.str();
        std::vector<std::string> args;
        for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(text.substr(start, end - start));
        return args;
    }
    void forget_run() const { std::filesystem::remove(log_path()); }

private:
    std::string log_path() const { return workdir_ + "/argv.log"; }
    std::string workdir_;
};

class RecordingNodeTest : public DatabaseTest {
protected:
    static constexpr int64_t kAdmin = 9001;

    void SetUp() override {
        DatabaseTest::SetUp();
        ensure_tables(db(), core_tables());
        settings_.tree = default_settings();
        settings_.workdir = make_temp_dir();
        Value auth = settings_.tree["auth"];
        auth.set("admins", Value::list({kAdmin}));
        settings_.tree.set("auth", auth);
        node_ = std::make_unique<Node>(Node{settings_, host_, db()});
        mailer_ = std::make_unique<RecordingMailer>(settings_.workdir);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(settings_.workdir, ec);
    }

    RecordingHost& host() { return host_; }
    RecordingMailer& mailer() { return *mailer_; }
    Node& node() { return *node_; }
    const Settings& settings() const { return settings_; }
    void set_setting(const std::string& section, Value value) { settings_.tree.set(section, std::move(value)); }

    // Through the dispatch table, as the gateway runs it for the token holder `vyid`.
    Value as_user(int64_t vyid, const std::string& op, Value data) {
        Value tokenuser = Value::of({{"vyid", vyid}});
        Call call{*node_, Road::Gateway, "fun", op, std::move(data), &tokenuser, nullptr, nullptr};
        return funindex(call);
    }
    Value as_admin(const std::string& op, Value data) { return as_user(kAdmin, op, std::move(data)); }
    Value internal(const std::string& op, Value data) {
        Call call{*node_, Road::Internal, "fun", op, std::move(data), nullptr, nullptr, nullptr};
        return funindex(call);
    }

private:
    Settings settings_;
    RecordingHost host_;
    std::unique_ptr<Node> node_;
    std::unique_ptr<RecordingMailer> mailer_;
};

}  // namespace vy::test
