/*
 * Drives the node's event handlers with TCP, websocket, UDP and file events and checks what the
 * fake host sent, closed or cached. The relay tests send requests as a front node would and read
 * the answers on the same link; the websocket tests bind and close links and follow the cache
 * records that tie a link to a user and its devices. Discovery and file transfer follow the same
 * pattern with their own handlers. Many tests run a table of cases, and they clear the host's
 * records or restart the node between cases so that counts belong to one case.
 */
#include "core/app/events.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/app/events_fixture.h"
#include "core/lib/cache_keys.h"
#include "core/lib/wsreg.h"

namespace vy::test {
namespace {

// Link 7 has the address of a listed front, so messages received on it count as relay traffic.
class Events : public NodeOnFakeHost {
protected:
    static constexpr int64_t kFrontLink = 7;

    void restart() override {
        // The base class creates a new host with no peers, so the address has to be set again
        // after it.
        NodeOnFakeHost::restart();
        host().set_peer(kFrontLink, kFront);
    }

    // Messages arrive as tabletext, so the record goes through the same reading step as real
    // traffic.
    Value receive(int64_t link, const Value& message) {
        return events_->on_receive_data(link, 0, 0, 0, tabletext_write(message));
    }

    // A request as a front node relays it.
    static Value relayed(Value request, const std::optional<std::string>& bearer = "Bearer " + token()) {
        // `transfrom` marks the record as a relayed request, and the answers come back with
        // `transresult`.
        request.set("transfrom", 1000);
        // `nullopt` leaves the field out, which is a different case from a bearer that is present
        // but holds no token.
        if (bearer) request.set("bearer", *bearer);
        return request;
    }

    // The records sent on TCP links, each read back.
    std::vector<Value> answers_on(int64_t link) {
        // Filters by link, so an answer sent on the wrong link shows up as a missing one.
        std::vector<Value> out;
        for (const auto& s : host().sent())
            if (s.link == link) out.push_back(read_tabletext(s.text));
        return out;
    }

    // Sending to a user reads both records: the online record and the list of devices with their
    // websocket links. `devices` is that list as JSON text.
    void put_online(int64_t vyid, const std::string& devices) {
        host().cache_set(online_key(vyid), R"({"vyid":)" + std::to_string(vyid) + "}");
        host().cache_set(drives_key(vyid), devices);
    }
};

TEST_F(Events, RelayAnswersCarryTheLinkAndTheWebsocketName) {
    struct Case {
        const char* name;
        Value websocket_name;
        Value expected_name;
    } cases[] = {{"named", "ws9", "ws9"}, {"unnamed", Value(), ""}};
    // A request without a link name is answered with an empty `websocket_name`, not with the field
    // left out.
    for (const auto& c : cases) {
        host().forget_sent();
        Value request = relayed(Value::of({{"modulename", "echo"}, {"functionname", "echo"}, {"x", 1}}));
        request.set("websocket_name", c.websocket_name);
        EXPECT_EQ(receive(kFrontLink, request), Value(1)) << c.name;
        auto answers = answers_on(kFrontLink);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        const Value& answer = answers[0];
        EXPECT_EQ(answer["cmd"], Value("echo")) << c.name;
        // The answer's `op` is the function name with `result` added: `echo` gives `echoresult`.
        EXPECT_EQ(answer["op"], Value("echoresult")) << c.name;
        EXPECT_EQ(answer["transresult"], Value(kFrontLink)) << c.name;
        EXPECT_EQ(answer["websocket_name"], c.expected_name) << c.name;
        // This is the record made by the `echo` operation, so its inner `data` is the request as
        // the operation saw it.
        const Value& seen = answer["data"];
        EXPECT_EQ(seen["road"], Value("relay")) << c.name;
        EXPECT_EQ(seen["tokenuser"]["vyid"], Value(1001)) << c.name;
        EXPECT_EQ(seen["data"]["x"], Value(1)) << c.name;
        EXPECT_FALSE(seen["data"].has("bearer")) << c.name << ": the token reached the operation";
    }
}

TEST_F(Events, RelayedRequestForAMissingRowAnswersCmdAndOpOnly) {
    // No module is named, so the function name alone has to identify what to run. The answer
    // repeats it under `cmd` "fun", with the two relay fields and no `data`.
    receive(kFrontLink, relayed(Value::of({{"functionname", "no_such_row"}})));
    auto answers = answers_on(kFrontLink);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], Value::of({{"cmd", "fun"}, {"op", "no_such_row"}, {"transresult", kFrontLink},
                                     {"websocket_name", ""}}));
}

