// The older TCP session road at its boundary: a real host on loopback, and a stand-in for
// the main server (or for the web side) that speaks the node's frames.
#include "accounts/session_protocol.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "accounts/login_fixture.h"
#include "core/lib/cache_keys.h"
#include "core/lib/tabletext.h"
#include "core/lib/wsreg.h"
#include "host/host_fixture.h"
#include "host/tcp_frame.h"

namespace vy {
namespace {

using test::eventually;
using test::TestHost;

constexpr int64_t kAlice = 4000101;
const std::string kAlicePhone = "13800000101";

// One TCP link carrying the node's text frames; reads give up after 20 s.
class FrameSocket {
public:
    // Takes over an open descriptor, which the destructor closes. The receive timeout turns a
    // silent peer into a failed read, so a missing frame shows up as an absent record instead of a
    // hung run.
    explicit FrameSocket(int fd) : fd_(fd) {
        timeval guard{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    ~FrameSocket() { ::close(fd_); }
    // A copy would close the same descriptor a second time, so links are handed around as
    // unique_ptr.
    FrameSocket(const FrameSocket&) = delete;
    FrameSocket& operator=(const FrameSocket&) = delete;

    // Gives null when the connection is refused. The descriptor is closed here in that case,
    // because no FrameSocket owns it yet.
    static std::unique_ptr<FrameSocket> connect_to(uint16_t port) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(port);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return nullptr;
        }
        return std::make_unique<FrameSocket>(fd);
    }
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }

