// The JSON gateway over real HTTP against a running node.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/lib/json.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "support/forged_token.h"

namespace vy::test {
namespace {

// Has to equal the key in kSettings, because the raw string there cannot take the constant. The
// node checks tokens against that one while token() signs with this one.
constexpr const char* kKey = "gateway-test-key";

// The exempt entries join module and function with an underscore, and a request without a module
// counts as module fun, so fun_nothing covers a bare "nothing". The tests that post without a
// token depend on these names. echo_echo is left out on purpose of the token user test, which must
// sign in to call it. The user 1001 under admins is the one token() signs for.
const char* kSettings = R"(
[auth]
type = "jwt"
key = "gateway-test-key"
url = "localhost"
exempt = ["fun_nothing", "echo_open", "echo_nothing", "echo_empty", "echo_fail", "nomodule_x", "room_nothing"]
admins = [1001]

[webserver]
site_root = "html"

[database]
type = "sqlite3"
[database.conn]
path = "gateway.sqlite3"
)";

// Drives one node process over real HTTP, started once and shared by the whole suite through
// static members. Each test builds a request, usually with post_form() and a token from token(),
// sends it to the node's web port and compares the status, headers or parsed JSON of the reply.
// The node is not reset between tests, so a test must not leave behind state that another one
// would trip over.
class Gateway : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // When the constructor throws, node_ is never assigned and stays null. The message is kept
        // so that SetUp() can print it in each test.
        try {
            node_ = new NodeProcess(VYNODE_ECHO_BINARY, kSettings);
        } catch (const std::exception& e) {
            start_error_ = e.what();
            return;
        }
        // site_root is html, so hello.txt lies inside the served directory and secret.txt one
        // level above it. Both streams are temporaries that close at the end of their statement,
        // so the content is written out before a test asks for it.
        std::ofstream(node_->workdir() + "/html/hello.txt") << "hello static";
        std::ofstream(node_->workdir() + "/secret.txt") << "outside the root";
    }
    // A node that failed to start fails every test instead of skipping it.
    void SetUp() override { ASSERT_NE(node_, nullptr) << start_error_; }
    static void TearDownTestSuite() {
        // Deleting null does nothing, so this also holds after a failed start.
        delete node_;
        node_ = nullptr;
    }

    // The default time is evaluated anew at each call, so a token is fresh unless the caller
    // passes an older signing time.
    static std::string token(const std::string& key = kKey, int64_t signed_at = std::time(nullptr)) {
        Value user = Value::of({{"vyid", 1001}, {"svyname", "tester"}});
        return token_sign(user, key, signed_at).payload.as_text();
    }

    // Only data is URL-encoded here. extra_fields is appended as it stands, so it must start with
    // & and already be encoded. An empty bearer sends no Authorization header at all, which is how
    // the exempt functions are called without a user.
    static HttpReply post_form(const std::string& data, const std::string& bearer = "",
                               const std::string& extra_fields = "") {
        std::map<std::string, std::string> headers;
        if (!bearer.empty()) headers["Authorization"] = "Bearer " + bearer;
        return http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                         "data=" + url_encode(data) + extra_fields, headers);
    }

    // Uses EXPECT because the ASSERT macros return without a value and do not compile in a
    // function that returns one. A body that does not parse is recorded as a failure, and the
    // caller goes on with whatever value the parser left.
    static Value body_json(const HttpReply& reply) {
        Parsed p = json_read(reply.body);
        EXPECT_TRUE(p.ok()) << p.error << " in " << reply.raw;
        return p.value;
    }

    static NodeProcess* node_;
    static std::string start_error_;
};
NodeProcess* Gateway::node_ = nullptr;
std::string Gateway::start_error_;

