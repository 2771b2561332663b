/*
 * Checks the per-user registry of devices and their links, and the functions that send messages
 * over links. The registry is one JSON list in the host's cache, which ws_reg reads, changes and
 * writes back, and from which ws_sendmsgforvyid takes its targets. The tests seed or inspect that
 * cache through FakeHost, which also records connections, sent texts and closed links. The last
 * two tests cover outgoing links, one remembered per session and one opened per call.
 */
#include "core/lib/wsreg.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/app/fake_host.h"
#include "core/lib/cache_keys.h"
#include "core/lib/json.h"
#include "core/lib/session_link.h"
#include "core/lib/tabletext.h"

namespace vy {
namespace {

using test::FakeHost;

// The same number as in the online record used by the send test.
constexpr int64_t kUser = 5001;

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; bad JSON is
// reported along with its text.
Value json(const std::string& text) {
    Parsed p = json_read(text);
    EXPECT_TRUE(p.ok()) << p.error << " in " << text;
    return p.value;
}

// The stored list as a value; absent when the key is missing.
Value stored_list(FakeHost& host, const Value& vyid = kUser) {
    // The cache holds the list as JSON text, so it is parsed here and compared by value, not by
    // spacing.
    Value stored = host.cache_get(drives_key(vyid));
    return stored.is_absent() ? Value() : json(stored.as_text());
}

// The codes in the table: -1 for vyid 0, -2 for a missing device name, -3 for a missing link name,
// 0 for a change, 1 for an existing list, 2 for a deleted key. A link belongs to one device at a
// time, so adding it under another takes it away from the first, and a device left with no links
// is dropped. Refused calls leave the stored list as it was.
TEST(WsReg, ChangesAndAnswersByType) {
    struct Case {
        const char* name;
        std::optional<std::string> before;  // the stored list, or none
        Value vyid;
        int64_t type;
        Value device;
        Value link;
        int64_t code;
        std::optional<std::string> after;  // the stored list afterwards, or no key
    } cases[] = {
        {"vyid 0 is refused", R"([{"drivesname":"a","ws_namelist":[1]}])", 0, 0, "a", 1, -1,
         R"([{"drivesname":"a","ws_namelist":[1]}])"},
        {"text vyid 0 is refused", std::nullopt, "0", 1, "", "", -1, std::nullopt},
        {"type 2 deletes the key", R"([{"drivesname":"a","ws_namelist":[1]}])", kUser, 2, Value(), Value(), 2,
         std::nullopt},
        {"type 1 lists as found", R"([{"drivesname":"a","ws_namelist":[1]}])", kUser, 1, Value(), Value(), 1,
         R"([{"drivesname":"a","ws_namelist":[1]}])"},
        {"type 1 without a registry stores the empty list", std::nullopt, kUser, 1, Value(), Value(), 0, "[]"},
        {"type 0 creates the device", std::nullopt, kUser, 0, "a", 1, 0, R"([{"drivesname":"a","ws_namelist":[1]}])"},
        {"type 0 twice keeps one link", R"([{"drivesname":"a","ws_namelist":[1]}])", kUser, 0, "a", 1, 0,
         R"([{"drivesname":"a","ws_namelist":[1]}])"},
        {"type 0 appends a second link", R"([{"drivesname":"a","ws_namelist":[1]}])", kUser, 0, "a", 2, 0,
         R"([{"drivesname":"a","ws_namelist":[1,2]}])"},
        {"type 0 moves the only link to a second device", R"([{"drivesname":"a","ws_namelist":[1]}])", kUser, 0,
         "b", 1, 0, R"([{"drivesname":"b","ws_namelist":[1]}])"},
        {"type 0 moves one of two links", R"([{"drivesname":"a","ws_namelist":[1,2]},{"drivesname":"b","ws_namelist":[3]}])",
         kUser, 0, "b", 1, 0, R"([{"drivesname":"a","ws_namelist":[2]},{"drivesname":"b","ws_namelist":[3,1]}])"},
        {"type 0 leaves a link held twice under its new device only",
         R"([{"drivesname":"a","ws_namelist":[1]},{"drivesname":"b","ws_namelist":[1]}])", kUser, 0, "b", 1, 0,
         R"([{"drivesname":"b","ws_namelist":[1]}])"},
        {"link and its decimal text are one link", R"([{"drivesname":"a","ws_namelist":[12]}])", kUser, 0, "a", "12",
         0, R"([{"drivesname":"a","ws_namelist":[12]}])"},
        {"type 0 without a device name", std::nullopt, kUser, 0, "", "", -2, std::nullopt},
        {"type 0 without a link name", std::nullopt, kUser, 0, "a", Value(), -3, std::nullopt},
        {"type 5 closes one of two links", R"([{"drivesname":"a","ws_namelist":[1,2]}])", kUser, 5, Value(), 1, 0,
         R"([{"drivesname":"a","ws_namelist":[2]}])"},
        {"type 5 closes the last link", R"([{"drivesname":"a","ws_namelist":[2]}])", kUser, 5, Value(), 2, 0, "[]"},
        {"type 5 drops the link under every device",
         R"([{"drivesname":"a","ws_namelist":[1]},{"drivesname":"b","ws_namelist":[1,2]}])", kUser, 5, Value(), 1, 0,
         R"([{"drivesname":"b","ws_namelist":[2]}])"},
        {"type 5 without a registry", std::nullopt, kUser, 5, Value(), 9, 0, "[]"},
        {"type 3 drops the device",
         R"([{"drivesname":"a","ws_namelist":[1]},{"drivesname":"b","ws_namelist":[2]}])", kUser, 3, "a", "x", 0,
         R"([{"drivesname":"b","ws_namelist":[2]}])"},
        {"type 3 with an empty link name", R"([{"drivesname":"a","ws_namelist":[1]}])", kUser, 3, "a", "", -3,
         R"([{"drivesname":"a","ws_namelist":[1]}])"},
        {"type 4 drops one link", R"([{"drivesname":"a","ws_namelist":[1,2]}])", kUser, 4, "a", 1, 0,
         R"([{"drivesname":"a","ws_namelist":[2]}])"},
        {"type 4 drops the emptied device",
         R"([{"drivesname":"a","ws_namelist":[1]},{"drivesname":"b","ws_namelist":[1]}])", kUser, 4, "a", 1, 0,
         R"([{"drivesname":"b","ws_namelist":[1]}])"},
        {"an unknown type changes nothing", R"([{"drivesname":"a","ws_namelist":[1]}])", kUser, 9, "a", 2, 0,
         R"([{"drivesname":"a","ws_namelist":[1]}])"},
    };
    for (const auto& c : cases) {
        // A new host for each case, so no registry carries over.
        FakeHost host;
        if (c.before) host.cache_set(drives_key(kUser), *c.before);
        Value reply = ws_reg(host, c.vyid, c.type, c.device, c.link);
        EXPECT_EQ(reply["reslut"], Value(c.code)) << c.name;
        // Zero and above count as success, negative codes as refusal.
        EXPECT_EQ(reply["status"], Value(c.code >= 0)) << c.name;
        Value after = stored_list(host);
        // When no key is expected, both sides are absent values.
        EXPECT_EQ(after, c.after ? json(*c.after) : Value()) << c.name;
        if (c.code == 0) {
            // The whole reply is compared: it returns vyid just as it was passed, and userstr
            // equals the list now stored.
            EXPECT_EQ(reply, Value::of({{"status", true}, {"reslut", 0}, {"vyid", c.vyid}, {"userstr", after}})) << c.name;
        } else if (c.code == 1) {
            EXPECT_EQ(reply["userstr"], after) << c.name;
        } else {
            // Refusals and the delete answer with status and reslut alone.
            EXPECT_EQ(reply.size(), 2u) << c.name;
        }
    }
}

// Fifty threads change the same stored list. Each ws_reg call reads, edits and rewrites it, so two
// calls that overlapped without a lock would lose one of the changes.
TEST(WsReg, ConcurrentBindsAndClosesOfOneUserLoseNothing) {
    FakeHost host;
    constexpr int kLinks = 50;
    std::vector<std::thread> threads;
    for (int link = 1; link <= kLinks; ++link) {
        threads.emplace_back([&host, link] {
            Value device = "device" + std::to_string(link % 3);
            ws_reg(host, kUser, kWsRegAdd, device, link);
            // Bind and close of one link run in the same thread and therefore in order, so each
            // even link ends up closed however the threads interleave.
            if (link % 2 == 0) ws_reg(host, kUser, kWsRegLinkClosed, Value(), link);
        });
    }
    for (auto& t : threads) t.join();

    Value list = stored_list(host);
    std::set<std::string> devices;
    std::set<int64_t> links;
    // Lists in a Value are indexed from 1, hence the inclusive upper bound.
    for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i) {
        const Value& device = list[i];
        // insert reports false in second when the name is already in the set, which here means a
        // duplicate device entry.
        EXPECT_TRUE(devices.insert(device["drivesname"].as_text()).second) << "device listed twice";
        const Value& names = device["ws_namelist"];
        // A device whose links have all been closed must not remain in the list.
        ASSERT_GT(names.seq_len(), 0u);
        for (int64_t j = 1; j <= int64_t(names.seq_len()); ++j) {
            int64_t link = names[j].as_integer();
            // Each link has to be under the device its own thread named: link 7 under "device1",
            // as 7 % 3 = 1.
            EXPECT_EQ(device["drivesname"].as_text(), "device" + std::to_string(link % 3));
            EXPECT_TRUE(links.insert(link).second) << "link listed twice: " << link;
        }
    }
    // The odd links 1 to 49 were not closed, so 25 remain. They still cover all three devices: 1,
    // 3 and 5 give the remainders 1, 0 and 2.
    std::set<int64_t> open_links;
    for (int link = 1; link <= kLinks; link += 2) open_links.insert(link);
    EXPECT_EQ(links, open_links);
    EXPECT_EQ(devices.size(), 3u);
}

// The refusals have codes of their own: -1 for vyid 0, -2 for an empty message, -3 for a user not
// online, -4 for no device list. An empty list is not an error: it returns 1 and sends nothing.
TEST(WsReg, SendToUserReachesEveryNamedLinkInOrder) {
    // Links may be numbers or texts and keep their type when used. The empty name in device "b" is
    // skipped, which leaves 3, "7" and 9.
    const std::string devices = R"([{"drivesname":"a","ws_namelist":[3,"7"]},{"drivesname":"b","ws_namelist":["",9]}])";
    Value message = Value::of({{"cmd", "msg"}, {"op", "msg"}, {"msg", "hello"}});
    struct Case {
        const char* name;
        Value vyid;
        Value message;
        bool online;
        std::optional<std::string> list;
        int64_t result;
        std::vector<Value> links;
    } cases[] = {
        {"vyid 0", 0, message, true, devices, -1, {}},
        {"empty message", kUser, "", true, devices, -2, {}},
        {"not online", kUser, message, false, devices, -3, {}},
        {"no device list", kUser, message, true, std::nullopt, -4, {}},
        {"all devices closed", kUser, message, true, "[]", 1, {}},
        {"every link but the unnamed one", kUser, message, true, devices, 1, {3, "7", 9}},
    };
    for (const auto& c : cases) {
        FakeHost host;
        // Being online and having devices are separate cache keys, and the send needs both.
        if (c.online) host.cache_set(online_key(kUser), R"({"vyid":5001})");
        if (c.list) host.cache_set(drives_key(kUser), *c.list);
        EXPECT_EQ(ws_sendmsgforvyid(host, c.vyid, c.message), c.result) << c.name;
        auto sent = host.sent_ws();
        ASSERT_EQ(sent.size(), c.links.size()) << c.name;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].link, c.links[i]) << c.name;
            // Each link receives the same JSON text of the message.
            EXPECT_EQ(sent[i].text, json_write(message)) << c.name;
        }
    }
}