    // A failed ASSERT leaves only this function and the calling test runs on. MSG_NOSIGNAL makes a
    // send on a closed link return an error; without it the SIGPIPE signal would end the whole
    // test process.
    void send_record(const Value& record) {
        std::string frame = encode_frame(FrameCommand::Text, tabletext_write(record));
        ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
    }
    // The next frame's record; absent when the link closed or nothing came.
    Value read_record() {
        // The fixed-size header is read first because it holds the payload's length, and the
        // buffer for the second read is sized from it. A header that does not parse ends the read
        // before any payload is taken.
        FrameHeaderBytes head{};
        if (!read_exactly(reinterpret_cast<char*>(head.data()), head.size())) return {};
        FrameHeaderRead header = read_frame_header(head);
        if (!header.ok()) return {};
        std::string payload(header.header.length, '\0');
        if (!read_exactly(payload.data(), payload.size())) return {};
        return tabletext_read(payload).value;
    }
    // True only for an orderly close, where recv gives 0. A timeout or error gives -1 and waiting
    // data gives 1, and both count as not closed, so read the frames still expected before asking.
    bool closed_by_peer() {
        char byte;
        return ::recv(fd_, &byte, 1, 0) == 0;
    }

private:
    // TCP may deliver one frame in several pieces, so this loops until size bytes are in. A close
    // (0) or a timeout or error (-1) midway gives false. A size of 0 succeeds without touching the
    // socket, which lets an empty payload through.
    bool read_exactly(char* out, size_t size) {
        size_t got = 0;
        while (got < size) {
            ssize_t n = ::recv(fd_, out + got, size - got, 0);
            if (n <= 0) return false;
            got += size_t(n);
        }
        return true;
    }
    int fd_;
};

// The main server's stand-in: accepts the links the web side opens.
class MainServerStandIn {
public:
    // Binds to port 0 and reads the port the system chose back with getsockname, so runs side by
    // side do not collide. The three calls depend on each other in this order, and the first
    // failure throws.
    MainServerStandIn() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in addr = FrameSocket::loopback(0);
        socklen_t size = sizeof addr;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
            throw std::runtime_error("the stand-in cannot listen");
        port_ = ntohs(addr.sin_port);
        // On Linux the receive timeout also bounds accept, so accept_link gives null after 20 s
        // when no link arrives.
        timeval guard{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    }
    ~MainServerStandIn() { ::close(fd_); }
    uint16_t port() const { return port_; }
    // The system completes connections into the listen queue by itself. That is why a test can
    // call login first, on the same thread, and fetch the link here afterwards.
    std::unique_ptr<FrameSocket> accept_link() {
        int link = ::accept(fd_, nullptr, nullptr);
        return link < 0 ? nullptr : std::make_unique<FrameSocket>(link);
    }

private:
    int fd_;
    uint16_t port_ = 0;
};

// A free loopback port with nothing listening on it.
uint16_t closed_port() {
    // The port is copied out before the probe is destroyed. Its listener closes on return, and a
    // later connect to that port is refused.
    MainServerStandIn probe;
    return probe.port();
}

Value parse_text(std::string_view text) { return tabletext_read(text).value; }

// The web side: a real host whose received frames go to the login module's parser.
class SessionProtocolWebSide : public testing::Test {
protected:
    void SetUp() override {
        folder_ = test::make_temp_dir();
        SettingsLoad load = load_settings(std::nullopt, folder_);
        ASSERT_TRUE(load.ok()) << load.error;
        settings_ = *load.settings;
        point_server_at(main_.port());
        // A Node cannot be put together without a Database, so one is opened here. This fixture
        // creates no tables in it.
        DatabaseOptions options;
        options.dialect = Dialect::Sqlite;
        options.path = folder_ + "/unused.sqlite3";
        db_ = std::make_unique<Database>(options);
        node_ = std::make_unique<Node>(Node{settings_, *web_.host, *db_});
        // Set after node_ is built, because the handler dereferences it. Frames that come back on
        // the link opened by login arrive here, and the parser gets the link's number as cid.
        web_.events.on_text = [this](int64_t link, std::string_view text) {
            tcp_login::parse(*node_, Value::of({{"cid", link}}), parse_text(text));
        };
    }
    void TearDown() override {
        // With an error code passed in, a failed clean-up is ignored instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    // Changes host and port in a copy of the server record and stores the whole record again, so
    // its other keys stay as loaded.
    void point_server_at(uint16_t port) {
        Value server = settings_.tree["server"];
        server.set("host", "127.0.0.1");
        server.set("port", int64_t(port));
        settings_.tree.set("server", server);
    }
    // Without a sessionid, login makes one up itself and names it in its reply.
    Value login(const Value& sessionid = Value()) {
        return tcp_login::login(host(), settings_, kAlicePhone, "pw", sessionid, Value(""));
    }
    HostApi& host() { return *web_.host; }
    Value cached(const std::string& key) { return host().cache_get(key); }

    MainServerStandIn main_;
    std::string folder_;
    Settings settings_;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Node> node_;
    TestHost web_;  // last, so it stops before the node it calls goes
};

// Follows one session from login to logout. The code 0 in login's reply only means the request
// went out: the session stays "connecting" until a login_result frame comes back on the same link.
TEST_F(SessionProtocolWebSide, LoginSendsTheRequestOnTheSessionsLinkAndTheAnswerOpensTheSession) {
    Value reply = login("browser-session");
    EXPECT_EQ(reply["code"], Value(0)) << json_write(reply);
    EXPECT_EQ(reply["sessionid"], Value("browser-session"));
    std::unique_ptr<FrameSocket> link = main_.accept_link();
    ASSERT_TRUE(link);
    EXPECT_EQ(link->read_record(), Value::of({{"cmd", "login"},
                                              {"op", "vylogin"},
                                              {"user", kAlicePhone},
                                              {"pass", "pw"},
                                              {"sessionid", "browser-session"},
                                              {"type", 0}}));
    // The cache holds both directions, phone to session and session to phone. The other facts sit
    // under the session id with a suffix joined on, such as "browser-session" + "status".
    EXPECT_EQ(cached(kAlicePhone), Value("browser-session"));
    EXPECT_EQ(cached("browser-session"), Value(kAlicePhone));
    EXPECT_EQ(cached("browser-sessionstatus"), Value("connecting"));
    EXPECT_EQ(cached("browser-sessionuser"), Value(kAlicePhone));
    // The number of the link to the main server, kept so that a later login or logout can find and
    // close it.
    EXPECT_GT(numint(cached("browser-sessionmain_conn")), 0);

    Value account = Value::of({{"vyid", kAlice}, {"vyname", "Alice"}, {"user", kAlicePhone}});
    link->send_record(Value::of({{"cmd", "login_result"},
                                 {"op", "vylogin"},
                                 {"code", 0},
                                 {"info", "login OK"},
                                 {"data", account},
                                 {"sessionid", "browser-session"}}));
    // The answer is handled when the host receives it, not when send_record returns, so the status
    // has to be polled. The reads below do not wait, which means the other keys must be in place
    // by the time the status says "login".
    ASSERT_TRUE(eventually([&] { return cached("browser-sessionstatus") == Value("login"); }));
    EXPECT_EQ(cached("browser-sessionvyid"), Value(kAlice));
    EXPECT_EQ(cached("browser-sessionvyname"), Value("Alice"));
    // The account is cached as JSON text and parsed again here, so the comparison is by value and
    // not by spelling.
    EXPECT_EQ(json_read(cached("browser-sessionvyuser").as_text()).value, account);

    // A later login of the same user keeps its session and replaces the link.
    EXPECT_EQ(login("another-session")["sessionid"], Value("browser-session"));
    // The login answer above was sent to the host, not received from it, and the request was
    // already read, so nothing is left on this link and the close shows at once.
    EXPECT_TRUE(link->closed_by_peer()) << "the old main link stays open";
    std::unique_ptr<FrameSocket> second = main_.accept_link();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->read_record()["sessionid"], Value("browser-session"));

