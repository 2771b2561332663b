/*
 * Posts gateway requests to a front node's route page and checks both ends: what goes out to the
 * central node and what is written back to the client. The fixture builds the node on a fake host,
 * which answers each relayed request with a reply set beforehand. A test therefore sets its reply,
 * calls post(), then reads the host's records and splits the written response into bodies. Link
 * numbers start at 100 on a new host, which lets the tests spell out which link was reused,
 * replaced or closed.
 */
#include "core/app/relay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/events_fixture.h"
#include "core/lib/cache_keys.h"
#include "core/lib/fake_page.h"
#include "core/lib/urlencoded.h"

namespace vy::test {
namespace {

class RelayFront : public NodeOnFakeHost {
protected:
    // The base restart comes first, and the node it leaves is then made a front node again; a test
    // that restarts midway would otherwise go on with a node that was not set up to relay.
    void restart() override {
        NodeOnFakeHost::restart();
        make_front_node();
    }

    // Posts the gateway request to the front node's route page; gives what the page wrote.
    std::string post(const Value& request, const std::string& authorization = "") {
        // The JSON travels in the form field "data" and has to be URL-encoded, or an "&" or "+"
        // inside a value would be read as form syntax.
        FakeRequest http = FakeRequest()
                               .with_method("POST")
                               .with_path("/route")
                               .with_content_type("application/x-www-form-urlencoded")
                               .with_body({"data=" + url_encode(json_write(request))});
        if (!authorization.empty()) http.headers.emplace_back("Authorization", authorization);
        FakePage page(std::move(http));
        // What the page writes to stderr is captured and dropped to keep the test output short.
        // Each capture must be ended before the next begins, as GoogleTest allows only one at a
        // time.
        testing::internal::CaptureStderr();
        route_page(*app_, page);
        testing::internal::GetCapturedStderr();
        return page.written();
    }

    // The bodies of the complete replies in a response, each read as JSON.
    static std::vector<Value> reply_bodies(const std::string& written) {
        std::vector<Value> bodies;
        const std::string status = "HTTP/1.1 200 OK\r\n";
        size_t at = written.find(status);
        // The first status line must stand at the very start, so stray output before it fails the
        // test. A response with no 200 status line gives an empty list.
        EXPECT_EQ(at, 0u) << written;
        while (at != std::string::npos) {
            // The search resumes past the current status line, otherwise it would find the same
            // one again. Each reply runs up to the next status line, and the last one to the end
            // of the text.
            size_t next = written.find(status, at + status.size());
            std::string reply = written.substr(at, next == std::string::npos ? std::string::npos : next - at);
            size_t body = reply.find("\r\n\r\n");
            EXPECT_NE(body, std::string::npos) << reply;
            bodies.push_back(read_json(reply.substr(body + 4)));
            at = next;
        }
        return bodies;
    }

    // Builds the reply of a request that was answered: code 1 and one {"data": text} entry per
    // answer. The texts go in as given, so a test can also pass one that cannot be read.
    static RequestReply answered(std::vector<std::string> texts) {
        RequestReply reply;
        reply.code = 1;
        reply.answers = Value::record();
        for (auto& text : texts) reply.answers.push(Value::of({{"data", text}}));
        return reply;
    }

    Value relayed_request() {
        auto connected = host().connected();
        auto sent = host().sent();
        EXPECT_EQ(connected.size(), 1u);
        EXPECT_EQ(sent.size(), 1u);
        // The size checks above only note a failure and let the function go on, so this return
        // keeps the indexing below off an empty list.
        if (connected.empty() || sent.empty()) return {};
        EXPECT_EQ(connected[0].host, "central.test");
        EXPECT_EQ(connected[0].port, 10600);
        EXPECT_EQ(sent[0].link, connected[0].link);
        return read_tabletext(sent[0].text);
    }

