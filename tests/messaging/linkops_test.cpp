/*
 * Runs the link, probe, mail and push operations against a node with a recording host, then
 * compares both the reply and what the host, its cache and the mailer recorded. Requests enter as
 * an ordinary user, as the administrator or as the node's internal caller, and several tests send
 * one request by more than one of these ways to show whose identity counts. Records pile up within
 * a test, so indexes and counts depend on the calls made before them. Cache entries and registered
 * links have to be in place before the call that looks them up. The closing test needs no node and
 * checks time parsing alone.
 */
#include "messaging/linkops.h"

#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "core/lib/web.h"
#include "core/lib/wsreg.h"
#include "support/recording_node.h"
#include "support/value_printer.h"

namespace vy {
namespace {

constexpr int64_t kUser = 77;
// The refusal shape of the administrator operations. Link registration refuses with
// permission_denied() instead.
const Value kRefused = Value::of({{"result", -1}, {"status", false}});

// Builds a full expected reply: the operation's own fields plus the cmd and op that the replies
// here carry. A request's own cmd does not show up in it, as the raw push test demonstrates.
Value reply_of(const std::string& op, Value fields) {
    fields.set("cmd", "fun");
    fields.set("op", op);
    return fields;
}

class MsgLinkTest : public test::RecordingNodeTest {
protected:
    // Decodes the broadcast at zero-based position i, counted over the broadcasts the host has
    // recorded so far.
    Value broadcast(size_t i) {
        std::vector<std::string> sent = host().broadcasts();
        EXPECT_GT(sent.size(), i);
        // EXPECT_GT records a failure but carries on, so this return is what keeps sent[i] from
        // reading past the end.
        if (sent.size() <= i) return {};
        Parsed probe = tabletext_read(sent[i]);
        EXPECT_TRUE(probe.ok()) << probe.error;
        return probe.value;
    }
};

TEST_P(MsgLinkTest, DiscoveryProbeNamesTheLinkAndNotesItForTheAnswers) {
    Value interfaces = Value::list({Value::of({{"name", "eth0"}, {"mac", "02:00:00:00:00:01"}, {"ipv4", "10.1.2.3"},
                                               {"ipv6", "fe80::1"}})});
    host().set_interfaces(interfaces);
    // Only a link the prober's own token bound is noted for the answers.
    host().cache_set(link_user_key(31), online_key(kUser));
    // Link 32 belongs to another user and link 33 has no owner in the cache. Neither may leave a
    // probe note.
    host().cache_set(link_user_key(32), online_key(kUser + 1));
    for (const Value& foreign : {Value(32), Value(33)}) {
        as_user(kUser, "msg_udpdeviceconnect", Value::of({{"websocket_name", foreign}}));
        EXPECT_TRUE(host().cache_get(udp_probe_key(foreign)).is_absent()) << json_write(foreign);
    }
    // Read before the call so that the noted time can be bracketed between two clock readings,
    // which holds even if a second ticks over meanwhile.
    int64_t before = unix_now();
    Value reply = as_user(kUser, "msg_udpdeviceconnect", Value::of({{"websocket_name", 31}}));
    EXPECT_EQ(reply, reply_of("msg_udpdeviceconnect", Value::of({{"result", 0}, {"status", true}})));

    // The probes for links 32 and 33 were broadcast as well, at positions 0 and 1. Ownership
    // decides only whether a note is kept, not whether the probe goes out.
    Value probe = broadcast(2);
    EXPECT_EQ(probe["result"], Value(0));
    EXPECT_EQ(probe["status"], Value(true));
    EXPECT_EQ(probe["udp_mode"], Value("deviceconnect"));
    EXPECT_EQ(probe["networkinfo"], interfaces);
    EXPECT_EQ(probe["hostname"], Value("testhost"));
    EXPECT_EQ(probe["websocket_name"], Value(31));
    EXPECT_TRUE(probe["random"].is_number());
    int64_t noted = numint(host().cache_get(udp_probe_key(31)));
    EXPECT_GE(noted, before);
    EXPECT_LE(noted, unix_now());
}

// The test operation sends the same udp_mode as a device connect, but drops the link even when the
// request names one.
TEST_P(MsgLinkTest, TestProbeCarriesNoLinkAndNotesNothing) {
    EXPECT_EQ(as_user(kUser, "msg_udptest", Value::of({{"websocket_name", 31}})),
              reply_of("msg_udptest", Value::of({{"result", 0}, {"status", true}})));
    Value probe = broadcast(0);
    EXPECT_EQ(probe["udp_mode"], Value("deviceconnect"));
    EXPECT_FALSE(probe.has("websocket_name"));
    EXPECT_TRUE(host().cache_get(udp_probe_key(31)).is_absent());

    // A device connect without a link still broadcasts, which puts it at position 1 after the test
    // probe.
    as_user(kUser, "msg_udpdeviceconnect", Value::record());
    EXPECT_FALSE(broadcast(1).has("websocket_name"));
    EXPECT_TRUE(host().cache_get(udp_probe_key("")).is_absent()) << "no link, nothing noted";
}

// Links are added under the caller's own id. Here w1 is bound to the caller, w3 to user 99 and w4
// to nobody, so only w1 is accepted.
TEST_P(MsgLinkTest, LinkRegistryIsTheActingUsers) {
    host().cache_set(link_user_key("w1"), online_key(kUser));
    host().cache_set(link_user_key("w3"), online_key(99));
    for (const char* foreign : {"w3", "w4"}) {
        Value refused = as_user(kUser, "msg_userwebsocketregister",
                                Value::of({{"type", 0}, {"drives", "phone"}, {"websocket_name", foreign}}));
        EXPECT_EQ(refused, reply_of("msg_userwebsocketregister", permission_denied())) << foreign;
    }
    EXPECT_TRUE(host().cache_get(drives_key(kUser)).is_absent()) << "only the caller's own links are added";
    // The vyid 99 in this request is ignored: the reply names kUser, and user 99's device entry
    // stays absent.
    Value added = as_user(kUser, "msg_userwebsocketregister",
                          Value::of({{"type", 0}, {"drives", "phone"}, {"websocket_name", "w1"}, {"vyid", 99}}));
    Value devices = Value::list({Value::of({{"drivesname", "phone"}, {"ws_namelist", Value::list({"w1"})}})});
    EXPECT_EQ(added, reply_of("msg_userwebsocketregister",
                              Value::of({{"status", true}, {"reslut", 0}, {"vyid", kUser}, {"userstr", devices}})));
    EXPECT_TRUE(host().cache_get(drives_key(99)).is_absent());

    Value listed = as_user(kUser, "msg_userwebsocketregister", Value::of({{"type", 1}}));
    EXPECT_EQ(listed["reslut"], Value(1));
    EXPECT_EQ(listed["userstr"], devices);
    // This answers reslut 0 just as a successful add does, so the unchanged device list is the
    // real evidence that nothing was stored.
    Value untyped = as_user(kUser, "msg_userwebsocketregister", Value::of({{"drives", "tab"}, {"websocket_name", "w2"}}));
    EXPECT_EQ(untyped["reslut"], Value(0));
    EXPECT_EQ(untyped["userstr"], devices) << "a request without a type changes nothing";
    // No owner was cached for w2, yet the answer is -2 and not the refusal, so a missing device
    // name is reported before ownership matters.
    EXPECT_EQ(as_user(kUser, "msg_userwebsocketregister", Value::of({{"type", 0}, {"websocket_name", "w2"}}))["reslut"],
              Value(-2));
    // An internal call has no user token, so here the vyid field does choose whose devices are
    // listed.
    EXPECT_EQ(internal("msg_userwebsocketregister", Value::of({{"type", 1}, {"vyid", kUser}}))["userstr"], devices);
}

// The mailer, the online entry and the registered link are set up first so that the operations
// would have something to act on. Without them the empty records at the end would prove little.
TEST_P(MsgLinkTest, AdministratorOperationsRefuseEveryoneElse) {
    mailer().install("sendmail.sh");
    host().cache_set(online_key(kUser), "{}");
    ws_reg(host(), kUser, kWsRegAdd, "phone", 5);
    for (const char* op : {"msg_tcptest", "msg_mailtest", "msg_ws_sendmsg"}) {
        // Claiming the administrator's id in vyid does not help a user, whose identity comes from
        // the caller.
        Value data = Value::of({{"ws_vyid", kUser}, {"serverip", "127.0.0.1"}, {"vyid", kAdmin}});
        EXPECT_EQ(as_user(kUser, op, data), reply_of(op, kRefused)) << op;
        // For an internal call vyid is the identity, and an ordinary user's id is refused there
        // too.
        EXPECT_EQ(internal(op, Value::of({{"vyid", kUser}, {"ws_vyid", kUser}})), reply_of(op, kRefused)) << op;
    }
    EXPECT_TRUE(host().connected().empty());
    EXPECT_TRUE(host().sent().empty());
    EXPECT_TRUE(host().sent_ws().empty());
    EXPECT_FALSE(mailer().ran());
}

// The same request is sent twice: the first opens a link and caches its number under the
// administrator's id, the second reuses it. That gives one connect and two sent records.
TEST_P(MsgLinkTest, TcpTestOpensOneLinkPerAdministratorAndSendsEachRecord) {
    // In the record sent, smod and sfun supply modulename and functionname, so "other" gives way
    // to "echo". Remaining fields such as x pass through, and the port text "10600" arrives as a
    // number.
    Value request = Value::of({{"serverip", "10.0.0.9"}, {"serverport", "10600"}, {"smod", "echo"}, {"sfun", "hi"},
                               {"modulename", "other"}, {"x", 1}});
    EXPECT_EQ(as_admin("msg_tcptest", request), reply_of("msg_tcptest", Value::of({{"result", 0}, {"status", true}})));
    as_admin("msg_tcptest", request);
    std::vector<test::FakeHost::Connected> connected = host().connected();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].host, "10.0.0.9");
    EXPECT_EQ(connected[0].port, 10600);
    std::vector<test::FakeHost::Sent> sent = host().sent();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto& s : sent) {
        EXPECT_EQ(s.link, connected[0].link);
        Value record = tabletext_read(s.text).value;
        EXPECT_EQ(record["modulename"], Value("echo"));
        EXPECT_EQ(record["functionname"], Value("hi"));
        EXPECT_EQ(record["x"], Value(1));
        EXPECT_EQ(record["smod"], Value("echo"));
    }
    EXPECT_EQ(numint(host().cache_get(std::string(kTestLinkKeyPrefix) + std::to_string(kAdmin))), connected[0].link);
}