    // Logout sends its request on the session's link, closes it and forgets the session.
    EXPECT_EQ(tcp_logout::logout(host(), "browser-session"),
              Value::of({{"code", 0}, {"msg", "logout success"}, {"sessionid", "browser-session"}}));
    // Read after logout has already closed the link: bytes sent before a close are still delivered
    // ahead of the end of the stream.
    EXPECT_EQ(second->read_record(), Value::of({{"cmd", "logout"}, {"sessionid", "browser-session"}}));
    EXPECT_TRUE(second->closed_by_peer());
    for (const char* key : {"browser-session", "browser-sessionstatus", "browser-sessionvyid", "browser-sessionuser",
                            "browser-sessionvyuser", "browser-sessionmain_conn"})
        EXPECT_TRUE(cached(key).is_absent()) << key;
    EXPECT_TRUE(cached(kAlicePhone).is_absent());

    // The first logout removed the cached link number, so a second one finds nothing to send on
    // and answers code 2 instead of 0.
    EXPECT_EQ(tcp_logout::logout(host(), "browser-session"),
              Value::of({{"code", 2}, {"msg", "no connections"}, {"sessionid", "browser-session"}}));
}

// A login_result with a code other than 0 must undo everything login cached, or the phone would
// stay tied to a session that never opened.
TEST_F(SessionProtocolWebSide, FailedAnswerForgetsTheSession) {
    Value reply = login();
    std::string session = reply["sessionid"].as_text();
    // 36 characters are the 32 hex digits and 4 hyphens of a UUID's text form.
    EXPECT_EQ(session.size(), 36u) << "a fresh UUID names the session";
    std::unique_ptr<FrameSocket> link = main_.accept_link();
    ASSERT_TRUE(link);
    ASSERT_EQ(link->read_record()["sessionid"], Value(session));
    link->send_record(Value::of({{"cmd", "login_result"},
                                 {"op", "vylogin"},
                                 {"code", 1},
                                 {"info", "username or password is error"},
                                 {"sessionid", session}}));
    // Login has set the status to "connecting", so its absence shows that the answer has been
    // handled.
    ASSERT_TRUE(eventually([&] { return cached(session + "status").is_absent(); }));
    EXPECT_TRUE(cached(session).is_absent());
    EXPECT_TRUE(cached(session + "user").is_absent());
    EXPECT_TRUE(cached(kAlicePhone).is_absent());
}

// The connection is tried before anything is written to the cache. A refused one gives code 3 and
// leaves neither the phone's key nor the status of the session "s1".
TEST_F(SessionProtocolWebSide, WithoutAMainServerNothingIsCached) {
    point_server_at(closed_port());
    EXPECT_EQ(login("s1"), Value::of({{"code", 3}, {"msg", "cann't connect to server"}}));
    EXPECT_TRUE(cached(kAlicePhone).is_absent());
    EXPECT_TRUE(cached("s1status").is_absent());
}

// The parsers' choice of messages, and the pass-on of answers to the user's own links.
class SessionProtocolParsers : public LoginFixture {};

// A parser's return value tells whether the message was its own. The cmd field decides: a record
// with only op "logout" is turned down, and so is an absent one.
TEST_P(SessionProtocolParsers, EachParserTakesItsOwnCommandsOnly) {
    const Value link = Value::of({{"cid", 5}});
    for (const Value& message : {Value(), Value::of({{"cmd", "logout"}}), Value::of({{"cmd", "fun"}})})
        EXPECT_FALSE(tcp_login::parse(node(), link, message)) << json_write(message);
    for (const Value& message : {Value(), Value::of({{"cmd", "login"}}), Value::of({{"op", "logout"}})})
        EXPECT_FALSE(tcp_logout::parse(link, message)) << json_write(message);
    EXPECT_TRUE(tcp_logout::parse(link, Value::of({{"cmd", "logout"}, {"sessionid", "s"}})));
    // Neither the refused messages nor the accepted logout may put anything on a link.
    EXPECT_TRUE(host().sent().empty());
}

TEST_P(SessionProtocolParsers, AnAnswerReachesOnlyTheLinksOfTheUserItIsFor) {
    // Marks the user as online and registers link 61. The answer below comes in on link 5, so a
    // reply sent back to its source would be told apart from one passed on to the user.
    host().cache_set(online_key(kAlice), json_write(Value::of({{"vyid", kAlice}})));
    ws_reg(host(), kAlice, kWsRegAdd, "phone", 61);
    Value success = Value::of({{"cmd", "login_result"},
                               {"op", "vylogin"},
                               {"code", 0},
                               {"info", "login OK"},
                               {"data", Value::of({{"vyid", kAlice}, {"user", kAlicePhone}})},
                               {"sessionid", "s1"}});
    EXPECT_TRUE(tcp_login::parse(node(), Value::of({{"cid", 5}}), success));
    std::vector<test::FakeHost::SentWs> sent = host().sent_ws();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].link, Value(61));
    EXPECT_EQ(json_read(sent[0].text).value, success);

    // Clears the record of the success, so the empty list below speaks for the failure alone.
    host().forget_sent();
    // There is no data record and so no vyid to look up links by. The parser still claims the
    // message as its own.
    Value failure = Value::of({{"cmd", "login_result"}, {"op", "vylogin"}, {"code", 1}, {"sessionid", "s1"}});
    EXPECT_TRUE(tcp_login::parse(node(), Value::of({{"cid", 5}}), failure));
    EXPECT_TRUE(host().sent_ws().empty()) << "a failure names no user";
}

