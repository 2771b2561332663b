/*
 * Drives the HTTP client and the push code against loopback servers that record what they receive,
 * so both the request sent and the reply handed back can be checked locally. The client tests call
 * the http functions directly. The PushTest fixture writes its two servers' URLs into the
 * mobilepush setting, then tests run the push operations through as_user or internal, or put rows
 * in the pushmsg table for pushservice to send. A test sets a server's canned reply before the
 * call and reads the recorded requests after it.
 */
#include "core/lib/push.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/http_client.h"
#include "core/lib/json.h"
#include "core/lib/multipart.h"
#include "core/lib/schema.h"
#include "messaging/schema.h"
#include "support/loopback_http_server.h"
#include "support/recording_node.h"
#include "support/value_printer.h"

namespace vy {
namespace {

using test::LoopbackHttpServer;
using test::ReceivedRequest;

// The form a request carried, with its field names in the order sent.
struct SentForm {
    // Kept apart from the values so that a test can assert the order of the fields on its own.
    std::vector<std::string> names;
    Value fields;
};

// Reads the body with the boundary given in the Content-Type header. A parse error is recorded
// with EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
SentForm sent_form(const ReceivedRequest& request) {
    Parsed parsed = multipart_read(request.header("Content-Type"), request.body);
    EXPECT_TRUE(parsed.ok()) << parsed.error;
    SentForm form{{}, parsed.value};
    for (const auto& [key, value] : parsed.value.as_record()) form.names.push_back(key.as_text());
    return form;
}

// ---- The HTTP client ----

TEST(PushHttpClient, FormPostSendsFieldsInOrderAndHeaderLinesVerbatim) {
    LoopbackHttpServer service;
    service.set_reply(201, "made");
    // The names are out of alphabetical order, so a client that sorted them would fail. The value
    // with a line break matters because CRLF also separates multipart parts, and the empty value
    // must still arrive as a field.
    HttpResponse response = http_post_form(service.url() + "/a/b?x=1", {{"z", "last letter"}, {"a", "x\r\ny"}, {"m", ""}},
                                           {"Authorization:key=abc", "X-Extra: 1"});
    ASSERT_TRUE(response.ok()) << response.error;
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "made");
    ASSERT_EQ(service.requests().size(), 1u);
    ReceivedRequest request = service.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/a/b?x=1");
    // The raw lines are searched because the missing space after the colon is part of what must
    // survive.
    EXPECT_NE(std::find(request.header_lines.begin(), request.header_lines.end(), "Authorization:key=abc"),
              request.header_lines.end())
        << "the header line was rewritten";
    EXPECT_EQ(request.header("X-Extra"), "1");
    SentForm form = sent_form(request);
    EXPECT_EQ(form.names, (std::vector<std::string>{"z", "a", "m"}));
    EXPECT_EQ(form.fields, Value::of({{"z", "last letter"}, {"a", "x\r\ny"}, {"m", ""}}));
}

TEST(PushHttpClient, GetAndRawBodyPosts) {
    LoopbackHttpServer service;
    service.set_reply(200, "{\"ok\":1}");
    HttpResponse got = http_get(service.url() + "/q?a=b", {"Accept: text/plain"});
    ASSERT_TRUE(got.ok()) << got.error;
    EXPECT_EQ(got.body, "{\"ok\":1}");
    HttpResponse posted = http_post_body(service.url() + "/p", "{\"k\":\"v\"}", "application/json");
    ASSERT_TRUE(posted.ok()) << posted.error;

    // Requests are listed in order of arrival, so the GET is at 0 and the POST at 1. The count is
    // asserted first because the indexing below relies on it.
    std::vector<ReceivedRequest> requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/q?a=b");
    EXPECT_EQ(requests[0].header("Accept"), "text/plain");
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[1].body, "{\"k\":\"v\"}");
}

// ok() tells whether the exchange completed, not whether the server was content. With a 500 it
// stays true and error is unset, so callers that care must look at status.
TEST(PushHttpClient, AnErrorStatusStillGivesItsBody) {
    LoopbackHttpServer service;
    service.set_reply(500, "broken");
    HttpResponse response = http_post_body(service.url(), "x", "text/plain");
    ASSERT_TRUE(response.ok()) << response.error;
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.body, "broken");
}