TEST_F(Events, RelayedTokenFailuresAnswerWithTheVerifierText) {
    // The expired token was signed exactly one lifetime before `kNow`, so its expiry equals the
    // current time: a token is already refused in that second. It has its own text, while the
    // other failures share one.
    struct Case {
        const char* name;
        std::optional<std::string> bearer;
        const char* errmsg;
    } cases[] = {
        {"no bearer", std::nullopt, "verify is failed"},
        {"only the word", "Bearer ", "verify is failed"},
        {"other key", "Bearer " + token("another-key"), "verify is failed"},
        {"expired", "Bearer " + token(kKey, kNow - kTokenLifetimeSeconds), "token is expired, you need relogin."},
    };
    for (const auto& c : cases) {
        host().forget_sent();
        receive(kFrontLink, relayed(Value::of({{"modulename", "echo"}, {"functionname", "echo"}}), c.bearer));
        auto answers = answers_on(kFrontLink);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        // A refused request still gets the relay fields, so the front can pass the error on to the
        // waiting client.
        Value expected = error_reply(c.errmsg);
        expected.set("transresult", kFrontLink);
        expected.set("websocket_name", "");
        EXPECT_EQ(answers[0], expected) << c.name;
    }
}

TEST_F(Events, ExemptRelayedRequestRunsWithoutATokenUser) {
    // `echo_open` is on the exempt list, so the missing bearer is no error and the operation runs
    // with a null token user.
    receive(kFrontLink, relayed(Value::of({{"modulename", "echo"}, {"functionname", "open"}}), std::nullopt));
    auto answers = answers_on(kFrontLink);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0]["data"]["tokenuser"], Value("none"));
}

TEST_F(Events, RelayTrafficIsServedOnlyForListedFronts) {
    struct Case {
        const char* name;
        std::optional<std::string> peer;
        bool served;
    } cases[] = {
        {"listed front", kFront, true},
        {"other peer", "10.0.0.2", false},
        {"address prefix of a front", "10.0.0.10", false},
        {"unknown link", std::nullopt, false},
    };
    int64_t link = 20;
    for (const auto& c : cases) {
        // A fresh link for each case, 21 to 24, keeps the answers of one case out of the count of
        // the next.
        ++link;
        if (c.peer) host().set_peer(link, *c.peer);
        // A registration sends no answer, so its effect is read from the cache. The case name
        // serves as user name, which gives each case its own cache key.
        receive(link, Value::of({{"functionname", "loginforregcid"}, {"username", c.name}}));
        EXPECT_EQ(host().cache_get(std::string("usernamecid") + c.name).is_present(), c.served) << c.name;
        // The second probe is an ordinary relayed request: a served link gets one answer, the
        // others none.
        receive(link, relayed(Value::of({{"functionname", "no_such_row"}})));
        EXPECT_EQ(answers_on(link).size(), c.served ? 1u : 0u) << c.name;
    }
}