// A cached link number and a send result of 0 are enough to act out a dead link. The reply turns
// to code 1, yet link 42 is still closed and its cache key removed, so a retry does not meet the
// same dead link.
TEST_P(SessionProtocolParsers, LogoutWhoseSendFailsSaysSo) {
    host().cache_set("s2main_conn", 42);
    host().set_send_result(0);
    EXPECT_EQ(tcp_logout::logout(host(), "s2"),
              Value::of({{"code", 1}, {"msg", "network error. you maybe offline."}, {"sessionid", "s2"}}));
    EXPECT_EQ(host().closed(), std::vector<int64_t>{42});
    EXPECT_TRUE(host().cache_get("s2main_conn").is_absent());
    // An absent session is answered like an unknown one, with an empty text as its sessionid.
    EXPECT_EQ(tcp_logout::logout(host(), Value()),
              Value::of({{"code", 2}, {"msg", "no connections"}, {"sessionid", ""}}));
}

// Runs each TEST_P of the suite once per database label.
INSTANTIATE_TEST_SUITE_P(SessionProtocol, SessionProtocolParsers, testing::ValuesIn(test_database_labels()),
                         test_database_name);

// The main server's side: a real host whose received login requests the parser answers.
class SessionProtocolMainSide : public LoginFixture {
protected:
    // The base set-up has to come first, since the account and the node here use its settings and
    // database. Only the host differs: main_ is a real one, so requests arrive over TCP.
    void SetUp() override {
        LoginFixture::SetUp();
        add_account(kAlice, kAlicePhone, "alice@example.com");
        main_node_ = std::make_unique<Node>(Node{settings(), *main_.host, db()});
        // The same parser as on the web side. Here it is given "login" requests instead of
        // results, and it answers on the link named by cid.
        main_.events.on_text = [this](int64_t link, std::string_view text) {
            tcp_login::parse(*main_node_, Value::of({{"cid", link}}), parse_text(text));
        };
    }
    // Opens a new link for one request and one answer and closes it on return. A function with a
    // return value cannot use ASSERT, so a failed connect is noted by EXPECT and gives an absent
    // record.
    Value ask(const Value& request) {
        std::unique_ptr<FrameSocket> link = FrameSocket::connect_to(main_.host->tcp_port());
        EXPECT_TRUE(link);
        if (!link) return {};
        link->send_record(request);
        return link->read_record();
    }
    // The user is a Value because callers name the account by mail address, phone or numeric id.
    static Value login_request(const Value& user, const Value& pass, const Value& type) {
        return Value::of(
            {{"cmd", "login"}, {"op", "vylogin"}, {"user", user}, {"pass", pass}, {"sessionid", "s9"}, {"type", type}});
    }