// A failed exchange has one shape whatever the cause: ok() is false, status is 0 and the body is
// empty. The error text must leave out the host and the query, since a key may travel in the URL.
TEST(PushHttpClient, FailedExchangesGiveAnErrorThatNamesNoAddress) {
    LoopbackHttpServer hangs_up;
    hangs_up.set_reply(200, std::string(64, 'x'));
    LoopbackHttpServer too_large;
    too_large.set_reply(200, std::string(2000, 'x'));
    hangs_up.hang_up_without_answer();
    HttpLimits small;
    // The 2000-byte reply is twice this limit. Going over it fails the whole exchange instead of
    // returning the first 1000 bytes.
    small.max_body_bytes = 1000;
    // The exchanges run while this array is being initialised, so the servers and the limit have
    // to be ready above it. The last case shows that a file URL is refused, which keeps http_get
    // from reading local files.
    struct Case {
        const char* name;
        HttpResponse response;
    } cases[] = {
        {"refused", http_post_body("http://127.0.0.1:" + std::to_string(test::unused_loopback_port()) + "/s?key=SECRET",
                                   "SECRET", "text/plain")},
        {"hung up", http_get(hangs_up.url() + "/s?key=SECRET")},
        {"too large", http_get(too_large.url() + "/s?key=SECRET", {}, small)},
        {"not http", http_get("file:///etc/passwd")},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.response.ok()) << c.name;
        EXPECT_EQ(c.response.status, 0) << c.name;
        EXPECT_EQ(c.response.body, "") << c.name;
        // In the refused case the word is in the posted body as well as the URL, so this covers
        // both.
        EXPECT_EQ(c.response.error.find("SECRET"), std::string::npos) << c.name << ": " << c.response.error;
        EXPECT_EQ(c.response.error.find("127.0.0.1"), std::string::npos) << c.name << ": " << c.response.error;
    }
}

// ---- The senders and the queue ----

constexpr const char* kSecret = "vendor-secret-1";
// Like the vendor secret, a distinctive text that can be searched for in console output and error
// messages.
constexpr const char* kAppKey = "relay-appkey-1";

// Gives each test a node plus two recording servers. GoogleTest builds a new fixture object per
// test, so the request lists start empty and a test can index them from 0.
class PushTest : public test::RecordingNodeTest {
protected:
    // The base set-up comes first, and the settings are then written on top of it. The servers are
    // members, so they already exist and have URLs by this point.
    void SetUp() override {
        RecordingNodeTest::SetUp();
        point_push_settings_at(vendor_.url(), relay_.url());
    }
    // Writes the whole record, secrets included. Tests call it again after SetUp to redirect both
    // kinds of push, for example to a closed port.
    void point_push_settings_at(const std::string& vendor, const std::string& relay) {
        set_setting("mobilepush", Value::of({{"vendorurl", vendor},
                                             {"vendorsecret", kSecret},
                                             {"relayurl", relay},
                                             {"relayappkey", kAppKey}}));
    }
    // Points at a port with no listener, so a connection fails at once instead of getting an HTTP
    // answer.
    std::string closed_url() { return "http://127.0.0.1:" + std::to_string(test::unused_loopback_port()); }

    std::vector<Value> queue() { return db().rowsa("SELECT * FROM pushmsg ORDER BY createdate"); }
    // Takes createdate as a parameter so that a test fixes the age of its rows. The ASSERT ends
    // this helper alone; the calling test goes on after a failed insert.
    void queue_row(const std::string& sid, const std::string& msg, int64_t status, int64_t inum, const std::string& at) {
        ASSERT_TRUE(db().exec("INSERT INTO pushmsg (sid, msg, status, inum, createdate) VALUES (?, ?, ?, ?, ?)",
                              {sid, msg, status, inum, at})
                        .ok);
    }
    Value row(const std::string& sid) { return db().first("SELECT * FROM pushmsg WHERE sid = ?", {sid}).row; }