TEST_F(Events, RelayedLoginTakesTheLinkRegisteredForItsName) {
    host().set_peer(8, kFront);
    Value registration = Value::of({{"functionname", "loginforregcid"}, {"username", "alice"}});
    // The order matters: link 7 registers first, link 8 takes the name over and 7 is closed. The
    // repeat from link 8 closes nothing, so a link does not close itself by registering again.
    receive(kFrontLink, registration);
    receive(8, registration);  // a later login of the same name replaces the link and closes it
    receive(8, registration);
    EXPECT_EQ(host().cache_get("usernamecid" + std::string("alice")), Value(8));
    EXPECT_EQ(host().closed(), std::vector<int64_t>{kFrontLink});

    struct Case {
        const char* username;
        Value transcid;
    } cases[] = {{"alice", 8}, {"bob", Value()}};
    for (const auto& c : cases) {
        host().forget_sent();
        receive(kFrontLink, relayed(Value::of({{"modulename", "echo"}, {"functionname", "loginfortype"},
                                               {"username", c.username}})));
        auto answers = answers_on(kFrontLink);
        ASSERT_EQ(answers.size(), 1u) << c.username;
        // The node adds `transcid` to the login request before the operation runs: 8 for alice,
        // and nothing for bob, who never registered.
        EXPECT_EQ(answers[0]["data"]["data"]["transcid"], c.transcid) << c.username;
    }
}

// The failures are an operation that throws, a request without a function name and an unknown
// module. The handler still returns 1, and the exception does not leave it.
TEST_F(Events, RelayedRequestThatFailsIsNotAnswered) {
    Value failing[] = {
        relayed(Value::of({{"modulename", "echo"}, {"functionname", "fail"}})),
        relayed(Value::of({{"modulename", "echo"}})),
        relayed(Value::of({{"modulename", "nomodule"}, {"functionname", "x"}})),
    };
    // Captured to keep the expected error output out of the test log; the text itself is not
    // checked.
    testing::internal::CaptureStderr();
    for (const auto& request : failing) EXPECT_EQ(receive(kFrontLink, request), Value(1));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(host().sent().empty());
}

// A push needs three things at once: a front node, a link cached as its relay link, and a
// `ws_vyid` naming the user. Each of the first four cases after the good one, apart from the last,
// lacks one of them.
TEST_F(Events, RelayedPushesPassOnlyOnAFrontNodeFromItsOwnRelayLinks) {
    Value push = Value::of({{"cmd", "msg"}, {"op", "msg"}, {"transresult", 2000}, {"ws_vyid", 2002}});
    Value without_user = Value::of({{"cmd", "msg"}, {"op", "msg"}, {"transresult", 2000}});
    // Carries both roles, `transfrom` for a request and `transresult` for a push. The central node
    // answers the request and ignores the push.
    Value push_and_request = relayed(push);
    push_and_request.set("functionname", "no_such_row");
    struct Case {
        const char* name;
        bool front;
        bool relay_link;
        Value message;
        size_t pushes;
        size_t answers;
    } cases[] = {
        {"front node, relay link", true, true, push, 2, 0},
        {"front node, other link", true, false, push, 0, 0},
        {"central node, relay link", false, true, push, 0, 0},
        {"front node, no ws_vyid", true, true, without_user, 0, 0},
        {"central node, request and push", false, true, push_and_request, 0, 1},
    };
    for (const auto& c : cases) {
        // Settings and cache differ between cases, so clearing the sent records would not be
        // enough.
        restart();
        // One device with two links, so a push that passes arrives twice: on 31 and on 32.
        put_online(2002, R"([{"drivesname":"a","ws_namelist":[31,32]}])");
        if (c.front) make_front_node();
        if (!c.front) set_setting("transit", Value::of({{"fronts", Value::list({kFront})}}));
        // Besides the peer address, this cache entry is what marks the link as a relay link of the
        // front node itself.
        if (c.relay_link) host().cache_set(relay_link_key(kFrontLink), 1);
        EXPECT_EQ(receive(kFrontLink, c.message), Value(1)) << c.name;
        auto pushes = host().sent_ws();
        ASSERT_EQ(pushes.size(), c.pushes) << c.name;
        for (size_t i = 0; i < pushes.size(); ++i) {
            // The links are served in the order of the device's list, so push 0 goes to 31 and
            // push 1 to 32.
            EXPECT_EQ(pushes[i].link, Value(int64_t(31 + i))) << c.name;
            EXPECT_EQ(read_json(pushes[i].text), c.message) << c.name;
        }
        EXPECT_EQ(answers_on(kFrontLink).size(), c.answers) << c.name;
    }
}