TEST_F(Gateway, TokenRefusalsWriteThe403Reply) {
    // This function is not in the exempt list, so the request depends on its token alone.
    const std::string request = R"({"functionname":"msg_getoffline"})";
    // Signed five seconds longer ago than a token lives, so it has already run out when it is
    // sent.
    std::string expired = token(kKey, std::time(nullptr) - kTokenLifetimeSeconds - 5);
    // The "seven characters" case is the word Bearer and its space with no token behind it.
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
    } cases[] = {
        {"no token", {}},
        {"other key", {{"Authorization", "Bearer " + token("another-key")}}},
        {"expired", {{"Authorization", "Bearer " + expired}}},
        {"seven characters", {{"Authorization", "Bearer "}}},
        {"garbage", {{"Authorization", "Bearer a.b.c"}}},
    };
    for (const auto& c : cases) {
        // Calls http_post directly because post_form() drops the header when the bearer is empty
        // and so could not send the bare "Bearer " case.
        HttpReply r = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                                "data=" + url_encode(request), c.headers);
        EXPECT_EQ(r.status_line, "HTTP/1.1 403 Forbidden") << c.name;
        EXPECT_EQ(r.body, "Forbidden request.\r\n\r\nYou need login first.\r\n\r\n") << c.name;
    }
    // These tokens are signed with the node's own key, so a bad signature cannot be the reason for
    // the refusal. What the payload says must be.
    for (const char* payload : kPayloadsNamingNoUser) {
        HttpReply r = post_form(request, forged_token(payload, kKey));
        EXPECT_EQ(r.status_line, "HTTP/1.1 403 Forbidden") << "signed, naming no user: " << payload;
    }
    HttpReply digits = post_form(R"({"functionname":"nothing"})", forged_token(R"({"vyid":"1001"})", kKey));
    EXPECT_EQ(digits.status_line, "HTTP/1.1 200 OK") << "a vyid of digit text names a user";
}

TEST_F(Gateway, SessionIdsNoCookieCanHoldAreNotEchoed) {
    // %3B is a semicolon and %20 a space. Decoded, the first id reads "abc;Domain=evil" and would
    // add an attribute of its own to the Set-Cookie line, so the node is expected to answer with
    // an empty id. A plain id such as abc-123 comes back unchanged.
    struct Case {
        const char* cookie;
        const char* echoed;
    } cases[] = {{"sessionid=abc%3BDomain%3Devil", "Set-Cookie: sessionid=; HttpOnly"},
                 {"sessionid=abc%20def", "Set-Cookie: sessionid=; HttpOnly"},
                 {"sessionid=abc-123", "Set-Cookie: sessionid=abc-123; HttpOnly"}};
    for (const Case& c : cases) {
        HttpReply r = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                                "data=" + url_encode(R"({"functionname":"nothing"})"),
                                {{"Authorization", "Bearer " + token()}, {"Cookie", c.cookie}});
        // "Set-Cookie: " is 12 characters long, so substr(12) leaves only the header value, for
        // example "sessionid=abc-123; HttpOnly".
        EXPECT_EQ(r.header("Set-Cookie"), std::string(c.echoed).substr(12)) << c.cookie;
        // Searches the whole raw reply, so the attribute would also be found in another header or
        // in the body.
        EXPECT_EQ(r.raw.find("Domain"), std::string::npos) << c.cookie;
    }
}

TEST_F(Gateway, UnknownRowAnswersCmdAndOpWithExactHeaders) {
    HttpReply r = post_form(R"({"functionname":"no_such_row"})", token());
    EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
    // The list is compared as a whole, so an added, missing or reordered header fails the test. It
    // has no Content-Length, which means the body ends where the connection closes. sessionid is
    // empty because the request sent no cookie.
    std::vector<std::string> expected = {"Connection: close",
                                         "Access-Control-Allow-Origin: *",
                                         "Access-Control-Allow-Methods: GET, POST, OPTIONS",
                                         "Access-Control-Allow-Headers: *",
                                         "Access-Control-Allow-Credentials: true",
                                         "Content-Type: application/json; charset=utf-8",
                                         "Set-Cookie: sessionid=; HttpOnly",
                                         "Set-Cookie: session="};
    EXPECT_EQ(r.header_lines, expected);
    // Comparing the full record also shows that the reply has no further members such as code or
    // data.
    EXPECT_EQ(body_json(r), Value::of({{"cmd", "fun"}, {"op", "no_such_row"}}));
}