    // Receives what xiaomipush sends, while relay_ below receives what jiguangpush sends.
    LoopbackHttpServer vendor_;
    LoopbackHttpServer relay_;
};

TEST_P(PushTest, VendorPushSendsTheSixFieldsWithTheKeyHeader) {
    vendor_.set_reply(200, R"({"result":"ok","code":0})");
    // The numeric vyid becomes the text alias, msg becomes payload, and title fills both title and
    // description. The vendor's JSON comes back in data as unparsed text, next to the cmd and op
    // of the call.
    Value reply = as_user(kAdmin, "xiaomipush", Value::of({{"vyid", 10001234}, {"msg", "hello"}, {"title", "Ann wrote"}}));
    EXPECT_EQ(reply, Value::of({{"result", 0},
                                {"data", R"({"result":"ok","code":0})"},
                                {"cmd", "fun"},
                                {"op", "xiaomipush"}}));
    ASSERT_EQ(vendor_.requests().size(), 1u);
    ReceivedRequest request = vendor_.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v2/message/alias");
    EXPECT_NE(std::find(request.header_lines.begin(), request.header_lines.end(),
                        std::string("Authorization:key=") + kSecret),
              request.header_lines.end());
    SentForm form = sent_form(request);
    EXPECT_EQ(form.names, (std::vector<std::string>{"alias", "payload", "restricted_package_name", "title",
                                                    "pass_through", "description"}));
    EXPECT_EQ(form.fields, Value::of({{"alias", "10001234"},
                                      {"payload", "hello"},
                                      {"restricted_package_name", "com.brenwick.kelvane"},
                                      {"title", "Ann wrote"},
                                      {"pass_through", "0"},
                                      {"description", "Ann wrote"}}));
}

// With no arguments the alias falls back to "0" and the texts to empty, yet the push is still
// sent. Even a 401 gives result 0, so the refusal shows up in data and nowhere else. The caller is
// an administrator because a plain user is refused the target 0.
TEST_P(PushTest, VendorPushDefaultsAndAnErrorAnswerPassedOnUnread) {
    vendor_.set_reply(401, "unauthorized");
    Value reply = as_user(kAdmin, "xiaomipush", Value::record());
    EXPECT_EQ(reply["result"], Value(0));
    EXPECT_EQ(reply["data"], Value("unauthorized"));
    SentForm form = sent_form(vendor_.requests().at(0));
    EXPECT_EQ(form.fields["alias"], Value("0"));
    EXPECT_EQ(form.fields["payload"], Value(""));
    EXPECT_EQ(form.fields["title"], Value(""));
    EXPECT_EQ(form.fields["description"], Value(""));
}

TEST_P(PushTest, RelayPushSendsTheThreeFieldsAndPrintsNoKey) {
    relay_.set_reply(200, "queued");
    // The sender prints the recipient, the message and the relay's answer. Capture must surround
    // the call, and it ends before the assertions so that their own failure output stays visible.
    testing::internal::CaptureStdout();
    Value reply = as_user(kAdmin, "jiguangpush", Value::of({{"vyid", "10001234"}, {"msg", "hi there"}}));
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reply, Value::of({{"result", 0}, {"data", "queued"}, {"cmd", "fun"}, {"op", "jiguangpush"}}));
    ReceivedRequest request = relay_.requests().at(0);
    EXPECT_EQ(request.target, "/jpush-vy/push.php");
    SentForm form = sent_form(request);
    // The app key travels as a form field here, not in a header as the vendor's secret does, which
    // is why the console check below matters.
    EXPECT_EQ(form.names, (std::vector<std::string>{"appkey", "msg", "alias"}));
    EXPECT_EQ(form.fields, Value::of({{"appkey", kAppKey}, {"msg", "hi there"}, {"alias", "10001234"}}));
    EXPECT_NE(console.find("10001234"), std::string::npos) << console;
    EXPECT_NE(console.find("hi there"), std::string::npos) << console;
    EXPECT_NE(console.find("queued"), std::string::npos) << console;
    EXPECT_EQ(console.find(kAppKey), std::string::npos) << console;
}

