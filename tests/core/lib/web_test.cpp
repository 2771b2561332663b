/*
 * Checks the replies a Web object writes and the request data it reads, using FakePage in place of
 * a connection. Each test builds a FakeRequest, wraps it in a page and a Web, calls one or more
 * methods and compares the page's written bytes exactly, so header order and line ends matter.
 * Variable tests feed the body in chunks to show that values may span them. Token tests replace
 * the clock, so expiry can be tested to the second.
 */
#include "core/lib/web.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/lib/fake_page.h"

namespace vy {
namespace {

constexpr const char* kKey = "test-signing-key";
// The start of the fake clock; token expiry is worked out from it.
constexpr int64_t kNow = 1700000000;

const std::string kCors =
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
    "Access-Control-Allow-Headers: *\r\n"
    "Access-Control-Allow-Credentials: true\r\n";

// The same id goes out twice, and just the sessionid cookie is marked HttpOnly.
std::string cookies_of(const std::string& id) {
    return "Set-Cookie: sessionid=" + id + "; HttpOnly\r\nSet-Cookie: session=" + id + "\r\n";
}

// Builds the full expected reply of a text method. The empty line ends the headers and the body
// follows with no length header, so the closing connection marks its end.
std::string text_reply(const std::string& type, const std::string& id, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n" + kCors + "Content-Type: " + type + "; charset=utf-8\r\n" +
           cookies_of(id) + "\r\n" + body;
}

// A redirect has no Connection or Content-Type line and an empty body.
std::string redirect_reply(const std::string& id, const std::string& url) {
    return "HTTP/1.1 307 Temporary Redirect\r\n" + kCors + cookies_of(id) + "Location: " + url + "\r\n\r\n";
}

// Initialised from kCors, so it must stay below it: globals in one source file are initialised in
// the order they are defined. No session cookies appear in this reply.
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\nConnection: close\r\n" + kCors +
                               "Content-Type: text/plain; charset=utf-8\r\n"
                               "Cache-Control: max-age=0, must-revalidate\r\n\r\n"
                               "Forbidden request.\r\n\r\nYou need login first.\r\n\r\n";

FakeRequest with_cookie(const std::string& cookie) { return FakeRequest().with_header("Cookie", cookie); }

TEST(WebFraming, TextRepliesCarryTheirTypeAndSessionCookies) {
    struct Case {
        const char* type;
        // The lambdas capture nothing, so they convert to plain function pointers.
        void (*reply)(Web&);
    } cases[] = {
        {"application/json", [](Web& w) { w.json("{\"a\":", "1}"); }},
        {"text/html", [](Web& w) { w.html("{\"a\":", "1}"); }},
        {"text/plain", [](Web& w) { w.plain("{\"a\":", "1}"); }},
        {"application/xml", [](Web& w) { w.xml("{\"a\":", "1}"); }},
    };
    for (const auto& c : cases) {
        // The cookie value is decoded before it is echoed: "s%2B1" comes back as "s+1". The two
        // arguments of each reply are joined into one body.
        FakePage page(with_cookie("other=1; sessionid=s%2B1"));
        Web web(page, kKey);
        c.reply(web);
        EXPECT_EQ(page.written(), text_reply(c.type, "s+1", "{\"a\":1}")) << c.type;
    }
}

// Without a cookie the id is empty but both Set-Cookie lines are still written. An id set by the
// page replaces the one from the request.
TEST(WebFraming, SessionIdSources) {
    FakePage no_cookie;
    Web bare(no_cookie, kKey);
    bare.json(std::string_view("{}"));
    EXPECT_EQ(no_cookie.written(), text_reply("application/json", "", "{}"));

    FakePage set_page(with_cookie("sessionid=from-request"));
    Web set(set_page, kKey);
    set.set_sessionid("from-page");
    set.json("{}");
    EXPECT_EQ(set_page.written(), text_reply("application/json", "from-page", "{}"));
}

// Unlike the text replies, redirect ignores set_sessionid and echoes the request's own cookie, or
// an empty id when there is none.
TEST(WebFraming, RedirectTakesTheSessionFromTheRequestOnly) {
    FakePage page(with_cookie("sessionid=from-request"));
    Web web(page, kKey);
    web.set_sessionid("from-page");
    web.redirect("/login.html?x=1");
    EXPECT_EQ(page.written(), redirect_reply("from-request", "/login.html?x=1"));

    FakePage no_cookie;
    Web bare(no_cookie, kKey);
    bare.redirect("/login.html");
    EXPECT_EQ(no_cookie.written(), redirect_reply("", "/login.html"));
}

// Two treatments of line breaks: the target loses its CR and LF and the rest stays on the Location
// line, while a session id that decodes to one is dropped as a whole.
TEST(WebFraming, HeaderValuesCannotEndTheirLine) {
    FakePage page(with_cookie("sessionid=a%0D%0ALocation:%20evil"));
    Web web(page, kKey);
    web.redirect("/next\r\nX-Evil: 1");
    EXPECT_EQ(page.written(), redirect_reply("", "/nextX-Evil: 1")) << "no cookie value holds a line break";
}

// The test is on the decoded id: semicolon, comma, space, quote, backslash, tab and DEL each empty
// it. An encoded "=" is allowed and comes back decoded.
TEST(WebFraming, SessionIdsNoCookieValueCanHoldAreEchoedEmpty) {
    struct Case {
        const char* cookie;
        std::string echoed;
    } cases[] = {
        {"sessionid=abc%3BDomain%3Devil", ""},
        {"sessionid=a%2Cb", ""},
        {"sessionid=a%20b", ""},
        {"sessionid=a%22b", ""},
        {"sessionid=a%5Cb", ""},
        {"sessionid=a%09b", ""},
        {"sessionid=a%7Fb", ""},
        {"sessionid=6f1c-AB_9.x~%3D", "6f1c-AB_9.x~="},
    };
    for (const Case& c : cases) {
        FakePage page(with_cookie(c.cookie));
        Web web(page, kKey);
        web.redirect("/next");
        EXPECT_EQ(page.written(), redirect_reply(c.echoed, "/next")) << c.cookie;
    }
}

// Both error replies leave out the session cookies although the request carries one. A temporary
// Web is enough, because the output stays in the page.
TEST(WebFraming, Errors) {
    FakePage bad(with_cookie("sessionid=s"));
    Web(bad, kKey).error400("no data");
    EXPECT_EQ(bad.written(), "HTTP/1.1 400 OK\r\nConnection: close\r\n" + kCors +
                                 "Content-Type: text/plain; charset=utf-8\r\n"
                                 "Cache-Control: max-age=0, must-revalidate\r\n\r\n"
                                 "Bad request: no data\r\n\r\n");
    FakePage forbidden(with_cookie("sessionid=s"));
    Web(forbidden, kKey).error403();
    EXPECT_EQ(forbidden.written(), kForbidden);
}

TEST(WebFraming, Download) {
    struct Case {
        std::optional<std::string_view> type;
        std::string type_line;
    } cases[] = {{"application/pdf", "Content-Type: application/pdf\r\n"}, {std::nullopt, ""}};
    for (const auto& c : cases) {
        FakePage page;
        // The quotes are taken out of the file name, since they would end the quoted header value
        // early.
        Web(page, kKey).download("/srv/file/x.pdf", "report \"q\".pdf", c.type);
        std::string head = "HTTP/1.1 200 OK\r\nConnection: close\r\n" + kCors +
                           "Content-Disposition: filename=\"report q.pdf\"\r\n" + c.type_line + "\r\n";
        EXPECT_EQ(page.written(), head);
        EXPECT_EQ(page.sent_files(), std::vector<std::string>{"/srv/file/x.pdf"});
        // All headers must be written before the file is sent; otherwise this count would be
        // smaller than the head. With no type the Content-Type line is left out.
        EXPECT_EQ(page.written_before_file(), head.size());
    }
}

// "b" is cut between chunks: "b=b" and "2%2B" join to "b2%2B", which decodes to "b2+". get reads
// just the query, post just the body, and all takes the query first, so "a" gives "q1".
TEST(WebVariables, QueryBodyAndAll) {
    FakePage page(FakeRequest()
                      .with_query("a=q1&only=q%20x")
                      .with_content_type("application/x-www-form-urlencoded")
                      .with_body({"a=b1&b=b", "2%2B&c"}));
    Web web(page, kKey);
    EXPECT_EQ(web.get("only"), Value("q x"));
    EXPECT_TRUE(web.get("b").is_absent());
    EXPECT_EQ(web.all("a"), Value("q1"));
    EXPECT_EQ(web.all("b"), Value("b2+"));
    EXPECT_EQ(web.post("a"), Value("b1"));
    EXPECT_EQ(web.post("b"), Value("b2+"));
    EXPECT_TRUE(web.post("c").is_absent());
    EXPECT_TRUE(web.fields().is_absent());
    // The raw body stays available undecoded, with its chunks joined.
    EXPECT_EQ(web.html_content(), Value("a=b1&b=b2%2B&c"));
}

// Pairs are split at a semicolon followed by a space. In "a=1;b=2; c=x%20y" the first semicolon
// therefore belongs to the value of "a", and "b" is not found.
TEST(WebVariables, Cookies) {
    FakePage page(with_cookie("a=1;b=2; c=x%20y"));
    Web web(page, kKey);
    EXPECT_EQ(web.cookie("a"), Value("1;b=2"));
    EXPECT_TRUE(web.cookie("b").is_absent());
    EXPECT_EQ(web.cookie("c"), Value("x y"));
    EXPECT_EQ(web.cookies(), Value("a=1;b=2&c=x%20y"));

    FakePage none;
    Web bare(none, kKey);
    EXPECT_TRUE(bare.cookie("a").is_absent());
    EXPECT_EQ(bare.cookies(), Value(""));
}

// The content type matches regardless of case and parameters, and the JSON is cut inside an array
// to show that it is parsed after joining. Values keep their JSON types, so "n" is the number 2.
TEST(WebVariables, JsonBody) {
    FakePage page(FakeRequest()
                      .with_content_type("Application/JSON; charset=utf-8")
                      .with_body({"{\"data\":{\"cmd\":\"fun\",\"ids\":[1,", "2]},\"n\":2}"}));
    Web web(page, kKey);
    EXPECT_EQ(web.post("data"), Value::of({{"cmd", "fun"}, {"ids", Value::list({1, 2})}}));
    EXPECT_EQ(web.post("n"), Value(2));
    EXPECT_TRUE(web.post("missing").is_absent());
    EXPECT_EQ(web.fields()["n"], Value(2));
}

// A JSON body that is not an object has no named variables, even if an element looks like a pair;
// fields still returns it.
TEST(WebVariables, JsonBodyNotAnObject) {
    FakePage page(FakeRequest().with_content_type("application/json").with_body({"[\"a=1\"]"}));
    Web web(page, kKey);
    EXPECT_TRUE(web.post("a").is_absent());
    EXPECT_EQ(web.fields(), Value::list({"a=1"}));
}

TEST(WebVariables, UndecodableBodiesThrow) {
    struct Case {
        std::string content_type, body;
    } cases[] = {
        {"application/json", "{\"a\":"},
        {"multipart/form-data; boundary=b", "a=1"},
    };
    for (const auto& c : cases) {
        FakePage page(FakeRequest().with_content_type(c.content_type).with_body({c.body}));
        Web web(page, kKey);
        EXPECT_THROW(web.post("a"), std::runtime_error) << c.content_type;
        // The second call must throw as well: a failed decode may not turn into a variable that
        // merely seems to be missing.
        EXPECT_THROW(web.post("a"), std::runtime_error) << c.content_type;
    }
}

// The chunk border falls between the headers of the file part and its content. A text part becomes
// a plain value, a file part a record whose size counts the bytes of "abc".
TEST(WebVariables, MultipartBody) {
    std::vector<std::string> chunks = {
        "--zz\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\ntext\r\n"
        "--zz\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\n",
        "abc\r\n--zz--\r\n"};
    FakePage page(FakeRequest().with_content_type("multipart/form-data; boundary=zz").with_body(std::move(chunks)));
    Web web(page, kKey);
    EXPECT_EQ(web.post("t"), Value("text"));
    EXPECT_EQ(web.post("f"), Value::of({{"filename", "a.txt"}, {"name", "f"}, {"size", 3}, {"data", "abc"}}));
}

// Makes a form body of exactly size bytes in pieces of at most 16 MiB; 20 MiB gives one of 16 and
// one of 4. The size must be at least 6.
std::vector<std::string> body_of_size(size_t size) {
    constexpr size_t kChunk = 16u * 1024 * 1024;
    std::vector<std::string> chunks;
    for (size_t left = size; left > 0; left -= chunks.back().size()) chunks.emplace_back(std::min(left, kChunk), 'x');
    // Six characters replace six, so the total size does not change and "a" can be looked up.
    chunks.front().replace(0, 6, "a=1&x=");
    return chunks;
}

// The limit is inclusive: a body of exactly kMaxBodyBytes is read in full.
TEST(WebVariables, BodyOfTheLargestSizeIsAccepted) {
    FakePage page(FakeRequest().with_body(body_of_size(kMaxBodyBytes)));
    Web web(page, kKey);
    EXPECT_EQ(web.post("a"), Value("1"));
    EXPECT_EQ(web.html_content().as_text().size(), kMaxBodyBytes);
    EXPECT_TRUE(web.message().is_absent());
}

// One byte over the limit is enough. The refusal shows as absent values and a message, not as an
// exception.
TEST(WebVariables, LargerBodyIsRefused) {
    std::vector<std::string> chunks = body_of_size(kMaxBodyBytes + 1);
    chunks.push_back("never read");
    FakePage page(FakeRequest().with_body(std::move(chunks)));
    Web web(page, kKey);
    EXPECT_TRUE(web.post("a").is_absent());
    EXPECT_EQ(web.message(), Value("content is too large (>128M)"));
    EXPECT_TRUE(web.html_content().is_absent());
    // The extra chunk is still waiting, so reading stopped as soon as the limit was passed.
    EXPECT_EQ(page.chunks_left(), 1u);
    EXPECT_TRUE(web.post("a").is_absent());
    EXPECT_TRUE(web.all("a").is_absent());
}

// Gives the token tests a Web whose clock is the member now, so assigning to it moves time. The
// page must be declared before web, which is constructed from it.
struct WebTokens : ::testing::Test {
    int64_t now = kNow;
    FakePage page;
    Web web{page, kKey, [this] { return now; }};