// The host records failed attempts too, so the two calls give two connects but only one sent
// record. Had the failure been cached, the second call would not have connected again.
TEST_P(MsgLinkTest, TcpTestDefaultsAndAFailedConnectCachesNothing) {
    host().set_connect_fails(true);
    as_admin("msg_tcptest", Value::record());
    EXPECT_TRUE(host().sent().empty());
    EXPECT_TRUE(host().cache_get(std::string(kTestLinkKeyPrefix) + std::to_string(kAdmin)).is_absent());
    host().set_connect_fails(false);
    as_admin("msg_tcptest", Value::record());
    std::vector<test::FakeHost::Connected> connected = host().connected();
    ASSERT_EQ(connected.size(), 2u) << "the next attempt connects again";
    for (const auto& c : connected) {
        EXPECT_EQ(c.host, "localhost");
        EXPECT_EQ(c.port, 10503);
    }
    EXPECT_EQ(host().sent().size(), 1u);
}

TEST_P(MsgLinkTest, MailTestSendsTheFixedMailThroughTheTestAccount) {
    set_setting("testmail", Value::of({{"host", "smtp.test.org"}, {"user", "tuser"}, {"password", "tpw"},
                                       {"sender", "from@test.org"}, {"recipient", "admin@test.org"},
                                       {"sharecode", "SC123"}}));
    // Starts from the current webserver settings so that only site changes.
    Value webserver = settings().tree["webserver"];
    webserver.set("site", "http://node.example.org");
    set_setting("webserver", webserver);
    // The body joins the site, the register page and the configured sharecode, and ends in a space
    // that the comparison needs.
    const std::string body = "welcome to dovrel: http://node.example.org/register.html?scode=SC123 ";

    mailer().install("sendmail.sh");
    // The recipient in the request is ignored; the mail goes to the one in the testmail setting.
    EXPECT_EQ(as_admin("msg_mailtest", Value::of({{"recipient", "other@x.org"}})),
              reply_of("msg_mailtest", Value::of({{"result", true}, {"status", true}})));
    EXPECT_EQ(mailer().argv(), (std::vector<std::string>{mailer().tools_folder() + "/sendmail.sh", "admin@test.org",
                                                         "this is subject", body}));

    // With the system set to "win" the mailer is cmail.exe, which takes prefixed options instead
    // of the script's three plain arguments. Account and server are joined as user:password@host.
    host().set_os("win");
    mailer().install("cmail.exe");
    as_admin("msg_mailtest", Value::record());
    std::vector<std::string> argv = mailer().argv();
    ASSERT_EQ(argv.size(), 8u);
    EXPECT_EQ(argv[4], "-from:from@test.org");
    EXPECT_EQ(argv[5], "-host:tuser:tpw@smtp.test.org");
    EXPECT_EQ(argv[7], "-body:" + body);

    mailer().install("cmail.exe", 1);
    EXPECT_EQ(as_admin("msg_mailtest", Value::record()), reply_of("msg_mailtest", Value::of({{"status", true}})))
        << "a failed mail passes on the absent outcome";
}