    // Builds the reply of a request that got no answer. The tests use code 0 for a timeout and -1
    // for a link that had already closed.
    static RequestReply failed(int64_t code, const char* data) {
        RequestReply reply;
        reply.code = code;
        reply.data = data;
        return reply;
    }
};

TEST_F(RelayFront, LoginGoesOutOnItsOwnLinkAfterItsRegistration) {
    host().set_request_reply(answered({tabletext_write(Value::of({{"code", 0}}))}));
    Value login = Value::of({{"functionname", "loginfortype"}, {"username", "alice"}, {"password", "pw"}});
    post(login);
    post(login);

    auto connected = host().connected();
    ASSERT_EQ(connected.size(), 2u) << "one new link per login";
    EXPECT_EQ(connected[0].host, "central.test");
    EXPECT_EQ(connected[0].port, 10600);
    // Each login connects, sends its registration and then asks on that same link. The second
    // login opens 101 although 100 was answered: a login link is not shared.
    std::vector<std::string> order = {"connect 100", "send 100", "request on 100",
                                      "connect 101", "send 101", "request on 101"};
    EXPECT_EQ(host().log(), order);
    Value registration = read_tabletext(host().sent()[0].text);
    // The whole record is compared, so this also checks that the password is not part of the
    // registration. The login itself is sent()[1], since the host records request_on among the
    // sends.
    EXPECT_EQ(registration, Value::of({{"functionname", "loginforregcid"}, {"username", "alice"}}));
    EXPECT_EQ(read_tabletext(host().sent()[1].text)["functionname"], Value("loginfortype"));
    EXPECT_TRUE(host().requests().empty());
    // The second login of the name replaces the first one's mark (the central node closes it).
    EXPECT_TRUE(host().cache_get(relay_link_key(100)).is_absent());
    EXPECT_TRUE(host().cache_get(relay_link_key(101)).is_present());
    EXPECT_TRUE(host().closed().empty());
}

TEST_F(RelayFront, FailedLoginClosesItsLink) {
    RequestReply timeout;
    timeout.data = "timeout";
    struct Case {
        // Here the request is answered but the central node's own code is 2, not 0. The second
        // case gets no answer at all; both must end with the link closed and its mark gone.
        const char* name;
        RequestReply reply;
    } cases[] = {{"refused", answered({tabletext_write(Value::of({{"code", 2}, {"info", "no"}}))})},
                 {"timeout", timeout}};
    int64_t link = 100;
    for (const auto& c : cases) {
        host().set_request_reply(c.reply);
        post(Value::of({{"functionname", "loginfortype"}, {"username", "alice"}}));
        EXPECT_EQ(host().closed().back(), link) << c.name;
        EXPECT_TRUE(host().cache_get(relay_link_key(link)).is_absent()) << c.name;
        ++link;
    }
}

TEST_F(RelayFront, RequestGoesOutMarkedWithTheAuthorizationHeader) {
    host().set_request_reply(answered({tabletext_write(Value::of({{"code", 0}}))}));
    post(Value::of({{"functionname", "msg_send"}, {"text", "hi"}}), "Bearer abc.def");
    Value request = relayed_request();
    // The header value is passed on whole, with its "Bearer " prefix, and transfrom is added to
    // the posted fields.
    EXPECT_EQ(request, Value::of({{"functionname", "msg_send"}, {"text", "hi"}, {"transfrom", 1000},
                                  {"bearer", "Bearer abc.def"}}));

    // relayed_request() expects exactly one connection and one send, so the second half needs a
    // host with empty records.
    restart();
    post(Value::of({{"functionname", "msg_send"}}));
    EXPECT_FALSE(relayed_request().has("bearer"));
}

TEST_F(RelayFront, AnsweredLinksAreKeptForLaterRequestsAndOthersClosed) {
    Value request = Value::of({{"functionname", "a"}});
    host().set_request_reply(answered({tabletext_write(Value::of({{"code", 0}}))}));
    post(request);
    post(request);
    // The first two posts share link 100. The third gets this queued timeout on it, so 100 is
    // closed and the fourth post opens 101.
    host().queue_request_reply(failed(0, "timeout"));  // a late answer must not reach the next request
    EXPECT_EQ(reply_bodies(post(request))[0], Value::of({{"result", 0}, {"data", "timeout"}}));
    EXPECT_EQ(host().closed(), std::vector<int64_t>{100});
    post(request);
    // An idle link the central node closed took nothing: the request goes out on a new one.
    host().queue_request_reply(failed(-1, "link closed"));
    // The fifth post tries the kept link 101, gets -1, closes it and repeats the request on 102,
    // where the set reply answers. The client sees only that answer, not the failed try.
    EXPECT_EQ(reply_bodies(post(request))[0], Value::of({{"code", 0}}));
    EXPECT_EQ(host().closed(), (std::vector<int64_t>{100, 101}));
    std::vector<std::string> order = {"connect 100",   "request on 100", "request on 100", "request on 100",
                                      "connect 101",   "request on 101", "request on 101", "connect 102",
                                      "request on 102"};
    EXPECT_EQ(host().log(), order);

    // With no idle links allowed, the kept link 102 still carries this request and is closed after
    // it. A new link would have added 103 to the closed list.
    set_setting("transit", Value::of({{"enable", true}, {"host", "central.test"}, {"port", 10600}, {"idle_links", 0}}));
    post(request);
    EXPECT_EQ(host().closed(), (std::vector<int64_t>{100, 101, 102})) << "none kept";
}

TEST_F(RelayFront, EachAnswerIsOneCompleteJsonReply) {
    // The extra fields and the list in the second answer are there to show that records reach the
    // client with nothing removed or changed.
    Value first = Value::of({{"cmd", "fun"}, {"op", "a"}, {"transresult", 7}, {"websocket_name", "w"}});
    Value second = Value::of({{"cmd", "fun"}, {"op", "b"}, {"list", Value::list({1, 2})}});
    host().set_request_reply(answered({tabletext_write(first), tabletext_write(second)}));
    std::vector<Value> bodies = reply_bodies(post(Value::of({{"functionname", "a"}})));
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], first);
    EXPECT_EQ(bodies[1], second);
}