    // sign writes "exp" into the record it gets, so it is handed this named parameter. A failed
    // signing reports the message left in web.
    std::string signed_token(Value record) {
        Value token = web.sign(record);
        EXPECT_TRUE(token.is_text()) << web.message().as_text();
        return token.as_text();
    }
};

// The lifetime is 2592000 seconds, which is 30 * 86400 or 30 days. A token holds one second before
// exp and is refused at exp itself.
TEST_F(WebTokens, SignAndVerify) {
    Value user = Value::of({{"vyid", 7}, {"name", "ann"}});
    Value token = web.sign(user);
    ASSERT_TRUE(token.is_text()) << web.message().as_text();
    EXPECT_EQ(user["exp"], Value(kNow + 2592000));
    EXPECT_EQ(web.verify(token.as_text()), user);

    now = kNow + 2592000 - 1;
    EXPECT_EQ(web.verify(token.as_text()), user);
    now = kNow + 2592000;
    EXPECT_TRUE(web.verify(token.as_text()).is_absent());
    EXPECT_EQ(web.message(), Value("token is expired, you need relogin."));

    FakePage other_page;
    Web other(other_page, "another-key", [this] { return now; });
    // The clock goes back to a valid moment, so the refusal can come from the key alone and not
    // from expiry.
    now = kNow;
    EXPECT_TRUE(other.verify(token.as_text()).is_absent());
    EXPECT_EQ(other.message(), Value("verify is failed"));
}

TEST_F(WebTokens, MissingKey) {
    Web keyless(page, "");
    Value record = Value::of({{"vyid", 1}});
    EXPECT_TRUE(keyless.sign(record).is_absent());
    EXPECT_EQ(keyless.message(), Value("vyconfig.jwt_key is not set."));
    // The token comes from the fixture's Web, which has a key, so verification fails for want of a
    // key and not because of the token.
    EXPECT_TRUE(keyless.verify(signed_token(Value::of({{"vyid", 1}}))).is_absent());
    EXPECT_EQ(keyless.message(), Value("vyconfig.jwt_key is not set, verify need it."));
}

// Either prefix, "Bearer " or "Token: ", may stand before the token. A missing header, an empty
// token and a changed token all give the same message, and auth leaves the page untouched in every
// case.
TEST_F(WebTokens, AuthorizationHeader) {
    std::string token = signed_token(Value::of({{"vyid", 7}}));
    struct Case {
        std::optional<std::string> header;
        bool verifies;
    } cases[] = {
        {"Bearer " + token, true},
        {"Token: " + token, true},
        {"Bearer ", false},
        {"Bearer", false},
        {"Bearer x" + token, false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        FakeRequest request;
        if (c.header) request.headers = {{"authorization", *c.header}};
        FakePage auth_page(std::move(request));
        Web auth_web(auth_page, kKey, [this] { return now; });
        Value payload = auth_web.auth();
        EXPECT_EQ(payload.is_present(), c.verifies) << c.header.value_or("(none)");
        EXPECT_EQ(payload["vyid"], c.verifies ? Value(7) : Value());
        EXPECT_EQ(auth_web.message(), c.verifies ? Value() : Value("verify is failed"));
        EXPECT_EQ(auth_page.written(), "");
    }
}

// needauth returns the payload and writes nothing when the token holds. Otherwise it has already
// written the reply, a redirect if given a URL and a 403 if not, so a caller that gets an absent
// value must not write another.
TEST_F(WebTokens, NeedAuth) {
    std::string token = signed_token(Value::of({{"vyid", 7}}));

    FakePage good(FakeRequest().with_header("Authorization", "Bearer " + token));
    // The token expires at kNow + 2592000, so this Web needs the fixture's clock.
    EXPECT_EQ(Web(good, kKey, [this] { return now; }).needauth("/login.html")["vyid"], Value(7));
    EXPECT_EQ(good.written(), "");

    FakePage to_login(FakeRequest().with_header("Cookie", "sessionid=s1").with_header("Authorization", "Bearer bad"));
    EXPECT_TRUE(Web(to_login, kKey).needauth("/login.html").is_absent());
    EXPECT_EQ(to_login.written(), redirect_reply("s1", "/login.html"));

    FakePage forbidden;
    EXPECT_TRUE(Web(forbidden, kKey).needauth().is_absent());
    EXPECT_EQ(forbidden.written(), kForbidden);
}

}  // namespace
}  // namespace vy