// Link 99 has no known peer and the request no token. The refusal is the handler's return value;
// nothing is sent on the link.
TEST_F(Events, MoveDataAndDbDictAreRefusedFromAnyPeer) {
    for (const char* function : {"getmovedata", "dbdictmain"}) {
        Value result = receive(99, Value::of({{"functionname", function}, {"modulename", "sync"}, {"data", 1}}));
        EXPECT_EQ(result, Value::of({{"result", -1}, {"status", false}, {"msg", "module not available"}})) << function;
    }
    EXPECT_TRUE(host().sent().empty());
}

TEST_F(Events, UnreadableAndUnknownMessagesAreDropped) {
    // The last text is readable and names a function, but it is neither marked as relayed nor a
    // function served without that mark, so it is dropped like the broken ones.
    for (const char* text : {"{a=", "return os.exit()", "", "\"text\"", "{functionname=\"x\"}"}) {
        EXPECT_EQ(events_->on_receive_data(kFrontLink, 0, 0, 0, text), Value(1)) << text;
    }
    // The UDP handler returns 1 for a dropped packet; the discovery tests below expect 0 for
    // packets it recognises.
    for (const char* text : {"{udp_mode=", "42", "{udp_mode=\"other\"}", "{}"}) {
        EXPECT_EQ(events_->on_receive_data_udp(3, 0, 0, 0, text, "10.0.0.5", 10505), 1) << text;
    }
    EXPECT_TRUE(host().sent().empty());
    EXPECT_TRUE(host().sent_udp().empty());
    EXPECT_TRUE(host().sent_ws().empty());
}

// ---- Websocket links ----

TEST_F(Events, WebsocketFramesThatDoNotBindGetTheExactErrorFrames) {
    // These frames are compared as text, so field order counts. A frame that is not a record gets
    // code -3 and no `op`; a record with a refused token gets -4 with `op`.
    const std::string not_a_record = json_write(Value::of({{"cmd", "vynode"},
                                                           {"optype", "on_receive_data_websocket"},
                                                           {"code", -3},
                                                           {"data", Value::of({{"result", -1}, {"status", false}})}}));
    const std::string refused = json_write(Value::of({{"cmd", "vynode"},
                                                      {"op", "on_receive"},
                                                      {"optype", "on_receive_data_websocket"},
                                                      {"code", -4},
                                                      {"data", Value::of({{"result", -1}, {"status", false}})}}));
    std::string good = token();
    struct Case {
        const char* name;
        std::string frame;
        // A reference to one of the two strings above, which live until the end of the test.
        const std::string& answer;
        const char* failure;
    } cases[] = {
        {"not JSON", "hello", not_a_record, nullptr},
        {"a JSON number", "5", not_a_record, nullptr},
        {"JSON null", "null", not_a_record, nullptr},
        {"no token", R"({"devid":"d"})", refused, "verify is failed"},
        {"garbage token", R"({"token":"Bearer a.b.c","devid":"d"})", refused, "verify is failed"},
        {"token without the word", R"({"token":")" + good + R"(","devid":"d"})", refused, "verify is failed"},
        {"other key", R"({"token":"Bearer )" + token("another-key") + R"(","devid":"d"})", refused,
         "verify is failed"},
        {"expired", R"({"token":"Bearer )" + token(kKey, kNow - kTokenLifetimeSeconds) + R"(","devid":"d"})",
         refused, "token is expired, you need relogin."},
    };
    for (const auto& c : cases) {
        host().forget_sent();
        // The client gets the same frame for each token failure; the reason goes to the console,
        // which is captured here to compare it.
        testing::internal::CaptureStdout();
        EXPECT_EQ(events_->on_receive_data_websocket(41, c.frame), -1) << c.name;
        std::string console = testing::internal::GetCapturedStdout();
        auto sent = host().sent_ws();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(sent[0].text, c.answer) << c.name;
        EXPECT_EQ(sent[0].link, Value(41)) << c.name;
        if (c.failure) {
            EXPECT_NE(console.find(c.failure), std::string::npos) << c.name << ": " << console;
            EXPECT_NE(console.find("41"), std::string::npos) << c.name << ": " << console;
            // The opening characters are enough to notice a printed token, even one that was cut
            // short.
            EXPECT_EQ(console.find(good.substr(0, 20)), std::string::npos) << c.name << ": the token was printed";
        }
        // The link number as text is the cache key that ties a link to its user, so an absent
        // entry shows that the refused frame bound nothing.
        EXPECT_TRUE(host().cache_get("41").is_absent()) << c.name;
    }
}