TEST_P(MsgLinkTest, RawPushReachesEveryLinkOfTheUser) {
    Value request = Value::of({{"ws_vyid", kUser}, {"cmd", "msg"}, {"text", "hello"}});
    EXPECT_EQ(as_admin("msg_ws_sendmsg", request),
              reply_of("msg_ws_sendmsg", Value::of({{"result", -3}, {"status", false}})))
        << "not online";
    // An online entry and registered links are both added before the push is tried again. Links
    // may be numbers or text, here 5 and "w9".
    host().cache_set(online_key(kUser), "{}");
    ws_reg(host(), kUser, kWsRegAdd, "phone", 5);
    ws_reg(host(), kUser, kWsRegAdd, "tablet", "w9");
    // The result is 1 although two links are reached, so it is not a count of links.
    EXPECT_EQ(as_admin("msg_ws_sendmsg", request),
              reply_of("msg_ws_sendmsg", Value::of({{"result", 1}, {"status", true}})));
    std::vector<test::FakeHost::SentWs> pushed = host().sent_ws();
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_EQ(pushed[0].link, Value(5));
    EXPECT_EQ(pushed[1].link, Value("w9"));
    // The pushed text is the whole request as JSON, with its own cmd "msg" and ws_vyid still in
    // it.
    EXPECT_EQ(json_read(pushed[0].text).value, request);
}