// Server links carry table text and not JSON, so the sent text is parsed with that reader before
// comparing.
Value sent_record(const FakeHost::Sent& sent) {
    Parsed p = tabletext_read(sent.text);
    EXPECT_TRUE(p.ok()) << p.error;
    return p.value;
}

// Replaces just the host in the default settings; the port expected later, 10503, comes from the
// defaults.
Settings main_server_settings() {
    Settings settings{default_settings(), "/"};
    Value server = settings.tree["server"];
    server.set("host", "main.test");
    settings.tree.set("server", server);
    return settings;
}

// Four separate hosts cover the outcomes. The session id prefixes the cache keys: "s1status" holds
// the login state and "s1main_conn" the remembered link.
TEST(WsReg, SendToMainConnNeedsALoginAndKeepsOneLinkPerSession) {
    Settings settings = main_server_settings();
    Value message = Value::of({{"cmd", "pkg"}, {"userdata", "ud"}});
    {
        // A status other than "login" is refused with code 3 before any connection is tried.
        FakeHost host;
        host.cache_set("s1status", "connecting");
        EXPECT_EQ(send_to_main_conn(host, settings, message, false, "s1"),
                  Value::of({{"code", 3}, {"msg", "you need login first"}}));
        EXPECT_TRUE(host.connected().empty());
    }
    {
        // Passing true lets the message through without a login status. The failed connection
        // gives code 2 and must not leave a link in the cache.
        FakeHost host;
        host.set_connect_fails(true);
        EXPECT_EQ(send_to_main_conn(host, settings, message, true, "s1"),
                  Value::of({{"code", 2}, {"msg", "no connections, connect to server.host error."},
                             {"userdata", "ud"}, {"sessionid", "s1"}}));
        EXPECT_TRUE(host.cache_get("s1main_conn").is_absent());
    }
    {
        FakeHost host;
        host.cache_set("s1status", "login");
        Value success = Value::of({{"code", 0}, {"msg", "success"}, {"userdata", "ud"}, {"sessionid", "s1"}});
        EXPECT_EQ(send_to_main_conn(host, settings, message, false, "s1"), success);
        EXPECT_EQ(send_to_main_conn(host, settings, message, false, "s1"), success);
        auto connected = host.connected();
        // Two calls, one connection: the second call reused the link that the first one stored.
        ASSERT_EQ(connected.size(), 1u);
        EXPECT_EQ(connected[0].host, "main.test");
        EXPECT_EQ(connected[0].port, 10503);
        auto sent = host.sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[1].link, connected[0].link);
        // The message goes out with the session id added to it.
        EXPECT_EQ(sent_record(sent[1]), Value::of({{"cmd", "pkg"}, {"userdata", "ud"}, {"sessionid", "s1"}}));
    }
    {
        // A send result of 0 means failure. The link is then closed and forgotten, so a later call
        // cannot pick up the dead one.
        FakeHost host;
        host.set_send_result(0);
        // The close is also reported on standard output, which is captured here to compare the
        // exact line.
        testing::internal::CaptureStdout();
        Value reply = send_to_main_conn(host, settings, message, true, "s1");
        std::string console = testing::internal::GetCapturedStdout();
        EXPECT_EQ(reply["code"], Value(1));
        EXPECT_EQ(reply["msg"], Value("network error. you maybe offline."));
        ASSERT_EQ(host.closed().size(), 1u);
        EXPECT_EQ(console, "closs main_conn:" + std::to_string(host.closed()[0]) + "\n");
        EXPECT_TRUE(host.cache_get("s1main_conn").is_absent());
    }
}