// When no answer arrives there is no body to pass on, so the operation throws instead of returning
// result 0. The message may say that the service did not answer, but not where it was or which
// secret was used.
TEST_P(PushTest, AFailedExchangeOrAMissingSettingEndsWithTheErrorReply) {
    point_push_settings_at(closed_url(), closed_url());
    for (const char* op : {"xiaomipush", "jiguangpush"}) {
        try {
            as_user(kAdmin, op, Value::of({{"vyid", 1}, {"msg", "m"}}));
            ADD_FAILURE() << op << " answered";
        } catch (const std::runtime_error& e) {
            std::string message = e.what();
            EXPECT_NE(message.find("did not answer"), std::string::npos) << message;
            EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
            EXPECT_EQ(message.find("127.0.0.1"), std::string::npos) << message;
        }
    }
    // An empty record takes away the URLs and keys together; both operations must then throw.
    set_setting("mobilepush", Value::record());
    EXPECT_THROW(as_user(kAdmin, "xiaomipush", Value::record()), std::runtime_error);
    EXPECT_THROW(as_user(kAdmin, "jiguangpush", Value::record()), std::runtime_error);
}

TEST_P(PushTest, APlainUserPushesOnlyToUsersHeSharesAConversationWith) {
    vendor_.set_reply(200, "ok");
    relay_.set_reply(200, "ok");
    constexpr int64_t kUser = 5, kFriend = 6, kGroupmate = 7, kStranger = 8;
    // The right to push is worked out from message_list and roomuser, so the messaging tables have
    // to exist before the rows below go in.
    ensure_tables(db(), messaging_tables());
    // The conversation is stored as sent from 6 to 5, while the push goes from 5 to 6, so the
    // right must hold in both directions.
    ASSERT_TRUE(db().exec("INSERT INTO message_list (msglistid, sendvyid, tovyid) VALUES ('6>5', 6, 5)").ok);
    // Users 5 and 7 share room 77. User 8 is in room 78 without 5, which shows that belonging to
    // some group is not enough.
    ASSERT_TRUE(db().exec("INSERT INTO roomuser (roomid, vyid) VALUES (77, 5), (77, 7), (78, 8)").ok);
    struct Case {
        const char* name;
        int64_t sender;
        int64_t to;
        bool sent;
    } cases[] = {
        {"a friend in a conversation", kUser, kFriend, true},
        {"a member of a shared group", kUser, kGroupmate, true},
        {"oneself", kUser, kUser, true},
        {"a stranger", kUser, kStranger, false},
        {"nobody", kUser, 0, false},
        {"an administrator to a stranger", kAdmin, kStranger, true},
    };
    for (const Case& c : cases) {
        for (const char* op : {"xiaomipush", "jiguangpush"}) {
            // The servers keep their requests across all cases, so the difference is compared: the
            // first case takes the total from 0 to 1 and then to 2. A refusal must give -403 and
            // also leave the total unchanged.
            size_t before = vendor_.requests().size() + relay_.requests().size();
            Value reply = as_user(c.sender, op, Value::of({{"vyid", c.to}, {"msg", "m"}, {"title", "t"}}));
            size_t after = vendor_.requests().size() + relay_.requests().size();
            EXPECT_EQ(after - before, c.sent ? 1u : 0u) << c.name << ": " << op;
            EXPECT_EQ(reply["result"], c.sent ? Value(0) : Value(-403)) << c.name << ": " << op;
        }
    }
    // The same stranger that user 5 was refused is reached here, because an internal call is not
    // bound by the conversation rule.
    Value internal_push = internal("xiaomipush", Value::of({{"vyid", kStranger}, {"msg", "m"}}));
    EXPECT_EQ(internal_push["result"], Value(0)) << "the node's own handlers reach anyone";
}