TEST_F(Gateway, ErrorReplies) {
    // A failed request still answers HTTP 200. The error sits in the JSON, with cmd and op set to
    // "error" and code 500. errmsg_part needs to be only a piece of the message.
    struct Case {
        const char* name;
        std::string data;
        std::string errmsg_part;
    } cases[] = {
        {"not JSON", "{functionname:", "json"},
        {"JSON null", "null", "null"},
        {"not an object", "5", "object"},
        {"unknown dapp module", R"({"modulename":"nomodule","functionname":"x"})", "nomodule"},
        {"no function name", R"({"modulename":"echo"})", "no function"},
        {"module without the function", R"({"modulename":"room","functionname":"nothing"})", "no function"},
        {"type 3 without protocol", R"({"protocoltype":3,"functionname":"nothing","operation":{}})", "protocol"},
        {"operation that raises", R"({"modulename":"echo","functionname":"fail"})", "echo failed on purpose"},
    };
    for (const auto& c : cases) {
        // Sent without a token. The cases that name a function get past the token check because
        // nomodule_x, room_nothing, echo_fail and fun_nothing are exempt, so the error comes from
        // a later step.
        HttpReply r = post_form(c.data);
        EXPECT_EQ(r.status, 200) << c.name;
        Value v = body_json(r);
        EXPECT_EQ(v["cmd"], Value("error")) << c.name;
        EXPECT_EQ(v["op"], Value("error")) << c.name;
        EXPECT_EQ(v["code"], Value(500)) << c.name;
        EXPECT_EQ(v["result"], Value(false)) << c.name;
        EXPECT_NE(v["errmsg"].as_text().find(c.errmsg_part), std::string::npos) << c.name << ": " << r.body;
    }
    // A missing data field is an error too.
    HttpReply r = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded", "other=1");
    EXPECT_EQ(body_json(r)["cmd"], Value("error"));
}

TEST_F(Gateway, SameAnswerForEveryBodyEncoding) {
    // The value of x holds & and =, the separators of a form body, so it survives only if the form
    // is encoded and decoded correctly.
    const std::string request = R"({"modulename":"echo","functionname":"open","x":"a&b=c"})";
    HttpReply form = post_form(request);
    std::string boundary = "XyZbound";
    std::string multipart = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"data\"\r\n\r\n" + request +
                            "\r\n--" + boundary + "--\r\n";
    // The parameter name is in capitals because MIME parameter names are case-insensitive. The
    // boundary value itself keeps its case.
    HttpReply multi = http_post(node_->web_port(), "/route", "multipart/form-data; BOUNDARY=" + boundary, multipart);
    // Here data is a string that contains JSON. In the next request it is a nested object, and
    // both have to be understood.
    HttpReply json_text = http_post(node_->web_port(), "/route", "application/json",
                                    json_write(Value::of({{"data", request}})));
    HttpReply json_object = http_post(node_->web_port(), "/route", "application/json", R"({"data":)" + request + "}");
    Value expected = body_json(form);
    // Checks the reference reply itself first. Without this, four identical error replies would
    // pass the comparison below.
    EXPECT_EQ(expected["data"]["data"]["x"], Value("a&b=c"));
    for (const HttpReply* r : {&multi, &json_text, &json_object}) EXPECT_EQ(body_json(*r), expected) << r->raw;
}