// Two links that bind with the same device id share one device entry, giving `[41,42]`. Binding 42
// twice does not list it twice.
TEST_F(Events, BindRegistersTheDeviceAndMarksTheUserOnline) {
    std::string frame = R"({"token":"Bearer )" + token() + R"(","devid":"phone"})";
    EXPECT_EQ(events_->on_receive_data_websocket(41, frame), 0);
    EXPECT_EQ(events_->on_receive_data_websocket(42, frame), 0);
    EXPECT_EQ(events_->on_receive_data_websocket(42, frame), 0);  // a second bind adds nothing

    EXPECT_EQ(read_json(host().cache_get("VYIDDRIVES1001").as_text()),
              read_json(R"([{"drivesname":"phone","ws_namelist":[41,42]}])"));
    Value online = read_json(host().cache_get("VYID1001").as_text());
    EXPECT_EQ(online["vyid"], Value(1001));
    EXPECT_EQ(online["svyname"], Value("tester"));
    // The expiry counts from the moment of signing, not of binding: signed 60 seconds before
    // `kNow`, so one lifetime less 60 seconds remains.
    EXPECT_EQ(online["exp"], Value(kNow - 60 + kTokenLifetimeSeconds));
    // This reverse entry leads from the link to the user; closing a link has just the link number
    // to start from.
    EXPECT_EQ(host().cache_get("41"), Value("VYID1001"));
    EXPECT_TRUE(host().sent_ws().empty());

    // Returns 1 although two frames go out, one on 41 and one on 42, so the result is not the
    // number of frames.
    EXPECT_EQ(ws_sendmsgforvyid(host(), 1001, Value::of({{"cmd", "msg"}})), 1);
    EXPECT_EQ(host().sent_ws().size(), 2u);
}

// Being online and being reachable are separate: without a device id the user's record and the
// link's entry are written, but no device list, so a send finds no link and returns -4.
TEST_F(Events, BindWithoutDeviceMarksOnlineButRegistersNoLink) {
    std::string frame = R"({"token":"Bearer )" + token() + R"("})";
    EXPECT_EQ(events_->on_receive_data_websocket(43, frame), 0);
    EXPECT_TRUE(host().cache_get("VYID1001").is_present());
    EXPECT_EQ(host().cache_get("43"), Value("VYID1001"));
    EXPECT_TRUE(host().cache_get("VYIDDRIVES1001").is_absent());
    EXPECT_EQ(ws_sendmsgforvyid(host(), 1001, Value::of({{"cmd", "msg"}})), -4);
}

// Closing 41 leaves the device with `[42]`; closing 42 removes the device as well, and the stored
// list then reads as an empty record. The online record outlives both.
TEST_F(Events, CloseRemovesTheLinkAndKeepsTheOnlineRecord) {
    std::string frame = R"({"token":"Bearer )" + token() + R"(","devid":"phone"})";
    events_->on_receive_data_websocket(41, frame);
    events_->on_receive_data_websocket(42, frame);

    EXPECT_EQ(events_->on_close_websocket(41), 0);
    EXPECT_EQ(read_json(host().cache_get("VYIDDRIVES1001").as_text()),
              read_json(R"([{"drivesname":"phone","ws_namelist":[42]}])"));
    EXPECT_TRUE(host().cache_get("41").is_absent());

    EXPECT_EQ(events_->on_close_websocket(42), 0);
    EXPECT_EQ(read_json(host().cache_get("VYIDDRIVES1001").as_text()), Value::record());
    EXPECT_TRUE(host().cache_get("VYID1001").is_present());

    EXPECT_EQ(events_->on_close_websocket(77), 0);  // never bound
    EXPECT_TRUE(host().cache_get("77").is_absent());
}

