// The action page's link, file and echo actions on a fake host, where every send is seen.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/app/fake_host.h"
#include "core/app/pages.h"
#include "core/lib/db.h"
#include "core/lib/fake_page.h"
#include "core/lib/json.h"
#include "core/lib/settings.h"
#include "core/lib/tabletext.h"
#include "core/lib/token.h"

namespace vy::test {
namespace {

// Posts forms to the action page as an administrator and checks both the response text and what
// reached the fake host. The fixture prepares settings, an SQLite database object and a node;
// `post_as_admin` signs the request with a bearer token, runs `index_page` on a fake page and
// returns the written response, and `json_body` cuts that down to its parsed JSON. The host keeps
// its records for the length of a test, so a test that loops over cases and counts sends has to
// clear them itself. The same key signs the tokens and sits in the node's settings.
constexpr const char* kKey = "action-page-unit-key";
constexpr int64_t kAdmin = 9001;

// Records the files sent to other nodes and the accepted offers.
class FileSendingHost : public FakeHost {
public:
    struct SentFile {
        std::string host;
        int64_t port;
        std::string path;
    };
    // Transfers nothing: it notes the arguments and returns 0, the value the tests expect back as
    // `result` in the page's reply.
    int64_t send_file(const std::string& host, int64_t port, const std::string& path) override {
        files.push_back({host, port, path});
        return 0;
    }
    int64_t recv_file(int64_t link) override {
        accepted.push_back(link);
        return 0;
    }
    // Both lists grow in call order, so the tests can index them by the order of their posts.
    std::vector<SentFile> files;
    std::vector<int64_t> accepted;
};

class ActionPageOnFakeHost : public testing::Test {
protected:
    void SetUp() override {
        // The defaults replace the whole tree, so they have to come before the sections set below.
        settings_.tree = default_settings();
        settings_.workdir = testing::TempDir();
        // The token of `bearer(kAdmin)` is accepted because it is signed with this key, and it
        // counts as an administrator's because its `vyid` is in `admins`.
        settings_.tree.set("auth", Value::of({{"type", "jwt"}, {"key", kKey}, {"admins", Value::list({kAdmin})}}));
        // The section is read, changed in two fields and written back whole, which keeps its other
        // defaults. The port is stored as text, while the tests expect the number 10600 at the
        // host.
        Value server = settings_.tree["server"];
        server.set("host", "main.test").set("port", "10600");
        settings_.tree.set("server", server);
        DatabaseOptions options;
        options.dialect = Dialect::Sqlite;
        options.path = testing::TempDir() + "/action-page-unused.sqlite3";
        db_ = std::make_unique<Database>(options);
        node_ = std::make_unique<Node>(Node{settings_, host_, *db_});
        admin_bearer_ = bearer(kAdmin);
    }

    // Signed at the real current time, because `index_page` is given no clock here and a token
    // from a fixed past date would expire.
    static std::string bearer(int64_t vyid) {
        Value user = Value::of({{"vyid", vyid}});
        return "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
    }

    // The page's whole response to an administrator's form post.
    std::string post_as_admin(const std::string& query, const std::string& body,
                              const std::string& cookie = "") {
        FakeRequest request = FakeRequest()
                                  .with_method("POST")
                                  .with_path("/index")
                                  .with_query(query)
                                  .with_content_type("application/x-www-form-urlencoded")
                                  .with_header("Authorization", admin_bearer_)
                                  .with_body({body});
        // The header is added just for a non-empty argument, so the other tests send no Cookie
        // header at all.
        if (!cookie.empty()) request.headers.emplace_back("Cookie", cookie);
        FakePage page(std::move(request));
        index_page(*node_, page);
        return page.written();
    }

    // The body starts 4 characters after the blank line's position, past `\r\n\r\n`. The checks
    // are EXPECT because ASSERT cannot be used in a function that returns a value; a bad response
    // is reported and the test goes on.
    static Value json_body(const std::string& response) {
        size_t body = response.find("\r\n\r\n");
        EXPECT_NE(body, std::string::npos) << response;
        Parsed parsed = json_read(response.substr(body + 4));
        EXPECT_TRUE(parsed.ok()) << parsed.error << " in " << response;
        return parsed.value;
    }