// No session is involved here: the message goes out as given, with no session id added, and each
// reply hands back its userdata. A failed connection gives code 3, a failed send code 1.
TEST(WsReg, SendToHostOpensALinkPerCall) {
    Value message = Value::of({{"cmd", "file"}, {"op", "download"}, {"userdata", 4}});
    struct Case {
        const char* name;
        bool connect_fails;
        int64_t send_result;
        Value reply;
    } cases[] = {
        {"no link", true, 1, Value::of({{"code", 3}, {"msg", "cann't connect to server"}, {"userdata", 4}})},
        {"send fails", false, 0, Value::of({{"code", 1}, {"msg", "network error."}, {"userdata", 4}})},
        {"sent", false, 1, Value::of({{"code", 0}, {"msg", "success"}, {"userdata", 4}})},
    };
    for (const auto& c : cases) {
        FakeHost host;
        host.set_connect_fails(c.connect_fails);
        host.set_send_result(c.send_result);
        EXPECT_EQ(send_to_host(host, "peer.test", 10600, message), c.reply) << c.name;
        // Without a connection there is nothing to look at. Otherwise one message was handed to
        // the link, even when the send then failed, and send_to_host did not close the link in
        // either case.
        if (!c.connect_fails) {
            ASSERT_EQ(host.sent().size(), 1u) << c.name;
            EXPECT_EQ(sent_record(host.sent()[0]), message) << c.name;
            EXPECT_TRUE(host.closed().empty()) << c.name;
        }
    }
}

}  // namespace
}  // namespace vy