TEST_P(MsgLinkTest, FreshIdsAndTheConsoleBlock) {
    Value first = as_user(kUser, "msg_getuuid", Value::record());
    EXPECT_EQ(first["status"], Value(true));
    // Version 4 form: the third group starts with 4 and the fourth with 8, 9, a or b.
    std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(first["uuid"].as_text(), v4)) << first["uuid"].as_text();
    EXPECT_NE(as_user(kUser, "msg_getuuid", Value::record())["uuid"], first["uuid"]);

    testing::internal::CaptureStdout();
    Value reply = as_user(kUser, "msg_sendspace", Value::of({{"msg", "marker"}}));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply, reply_of("msg_sendspace", Value::of({{"result", 0}})));
    std::vector<std::string> lines = split(console, "\n");
    // The output ends in a newline, so splitting yields an empty tenth element. The second line is
    // the current time and can only be checked by parsing it.
    ASSERT_EQ(lines.size(), 10u) << console;
    EXPECT_EQ(lines[0], "VYNODE version 1.0");
    EXPECT_TRUE(datestrtotime(lines[1])) << lines[1];
    std::vector<std::string> rest(lines.begin() + 2, lines.end());
    EXPECT_EQ(rest, (std::vector<std::string>{"==================", "", "", "marker", "", "", "==================", ""}));
}

INSTANTIATE_TEST_SUITE_P(MsgLink, MsgLinkTest, testing::ValuesIn(test_database_labels()), test_database_name);

// From 23:59:00 to midnight is 60 seconds and to 00:01:01 another 61, which makes 121. Comparing a
// difference keeps the machine's zone offset out of the expected number.
TEST(MsgLinkText, DatestrtotimeReadsLocalTime) {
    std::optional<int64_t> early = datestrtotime("2024-03-09 23:59:00");
    std::optional<int64_t> late = datestrtotime("2024-03-10 00:01:01");
    ASSERT_TRUE(early && late);
    EXPECT_EQ(*late - *early, 121);
    std::time_t now = std::time(nullptr);
    EXPECT_EQ(datestrtotime(local_time_text(now)), int64_t(now));
    // Malformed text gives an empty optional, not 0, which would itself be a valid time. The cases
    // cover missing parts, a wrong or doubled separator, non-digits, trailing text and a leading
    // sign.
    for (const char* bad : {"", "2024-03-09", "2024-03-09 23:59", "2024-03-09T23:59:00", "2024-3-x 1:2:3",
                            "2024-03-09 23:59:00 extra", "2024-03-09  23:59:00", "-2024-03-09 23:59:00"})
        EXPECT_FALSE(datestrtotime(bad)) << bad;
}

}  // namespace
}  // namespace vy