// ---- UDP discovery ----

Value interface(const char* name, const char* mac, const char* ipv4) {
    // The IPv6 address is fixed, since the discovery answer carries no IPv6 field.
    return Value::of({{"name", name}, {"mac", mac}, {"ipv4", ipv4}, {"ipv6", "::1"}});
}

TEST_F(Events, DiscoveryProbeIsAnsweredToItsSender) {
    Value mixed = Value::list({interface("eth0", "aa:aa", "10.1.1.1"), interface("wlan0", "bb:bb", "192.168.1.5"),
                               interface("docker0", "cc:cc", "0.0.0.0")});
    Value all_unset = Value::list({interface("lo", "", "0.0.0.0"), interface("eth0", "aa:aa", "0.0.0.0")});
    struct Case {
        const char* name;
        Value interfaces;
        Value logo;
        // When no interface has an address, the two hardware fields are empty texts while the IP
        // is absent.
        Value smac, smacname, sip;
    } cases[] = {
        {"last interface with an address", mixed, "logo.png", "bb:bb", "wlan0", "192.168.1.5"},
        {"no interface with an address", all_unset, Value(), "", "", Value()},
    };
    for (const auto& c : cases) {
        host().forget_sent();
        host().set_interfaces(c.interfaces);
        // The section is read, changed in one field and set again, which keeps the other server
        // fields.
        Value server = settings_.tree["server"];
        server.set("serverlogo", c.logo);
        set_setting("server", server);
        // The answer returns `websocket_name`, so that the asking node can find the link that
        // started the search; `random` is not returned.
        Value probe = Value::of({{"udp_mode", "deviceconnect"}, {"websocket_name", 12}, {"random", 99}});
        EXPECT_EQ(events_->on_receive_data_udp(3, 0, 0, 0, tabletext_write(probe), "192.168.1.9", 40001), 0) << c.name;
        auto sent = host().sent_udp();
        ASSERT_EQ(sent.size(), 1u) << c.name;
        // The answer goes to the address and port the probe came from, not to a configured port.
        EXPECT_EQ(sent[0].host, "192.168.1.9") << c.name;
        EXPECT_EQ(sent[0].port, 40001) << c.name;
        Value expected = Value::of({{"result", 0},
                                    {"status", true},
                                    {"cmd", "fun"},
                                    {"op", "msg_udpdeviceconnect"},
                                    {"udp_mode", "devicereceive"},
                                    {"smac", c.smac},
                                    {"smacname", c.smacname},
                                    {"sip", c.sip},
                                    {"hostname", "testhost"},
                                    {"servername", "VY服务器"},
                                    {"servertype", "通讯服务器"},
                                    {"serverlogo", c.logo},
                                    {"websocket_name", 12}});
        EXPECT_EQ(read_tabletext(sent[0].text), expected) << c.name;
    }
}