TEST_F(Gateway, WebsocketNameTokenUserAndData) {
    // Inside the request it wins over the form field of the same name.
    Value inside = body_json(post_form(R"({"modulename":"echo","functionname":"open","websocket_name":"7"})", "",
                                       "&websocket_name=9"));
    EXPECT_EQ(inside["data"]["data"]["websocket_name"], Value("7"));
    Value outside = body_json(post_form(R"({"modulename":"echo","functionname":"open"})", "", "&websocket_name=9"));
    EXPECT_EQ(outside["data"]["data"]["websocket_name"], Value("9"));
    EXPECT_EQ(outside["data"]["tokenuser"], Value("none"));  // exempt: no token user
    EXPECT_EQ(outside["data"]["road"], Value("gateway"));
    EXPECT_EQ(outside["cmd"], Value("echo"));
    EXPECT_EQ(outside["op"], Value("openresult"));
    EXPECT_EQ(outside["optype"], Value("open"));
    EXPECT_EQ(outside["code"], Value(0));

    // echo_echo is not exempt, so the operation receives the user that token() signed.
    Value with_token = body_json(post_form(R"({"modulename":"echo","functionname":"echo"})", token()));
    EXPECT_EQ(with_token["data"]["tokenuser"]["vyid"], Value(1001));
    EXPECT_EQ(with_token["data"]["tokenuser"]["svyname"], Value("tester"));

    // Nothing returned: no data member; an empty record: data is [].
    HttpReply nothing = post_form(R"({"modulename":"echo","functionname":"nothing"})");
    EXPECT_FALSE(body_json(nothing).has("data"));
    HttpReply empty = post_form(R"({"modulename":"echo","functionname":"empty"})");
    // Looks at the raw text, since the point is how an empty record is written out: as [] and not
    // as {}.
    EXPECT_NE(empty.body.find("\"data\":[]"), std::string::npos) << empty.body;
}

TEST_F(Gateway, ModuleNamesThatReachTheDispatchTable) {
    // A missing, an empty and an explicit "fun" module must all resolve to the same exempt name,
    // because no token is sent.
    for (const char* request : {R"({"functionname":"nothing"})", R"({"modulename":"","functionname":"nothing"})",
                                R"({"modulename":"fun","functionname":"nothing"})"}) {
        EXPECT_EQ(body_json(post_form(request)), Value::of({{"cmd", "fun"}, {"op", "nothing"}})) << request;
    }
}

TEST_F(Gateway, OperationProtocolRewritesTheData) {
    // protocoltype is the text "3" here, while the error cases send the number 3. Both select the
    // operation protocol.
    Value v = body_json(post_form(
        R"({"protocoltype":"3","modulename":"echo","functionname":"open","websocket_name":"4",
            "operation":{"prot_appid":"app1"},"protocol":{"x":1},"constraints":{"c":1}})"));
    // The members of protocol become the data itself, constraints is added beside them, and
    // prot_appid turns into permissions.appid. The comparison covers the whole record, so
    // websocket_name and the request's other fields must not show up in it.
    Value expected = Value::of({{"x", 1},
                                {"constraints", Value::of({{"c", 1}})},
                                {"permissions", Value::of({{"modid", ""}, {"appid", "app1"}, {"operid", 999}})}});
    EXPECT_EQ(v["data"]["data"], expected);
    // "abc" is a plain request: its own fields pass on.
    Value plain = body_json(post_form(R"({"protocoltype":"abc","modulename":"echo","functionname":"open","y":2})"));
    EXPECT_EQ(plain["data"]["data"]["y"], Value(2));
}

TEST_F(Gateway, BodySizeLimit) {
    const std::string request = "data=" + url_encode(R"({"functionname":"nothing"})") + "&pad=";
    // 128 * 1024 * 1024 bytes. The limit counts the whole body, so the padding is the limit less
    // the length of the form text in front of it.
    const size_t limit = 134217728;
    std::string body = request + std::string(limit - request.size(), 'x');
    // Only a sender whose token verifies may send a body this long.
    const std::map<std::string, std::string> signed_in = {{"Authorization", "Bearer " + token()}};
    HttpReply accepted = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded", body, signed_in);
    EXPECT_EQ(body_json(accepted), Value::of({{"cmd", "fun"}, {"op", "nothing"}}));
    // One byte over the limit. A signed-in sender still gets a JSON error reply.
    body += 'x';
    HttpReply refused = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded", body, signed_in);
    Value v = body_json(refused);
    EXPECT_EQ(v["cmd"], Value("error"));
    EXPECT_EQ(v["errmsg"], Value("content is too large (>128M)"));

    // The same body without a token gets a bare 413, although the function it names is exempt.
    HttpReply unsigned_reply = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded", body);
    EXPECT_EQ(unsigned_reply.status, 413);
}