TEST_F(RelayFront, FailedRequestAnswersTheRelayFailure) {
    RequestReply timeout;
    timeout.code = 0;
    timeout.data = "timeout";
    host().set_request_reply(timeout);
    std::vector<Value> bodies = reply_bodies(post(Value::of({{"functionname", "a"}})));
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0], Value::of({{"result", 0}, {"data", "timeout"}}));
}

TEST_F(RelayFront, UnreadableAnswerEndsWithTheErrorReplyAfterTheAnswersBefore) {
    Value first = Value::of({{"cmd", "fun"}, {"op", "a"}});
    // The bad text stands between two good ones: the first answer still goes out, the error reply
    // follows, and the third answer is dropped, hence two bodies and not three.
    host().set_request_reply(answered({tabletext_write(first), "{oops", tabletext_write(first)}));
    std::vector<Value> bodies = reply_bodies(post(Value::of({{"functionname", "a"}})));
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], first);
    EXPECT_EQ(bodies[1]["cmd"], Value("error"));
    // The 500 is only in the body. reply_bodies() splits at 200 status lines, so the error reply
    // itself goes out with status 200.
    EXPECT_EQ(bodies[1]["code"], Value(500));
}

TEST_F(RelayFront, TextTrueInEnableLeavesACentralNode) {
    // Only a boolean true makes the node relay. With the text "true" it handles the request
    // itself, so nothing connects and the client gets the node's own 403.
    set_setting("transit", Value::of({{"enable", "true"}, {"host", "central.test"}, {"port", 10600}}));
    std::string written = post(Value::of({{"functionname", "no_such_row"}}), "Bearer x");
    EXPECT_TRUE(host().connected().empty());
    EXPECT_EQ(written.rfind("HTTP/1.1 403 Forbidden", 0), 0u) << written;
}

}  // namespace
}  // namespace vy::test