TEST_P(PushTest, QueuedEntryStartsUntried) {
    std::string entry = json_write(Value::of({{"vyid", 7}, {"msg", "hello"}, {"title", "Ann给你发送了一条消息"}}));
    // pushmsg_insert builds the statement without running it, so the caller decides when to
    // execute it. The entry is stored as the same JSON text, non-ASCII title included, with a
    // generated sid.
    Statement insert = pushmsg_insert(entry);
    ASSERT_TRUE(db().exec(insert.sql, insert.params).ok);
    std::vector<Value> rows = queue();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["sid"].as_text().size(), 36u);
    EXPECT_EQ(rows[0]["msg"], Value(entry));
    EXPECT_EQ(numint(rows[0]["status"]), 0);
    EXPECT_EQ(numint(rows[0]["inum"]), 0);
    EXPECT_TRUE(datestrtotime(rows[0]["createdate"].as_text()).has_value()) << json_write(rows[0]);
}

// A row is picked while its status is 0 and its inum is below 3. Each try adds one to inum, and
// status becomes 1 once the vendor has answered.
TEST_P(PushTest, QueueSenderSendsEachQueuedEntryOnceAndCountsAttempts) {
    // Here msg is a record, not text, so the payload has to carry it as JSON.
    std::string entry = json_write(Value::of({{"vyid", 42}, {"msg", Value::of({{"text", "hi"}})}, {"title", "T"}}));
    queue_row("a-sent-earlier", entry, 1, 1, "2024-01-01 00:00:00");
    queue_row("b-entry", entry, 0, 0, "2024-01-02 00:00:00");
    queue_row("c-empty", "", 0, 0, "2024-01-03 00:00:00");
    queue_row("d-tried-enough", entry, 0, 3, "2024-01-04 00:00:00");
    queue_row("e-not-json", "{oops", 0, 0, "2024-01-05 00:00:00");
    // An error status still counts as an answer, so the entry is marked as sent and is not
    // repeated.
    vendor_.set_reply(500, "vendor refused");

    EXPECT_EQ(pushservice(node()), 0);
    ASSERT_EQ(vendor_.requests().size(), 1u) << "one send, whatever the vendor answered";
    SentForm form = sent_form(vendor_.requests()[0]);
    EXPECT_EQ(form.fields["alias"], Value("42"));
    // Parsed before comparing, so the spacing of the JSON text does not matter.
    EXPECT_EQ(json_read(form.fields["payload"].as_text()).value, Value::of({{"text", "hi"}}));
    EXPECT_EQ(form.fields["title"], Value("T"));
    struct Expected {
        const char* sid;
        int64_t status;
        int64_t inum;
    };
    // b-entry goes from 0/0 to 1/1. The empty and the malformed entry use up an attempt but keep
    // status 0, and neither stops the run. The rows already sent or already at three attempts are
    // not touched.
    for (const Expected& e : std::vector<Expected>{
             {"a-sent-earlier", 1, 1}, {"b-entry", 1, 1}, {"c-empty", 0, 1}, {"d-tried-enough", 0, 3}, {"e-not-json", 0, 1}}) {
        EXPECT_EQ(numint(row(e.sid)["status"]), e.status) << e.sid;
        EXPECT_EQ(numint(row(e.sid)["inum"]), e.inum) << e.sid;
    }

    // c-empty stands at 1 after the first run. The next two runs bring it to 2 and 3, and the last
    // one must pass it over.
    for (int run = 0; run < 3; ++run) pushservice(node());
    EXPECT_EQ(numint(row("c-empty")["inum"]), 3) << "an empty entry is tried three times, then left";
    EXPECT_EQ(vendor_.requests().size(), 1u);
}

// Unlike a 500, a refused connection leaves status at 0, so the row stays due for a later run with
// one attempt used. pushservice returns 0 here too, where the direct operations would throw.
TEST_P(PushTest, QueueSenderKeepsARowWhoseExchangeFailed) {
    point_push_settings_at(closed_url(), closed_url());
    queue_row("only", json_write(Value::of({{"vyid", 1}, {"msg", "m"}, {"title", "t"}})), 0, 0, "2024-01-01 00:00:00");
    EXPECT_EQ(pushservice(node()), 0);
    EXPECT_EQ(numint(row("only")["status"]), 0);
    EXPECT_EQ(numint(row("only")["inum"]), 1);
}

// TEST_P bodies run only through an instantiation; this one repeats them for each database label.
INSTANTIATE_TEST_SUITE_P(Push, PushTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