// An answer is forwarded up to and including 10 seconds after the probe: at `kNow - 10` it passes,
// at `kNow - 11` it does not.
TEST_F(Events, DiscoveryAnswersReachOnlyLinksThatProbedLately) {
    struct Case {
        const char* name;
        Value probed_at;
        Value websocket_name;
        bool forwarded;
    } cases[] = {
        {"probe 3 seconds ago", kNow - 3, 12, true},
        {"probe 10 seconds ago", kNow - 10, 12, true},
        {"probe 11 seconds ago", kNow - 11, 12, false},
        {"no probe", Value(), 12, false},
        {"answer without a link name", kNow - 3, Value(), false},
        {"answer with an empty link name", kNow - 3, "", false},
    };
    for (const auto& c : cases) {
        restart();
        if (c.probed_at.is_present()) host().cache_set(udp_probe_key(12), c.probed_at);
        // A probe time is stored for the empty name too, so that case is refused because of its
        // name and not for want of a recent probe.
        host().cache_set(udp_probe_key(""), c.probed_at);
        Value answer = Value::of({{"udp_mode", "devicereceive"}, {"servername", "other"}, {"websocket_name", c.websocket_name}});
        // The result is 0 whether or not the answer was forwarded, so only the pushes show the
        // difference.
        EXPECT_EQ(events_->on_receive_data_udp(3, 0, 0, 0, tabletext_write(answer), "10.0.0.5", 10505), 0) << c.name;
        auto sent = host().sent_ws();
        ASSERT_EQ(sent.size(), c.forwarded ? 1u : 0u) << c.name;
        if (c.forwarded) {
            EXPECT_EQ(sent[0].link, Value(12)) << c.name;
            // The whole answer reaches the page unchanged, turned from tabletext into JSON.
            EXPECT_EQ(read_json(sent[0].text), answer) << c.name;
        }
    }
}

// ---- File transfer ----

class RecordingParser : public FileParser {
public:
    // The parsers of one test share `calls` by reference, which records the order across them. The
    // list must outlive the parsers.
    RecordingParser(std::string name, bool takes, std::vector<std::string>& calls)
        : name_(std::move(name)), takes_(takes), calls_(calls) {}
    // Keeps copies of the latest arguments for the test to compare. True tells the node that the
    // file was taken.
    bool parse(const Value& link_record, const Value& message) override {
        calls_.push_back(name_);
        link_record_ = link_record;
        message_ = message;
        return takes_;
    }
    Value link_record_, message_;

private:
    std::string name_;
    bool takes_;
    std::vector<std::string>& calls_;
};

// The first parser that returns true ends the round: with `file` listed first, `pkg` is not asked.
// A listed name without a registered parser is skipped and does not stop the search.
TEST_F(Events, FileEventsAreOfferedToTheListedParsersInTurn) {
    struct Case {
        const char* name;
        Value listed;
        std::vector<std::string> offered;
    } cases[] = {
        {"refusing parser first", Value::list({"pkg", "file"}), {"pkg", "file"}},
        {"taking parser first", Value::list({"file", "pkg"}), {"file"}},
        {"unregistered names are skipped", Value::list({"unknown", "file"}), {"file"}},
    };
    Value item = Value::of({{"filename", "report.pdf"}, {"user", "alice"}, {"size", 10}});
    for (const auto& c : cases) {
        restart();
        std::vector<std::string> calls;
        RecordingParser package("pkg", false, calls), file("file", true, calls);
        // `restart` makes a new event object, so the parsers are registered again for each case.
        // They are added in the same order each time, while the setting decides who is asked
        // first.
        events_->add_file_parser("pkg", package);
        events_->add_file_parser("file", file);
        set_setting("protocols_file", c.listed);
        host().set_file_item(51, item);
        EXPECT_EQ(events_->on_file_msg(51, "filetrans"), 1) << c.name;
        EXPECT_EQ(calls, c.offered) << c.name;
        // The message is built from the host's file item: `msg` ends with its file name and `from`
        // is its user. `op` is the text passed to the event.
        Value message = Value::of({{"msg", "接收文件:report.pdf"}, {"from", "alice"}, {"cid", 51},
                                   {"cmd", "file"}, {"op", "filetrans"}, {"fitem", item}});
        EXPECT_EQ(file.message_, message) << c.name;
        // The link record holds the event text as `msg` and the full message once more under
        // `lmsg`; the remaining fields are empty texts, not absent.
        EXPECT_EQ(file.link_record_, Value::of({{"cid", 51}, {"msg", "filetrans"}, {"cmd", ""}, {"ver", ""},
                                                {"flag", ""}, {"lmsg", message}}))
            << c.name;
    }
}

}  // namespace
}  // namespace vy::test