    Settings settings_;
    FileSendingHost host_;
    std::unique_ptr<Database> db_;
    // Members are destroyed in reverse order, so the node goes before the database, host and
    // settings it was built from.
    std::unique_ptr<Node> node_;
    std::string admin_bearer_;
};

// The message may come from the query or the form, and the link name from the query, the form or
// the message itself: `msg={"websocket_name":"7","sessionid":"s1"}` goes to link "7" and its
// session id returns in the reply. Text that is not JSON, such as `plain`, is sent as that string.
TEST_F(ActionPageOnFakeHost, MsgloopSendsToTheNamedLinkOrToEveryLink) {
    struct Case {
        std::string query;
        std::string body;
        Value link;  // absent: every link
        Value frame;
        Value sessionid;
    };
    const Case cases[] = {
        {"a=msgloop", "msg=%7B%22n%22%3A1%7D", Value(), Value::of({{"n", 1}}), Value()},
        {"a=msgloop&msg=%7B%22n%22%3A2%7D", "", Value(), Value::of({{"n", 2}}), Value()},
        {"a=msgloop&websocket_name=12", "msg=%7B%22n%22%3A3%7D", Value("12"), Value::of({{"n", 3}}), Value()},
        {"a=msgloop", "websocket_name=13&msg=%7B%22n%22%3A4%7D", Value("13"), Value::of({{"n", 4}}), Value()},
        {"a=msgloop", "msg=%7B%22websocket_name%22%3A%227%22%2C%22sessionid%22%3A%22s1%22%7D", Value("7"),
         Value::of({{"websocket_name", "7"}, {"sessionid", "s1"}}), Value("s1")},
        {"a=msgloop", "msg=plain", Value(), Value("plain"), Value()},
    };
    for (const Case& c : cases) {
        // Without this the pushes of earlier cases would add up and the count of one below would
        // fail from the second case on.
        host_.forget_sent();
        Value reply = json_body(post_as_admin(c.query, c.body));
        EXPECT_EQ(reply, Value::of({{"cmd", "msgloop"}, {"op", "ok"}, {"info", ""}, {"data", ""}, {"sessionid", c.sessionid}}))
            << c.query << " " << c.body;
        std::vector<FakeHost::SentWs> pushes = host_.sent_ws();
        ASSERT_EQ(pushes.size(), 1u) << c.body;
        EXPECT_EQ(pushes[0].link, c.link) << c.body;
        EXPECT_EQ(json_read(pushes[0].text).value, c.frame) << c.body;
    }
}

// A missing field and an empty one are treated alike: an error reply and no push.
TEST_F(ActionPageOnFakeHost, MsgloopWithoutAMessageSendsNothing) {
    for (const char* body : {"", "msg="}) {
        Value reply = json_body(post_as_admin("a=msgloop", body));
        EXPECT_EQ(reply, Value::of({{"cmd", "msgloop"}, {"op", "error"}, {"info", "empty message to msgloop"}, {"data", ""}}));
    }
    EXPECT_TRUE(host_.sent_ws().empty());
}

TEST_F(ActionPageOnFakeHost, FileActionsTalkToTheGivenNodeOrTheConfiguredServer) {
    // The form value `html%2Fa.txt` arrives decoded as `html/a.txt`, and the port text becomes the
    // number 10700 in the reply and at the host.
    Value sent = json_body(post_as_admin("a=sendfile", "filename=html%2Fa.txt&server=peer.test&port=10700"));
    EXPECT_EQ(sent, Value::of({{"result", 0}, {"name", "html/a.txt"}, {"server", "peer.test"}, {"port", 10700}}));
    post_as_admin("a=sendfile", "filename=b.txt&server=peer.test");  // no port: the configured server
    ASSERT_EQ(host_.files.size(), 2u);
    EXPECT_EQ(host_.files[0].host, "peer.test");
    EXPECT_EQ(host_.files[0].port, 10700);
    EXPECT_EQ(host_.files[0].path, "html/a.txt");
    // Server and port are taken as a pair: with the port missing, `peer.test` is dropped too and
    // the file goes to main.test:10600.
    EXPECT_EQ(host_.files[1].host, "main.test");
    EXPECT_EQ(host_.files[1].port, 10600);

    // A download is a request to the other node: the page connects to it and sends a frame asking
    // for the path, checked at the end of this test.
    Value asked = json_body(post_as_admin("a=down", "filename=html%2Fpkg%2Fa.tar.gz&server=peer.test&port=10700"));
    EXPECT_EQ(asked["code"], Value(0));
    post_as_admin("a=down", "filename=c.txt&port=10700");  // no server: the configured server
    std::vector<FakeHost::Connected> links = host_.connected();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[0].host, "peer.test");
    EXPECT_EQ(links[0].port, 10700);
    EXPECT_EQ(links[1].host, "main.test");
    EXPECT_EQ(links[1].port, 10600);
    EXPECT_EQ(tabletext_read(host_.sent()[0].text).value,
              Value::of({{"cmd", "file"}, {"op", "download"}, {"path", "html/pkg/a.tar.gz"}, {"saveto", ""}}));
}

// The replies differ by action: `sendfile`, `recvfile` and `getfileinfo` report result 1, while
// `down` answers an empty record.
TEST_F(ActionPageOnFakeHost, FileActionsWithoutTheirFieldDoNothing) {
    EXPECT_EQ(json_body(post_as_admin("a=sendfile", ""))["result"], Value(1));
    EXPECT_EQ(json_body(post_as_admin("a=recvfile", "")), Value::of({{"result", 1}}));
    EXPECT_EQ(json_body(post_as_admin("a=getfileinfo", "")), Value::of({{"result", 1}}));
    EXPECT_EQ(json_body(post_as_admin("a=down", "")), Value::record());
    EXPECT_TRUE(host_.files.empty());
    EXPECT_TRUE(host_.accepted.empty());
    EXPECT_TRUE(host_.connected().empty());
}

TEST_F(ActionPageOnFakeHost, RecvfileAndGetfileinfoActOnTheNamedLink) {
    Value item = Value::of({{"filename", "a.txt"}, {"user", "VYID1"}});
    host_.set_file_item(33, item);
    // The form carries the link as text, so the reply repeats "33", while the host receives the
    // integer 33.
    EXPECT_EQ(json_body(post_as_admin("a=recvfile", "cid=33")), Value::of({{"result", 0}, {"clientid", "33"}}));
    EXPECT_EQ(host_.accepted, std::vector<int64_t>{33});
    EXPECT_EQ(json_body(post_as_admin("a=getfileinfo", "cid=33")), Value::of({{"result", item}, {"clientid", "33"}}));
}

TEST_F(ActionPageOnFakeHost, EchoShowsTheRequestEscapedAndHidesTheToken) {
    // `raw=<i>` is posted without percent-encoding so that the page itself has to escape it;
    // `body=%3Cb%3E` is shown as it was sent, not decoded.
    std::string response = post_as_admin("a=echo&x=1", "body=%3Cb%3E&raw=<i>", "a=1; sessionid=s9");
    EXPECT_NE(response.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(response.find("Echo Request"), std::string::npos);
    EXPECT_NE(response.find("body=%3Cb%3E&amp;raw=&lt;i&gt;"), std::string::npos) << response;
    // The cookie sent as `a=1; sessionid=s9` is shown joined by an escaped ampersand.
    EXPECT_NE(response.find("a=1&amp;sessionid=s9"), std::string::npos) << response;
    EXPECT_NE(response.find("a=echo&amp;x=1"), std::string::npos) << response;
    EXPECT_EQ(response.find("<i>"), std::string::npos);
    // Skips the 7 characters of "Bearer ", so the search finds the token even if the page printed
    // it without that word.
    std::string token = admin_bearer_.substr(7);
    EXPECT_EQ(response.find(token), std::string::npos) << "the bearer token is not echoed";
}

}  // namespace
}  // namespace vy::test