    std::unique_ptr<Node> main_node_;
    TestHost main_;  // last, so it stops before the node it calls goes
};

TEST_P(SessionProtocolMainSide, LoginRequestIsAnsweredOnItsLink) {
    Value answer = ask(login_request("alice@example.com", kPassword, 0));
    ASSERT_EQ(answer["code"], Value(0)) << json_write(answer);
    EXPECT_EQ(answer["cmd"], Value("login_result"));
    EXPECT_EQ(answer["op"], Value("vylogin"));
    EXPECT_EQ(answer["info"], Value("login OK"));
    EXPECT_EQ(answer["sessionid"], Value("s9"));
    const Value& account = answer["data"];
    EXPECT_EQ(numint(account["vyid"]), kAlice);
    // The login named the account by its mail address, but the answer gives the phone as user.
    EXPECT_EQ(account["user"], Value(kAlicePhone));
    EXPECT_EQ(account["sessionid"], Value("s9"));
    EXPECT_GT(numint(account["cid"]), 0);
    EXPECT_FALSE(account.has("svypassword"));
    // On this side the phone's key holds the account as JSON text, while on the web side the same
    // key holds the session id.
    EXPECT_EQ(json_read(main_.host->cache_get(kAlicePhone).as_text()).value, account);

    // A wrong password, a type 8 login by id and a request without a user must all get one and the
    // same answer, so the reply does not tell which part was wrong.
    struct Case {
        const char* name;
        Value request;
    } refused[] = {
        {"wrong password", login_request(kAlicePhone, "wrong", 0)},
        {"type 8", login_request(kAlice, "any-code", 8)},
        {"no user", Value::of({{"cmd", "login"}, {"sessionid", "s9"}})},
    };
    // The whole record is compared, so a refusal that carried a data field would fail. The last
    // request has no op, yet its answer still names "vylogin".
    for (const Case& c : refused)
        EXPECT_EQ(ask(c.request), Value::of({{"cmd", "login_result"},
                                             {"op", "vylogin"},
                                             {"code", 1},
                                             {"info", "username or password is error"},
                                             {"sessionid", "s9"}}))
            << c.name;
}

INSTANTIATE_TEST_SUITE_P(SessionProtocol, SessionProtocolMainSide, testing::ValuesIn(test_database_labels()),
                         test_database_name);

}  // namespace
}  // namespace vy