TEST_F(Gateway, HeaderSizeLimit) {
    std::string form = "data=" + url_encode(R"({"functionname":"nothing"})");
    // Writes the request by hand to control the size of its header. The tries of 61440 and 71680
    // padding bytes lie on either side of the limit without fixing its exact value.
    auto with_header = [&](size_t bytes) {
        return "POST /route HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\nX-Pad: " +
               std::string(bytes, 'p') + "\r\nContent-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
    };
    HttpReply accepted = parse_reply(http_exchange(node_->web_port(), with_header(60 * 1024)));
    EXPECT_EQ(body_json(accepted), Value::of({{"cmd", "fun"}, {"op", "nothing"}}));
    HttpReply refused = parse_reply(http_exchange(node_->web_port(), with_header(70 * 1024)));
    EXPECT_EQ(refused.status, 431) << refused.raw.substr(0, 200);
    // This refusal is plain text, not the JSON error record.
    EXPECT_EQ(refused.body, "request header fields too large\n");
}

TEST_F(Gateway, ChunkedBodyAndExpectContinue) {
    std::string form = "data=" + url_encode(R"({"functionname":"nothing"})");
    // The cut after ten bytes falls behind "data=" and inside the value, so neither chunk is a
    // usable form alone and the node has to join them.
    std::string half1 = form.substr(0, 10), half2 = form.substr(10);
    // Chunk sizes are written in hexadecimal without a prefix, so the ten-byte first chunk is
    // announced as "a".
    auto hex = [](size_t n) {
        char b[32];
        std::snprintf(b, sizeof b, "%zx", n);
        return std::string(b);
    };
    std::string chunked = "POST /route HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n" +
                          hex(half1.size()) + "\r\n" + half1 + "\r\n" + hex(half2.size()) + "\r\n" + half2 + "\r\n0\r\n\r\n";
    HttpReply r = parse_reply(http_exchange(node_->web_port(), chunked));
    EXPECT_EQ(body_json(r), Value::of({{"cmd", "fun"}, {"op", "nothing"}}));

    // The body follows at once instead of waiting for the interim reply, so both replies arrive in
    // one exchange.
    std::string expect = "POST /route HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                         "Expect: 100-continue\r\nContent-Length: " +
                         std::to_string(form.size()) + "\r\n\r\n" + form;
    std::string raw = http_exchange(node_->web_port(), expect);
    // rfind with position 0 tests for a prefix. It is an ASSERT because the next step cuts off
    // exactly these 25 bytes, and substr throws when the text is shorter.
    ASSERT_EQ(raw.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u) << raw;
    HttpReply final_reply = parse_reply(raw.substr(25));
    EXPECT_EQ(body_json(final_reply), Value::of({{"cmd", "fun"}, {"op", "nothing"}}));
}

TEST_F(Gateway, StaticFilesStayInsideTheRoot) {
    // Shows first that static files are served at all. Otherwise the refusals below would prove
    // nothing.
    HttpReply ok = http_get(node_->web_port(), "/hello.txt");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "hello static");
    // %2e is a dot. Seen from the html root, the first three paths all lead to secret.txt in the
    // work directory: html/html/../../secret.txt, for one, climbs out of both levels. The last is
    // simply a missing file.
    for (const char* path : {"/../secret.txt", "/%2e%2e/secret.txt", "/html/../../secret.txt", "/nope.txt"}) {
        HttpReply r = http_get(node_->web_port(), path);
        EXPECT_NE(r.status, 200) << path;
        EXPECT_EQ(r.body.find("outside the root"), std::string::npos) << path;
    }
}

}  // namespace
}  // namespace vy::test
