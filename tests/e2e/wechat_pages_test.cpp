// The WeChat pages and the WeChat binding through a running node, with WeChat faked on
// loopback through the `apibase` setting, on each test database.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "accounts/wechat_bind_ticket.h"
#include "core/lib/base64.h"
#include "core/lib/cipher.h"
#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/token.h"
#include "e2e/chat_users.h"
#include "e2e/node_process.h"
#include "support/fake_wechat.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// The settings, bearer, the check of the login token and the key for bind tickets all start from
// this value, so it has to be the same in each.
constexpr const char* kKey = "wechat-e2e-key";
constexpr int64_t kAlice = 4000101;
constexpr const char* kHost = "vy.example.org";
// The key and kIv are 16 raw bytes each. The settings and the requests carry them in Base64, so
// they are encoded wherever they leave the test.
const std::string kSessionKey = "0123456789abcdef";
const std::string kIv = "fedcba9876543210";

// Signs with the node's key directly, so Alice can call functions without logging in first.
std::string bearer(int64_t vyid) {
    Value user = Value::of({{"vyid", vyid}});
    return "Bearer " + token_sign(user, kKey, std::time(nullptr)).payload.as_text();
}

// A mini-program payload as WeChat enciphers it, in Base64.
std::string enciphered(const Value& plain) {
    return base64_encode(*encrypt(json_write(plain), kSessionKey, kIv));
}

// The appid in the watermark decides the outcome: the node hands out the phone number for
// "wx-default" and refuses the payload for "wx-other".
Value phone_payload(const std::string& appid) {
    return Value::of({{"phoneNumber", "13800000101"},
                      {"countryCode", "86"},
                      {"watermark", Value::of({{"appid", appid}, {"timestamp", 1700000000}})}});
}

class WechatPages : public testing::TestWithParam<std::string> {
protected:
    // settings() reads both test_db_ and the address of wechat_, so the database is made before
    // the node starts. The fake is a member and therefore already exists when SetUp runs.
    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, settings());
        db_ = std::make_unique<Database>(test_db_.options);
        add_account(*db_, kAlice);
        // The picture address is plain http on purpose; the login test expects it to be stored as
        // https.
        wechat_.add_code("C1", {"union-1", "open-1", "Nick", "http://img.example/1.png"});
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    // Port 0 lets the system choose free ports, and web_port() tells which one the node got. The
    // program "second" has no secret of its own, which makes the node fall back on that of
    // [wxxcx_page]. The sample_ values are a complete enciphered payload that /wxxcx?a=test
    // deciphers. Each secret contains the word "secret", so that expect_error_reply can find a
    // leaked one by a single search.
    std::string settings() const {
        return "[server]\nbind = \"127.0.0.1\"\nweb_port = 0\nport = 0\nudp_port = 0\nworkers = 8\nio_threads = 2\n"
               "host = \"" + std::string(kHost) + "\"\n\n"
               "[auth]\ntype = \"jwt\"\nkey = \"" + kKey + "\"\nurl = \"localhost\"\n\n"
               "[wxset]\napibase = \"" + wechat_.url() + "\"\nopenappid = \"wx-open\"\nopensecret = \"open-secret\"\n"
               "publicappid = \"wx-public\"\npublicsecret = \"public-secret\"\n\n"
               "[wxxcx_config.default]\nappid = \"wx-default\"\nsecret = \"default-secret\"\n"
               "[wxxcx_config.second]\nappid = \"wx-second\"\n\n"
               "[wxxcx_page]\nsecret = \"page-secret\"\nsample_appid = \"wx-default\"\n"
               "sample_session_key = \"" + base64_encode(kSessionKey) + "\"\nsample_iv = \"" + base64_encode(kIv) +
               "\"\nsample_data = \"" + enciphered(phone_payload("wx-default")) + "\"\n\n" +
               toml_database_section(test_db_);
    }

    HttpReply wx(const std::string& query) { return http_get(node_->web_port(), "/wx?" + query); }
    // The extra text is appended as it stands, so it must bring its own leading "&".
    static std::string login_query(const std::string& code, const std::string& loginid, const std::string& extra = "") {
        return "code=" + code + "&vywxloginid=" + loginid + "&vywxlogintype=1&vywxloginpage=/p.html" + extra;
    }
    // An error reply that carries nothing of WeChat's and names no secret.
    void expect_error_reply(const HttpReply& reply, const std::string& what) {
        EXPECT_EQ(reply.status, 200) << what << ": " << reply.raw;
        Value body = read_json(reply.body);
        EXPECT_EQ(body["cmd"], Value("error")) << what;
        EXPECT_EQ(body["code"], Value(500)) << what;
        EXPECT_EQ(body["result"], Value(false)) << what;
        EXPECT_EQ(reply.raw.find("fake-wechat-refusal"), std::string::npos) << what;
        EXPECT_EQ(reply.raw.find("secret"), std::string::npos) << what;
    }
    // Counts the rows of certtype 2, the same kind that hold_identity inserts, so a binding made
    // by the node and one made by the test look alike here.
    int64_t wechat_credentials(int64_t vyid) {
        return numint(db_->first("SELECT COUNT(*) AS n FROM userauth WHERE vyid = ? AND certtype = 2", {vyid}).row["n"]);
    }
    // Gives the account a WeChat identity without the binding pages. A failed ASSERT only leaves
    // this helper; the test itself goes on.
    void hold_identity(int64_t vyid, const std::string& unionid) {
        ASSERT_TRUE(db_->exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, 2, ?, 0, ?)",
                              {vyid, unionid, now_text()})
                        .ok);
    }
    // data is taken by value, so setting the two names does not change the caller's record.
    Value admin_call(const std::string& function, const std::string& token, Value data = Value::record()) {
        data.set("modulename", "admin");
        data.set("functionname", function);
        return post_route(node_->web_port(), data, token);
    }
    std::string bind_ticket(int64_t vyid) {
        Value reply = admin_call("getwxbindticket", bearer(vyid))["data"];
        EXPECT_EQ(reply["result"], Value(0)) << json_write(reply);
        EXPECT_EQ(reply["status"], Value(true));
        return reply["bindticket"].as_text();
    }
    // Nothing the node printed names a WeChat address or secret.
    void expect_no_secret_printed() {
        const std::string output = node_->output();
        for (const std::string& secret : {std::string("open-secret"), std::string("public-secret"),
                                          std::string("default-secret"), wechat_.url(), std::string("secret=")})
            EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in " << output;
    }

    FakeWechat wechat_;
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

// One login is run twice for the same union id, first with no account holding it and then with
// Alice holding it. The code in the redirect moves from 0 to 1 accordingly; the bind test below
// shows 2 for a new binding.
TEST_P(WechatPages, WebLoginStoresTheIdentityAndRedirectsWithItsCode) {
    HttpReply unknown = wx(login_query("C1", "L1"));
    EXPECT_EQ(unknown.status, 307) << unknown.raw;
    EXPECT_EQ(unknown.header("Location"), "/p.html?vywxloginid=L1&code=0");
    // The login takes two calls to WeChat, first code for access token, then token for user
    // details. The ASSERT protects the indexing of sent[0] and sent[1].
    ASSERT_EQ(wechat_.requests().size(), 2u);
    const std::vector<ReceivedRequest> sent = wechat_.requests();
    EXPECT_EQ(FakeWechat::path_of(sent[0].target), "/sns/oauth2/access_token");
    EXPECT_EQ(FakeWechat::query_keys(sent[0].target),
              (std::vector<std::string>{"appid", "secret", "code", "grant_type"}));
    EXPECT_EQ(FakeWechat::query_value(sent[0].target, "appid"), "wx-open");
    EXPECT_EQ(FakeWechat::query_value(sent[0].target, "code"), "C1");
    EXPECT_EQ(FakeWechat::path_of(sent[1].target), "/sns/userinfo");
    EXPECT_EQ(FakeWechat::query_keys(sent[1].target), (std::vector<std::string>{"access_token", "openid"}));
    Value row = db_->first("SELECT openid, headimgurl, vywxloginid, openid2 FROM wxlogintmp").row;
    // The openid column holds the union id, while the open id goes to openid2. Logins are matched
    // by the union id, as the row from hold_identity shows next.
    EXPECT_EQ(row["openid"], Value("union-1"));
    EXPECT_EQ(row["headimgurl"], Value("https://img.example/1.png"));
    EXPECT_EQ(row["vywxloginid"], Value("L1"));
    EXPECT_EQ(row["openid2"], Value("open-1"));

    hold_identity(kAlice, "union-1");
    wechat_.add_code("C2", {"union-1", "open-1", "Nick", "https://img.example/1.png"});
    EXPECT_EQ(wx(login_query("C2", "L2")).header("Location"), "/p.html?vywxloginid=L2&code=1");

    // Three different refusals: a login type other than the usual 1, a code the fake was never
    // given, and a signup that lacks its sid.
    expect_error_reply(wx("code=C1&vywxloginid=L3&vywxlogintype=3&vywxloginpage=/p.html"), "type 3");
    expect_error_reply(wx(login_query("refused", "L4")), "a refused code");
    expect_error_reply(wx(login_query("C1", "L5", "&logintype=actsignup&useruuid=U")), "actsignup without sid");
    expect_no_secret_printed();
}

TEST_P(WechatPages, ScanLoginLogsTheWaitingLinkIn) {
    // The node's first message on a new socket tells the link its name. value_or("{}") turns a
    // missing message into an empty object, so the expectations fail instead of reading an absent
    // value.
    WsClient waiting(node_->web_port());
    const Value link = read_json(waiting.read().value_or("{}"))["websocket_name"];
    // Both codes belong to the same waiting link: LC1 is used by a known identity and LC2 by an
    // unknown one.
    for (const char* code : {"LC1", "LC2"})
        ASSERT_TRUE(db_->exec("INSERT INTO logincode (websocketname, logincode, createdate) VALUES (?, ?, ?)",
                              {link, code, now_text()})
                        .ok);
    hold_identity(kAlice, "union-1");
    EXPECT_EQ(wx(login_query("C1", "LC1")).header("Location"), "/p.html?vywxloginid=LC1&code=1");
    // One scan gives two answers: the scanning browser gets the redirect, and the waiting socket
    // gets the login with its token.
    Value login = read_json(waiting.read().value_or("{}"));
    EXPECT_EQ(login["code"], Value(0)) << json_write(login);
    EXPECT_EQ(login["logintype"], Value(8));
    const std::string token = login["token"].as_text();
    // rfind with position 0 tests for the prefix only. The prefix is part of the token field, so
    // authorization_token has to strip it before the signature can be checked.
    ASSERT_EQ(token.rfind("Bearer ", 0), 0u);
    TokenCheck check = token_verify(authorization_token(token), kKey, std::time(nullptr));
    ASSERT_TRUE(check.ok()) << check.message;
    EXPECT_EQ(numint(check.payload["vyid"]), kAlice);

    // With no account behind union-3 the browser is still redirected, now with code=0, and the
    // waiting link is told code 8 in place of a login.
    wechat_.add_code("C3", {"union-3", "open-3", "Nobody", "https://img.example/3.png"});
    EXPECT_EQ(wx(login_query("C3", "LC2")).header("Location"), "/p.html?vywxloginid=LC2&code=0");
    Value refused = read_json(waiting.read().value_or("{}"));
    EXPECT_EQ(refused["code"], Value(8)) << json_write(refused);
}

TEST_P(WechatPages, OnlyAFreshTicketBindsAndOnlyOnce) {
    const std::string ticket = bind_ticket(kAlice);
    // The request also names vyid 4000999, but the binding goes to Alice, the account inside the
    // ticket. The vyid parameter has no say.
    HttpReply bound = wx(login_query("C1", "L1", "&bindticket=" + ticket + "&vyid=4000999"));
    EXPECT_EQ(bound.header("Location"), "/p.html?vywxloginid=L1&code=2") << bound.raw;
    EXPECT_EQ(wechat_credentials(kAlice), 1);
    // Binding also leaves Alice exactly one message of type 109.
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM message WHERE tovyid = ? AND type = 109", {kAlice}).row["n"]),
              1);

    // Signed with the ticket key and for the purpose "wxbind", but with an end time ten seconds in
    // the past.
    Value expired_payload = Value::of({{"vyid", kAlice}, {"purpose", "wxbind"}, {"nonce", std::string(32, 'a')}});
    const std::string expired =
        token_sign_until(expired_payload, bind_ticket_key(kKey), std::time(nullptr) - 10).payload.as_text();
    // Each case lacks one thing a binding needs: a ticket at all, a ticket still in time, one not
    // yet used, or one made for binding rather than for login.
    struct Case {
        const char* name;
        std::string extra;
    } cases[] = {
        {"vyid alone", "&vyid=" + std::to_string(kAlice)},
        {"an expired ticket", "&bindticket=" + expired},
        {"a used ticket", "&bindticket=" + ticket},
        {"a bearer token as ticket", "&bindticket=" + std::string(authorization_token(bearer(kAlice)))},
    };
    int n = 10;
    for (const Case& c : cases) {
        // n starts at 10, so the codes are C11 to C14 and do not meet C1. Each is registered with
        // a good identity, so the refusal cannot come from an unknown code.
        const std::string code = "C" + std::to_string(++n);
        wechat_.add_code(code, {"union-" + code, "open-" + code, "Nick", "https://img.example/x.png"});
        // The count is taken before the request and compared after it: the ticket has to be judged
        // before the node spends the code at WeChat.
        const size_t asked = wechat_.requests().size();
        expect_error_reply(wx(login_query(code, "L" + code, c.extra)), c.name);
        EXPECT_EQ(wechat_.requests().size(), asked) << c.name << ": nothing asked of WeChat";
        EXPECT_EQ(wechat_credentials(kAlice), 1) << c.name;
    }

    // The reverse of the last case above: a fresh bind ticket is sent as a login token. http_post
    // is used in place of admin_call because the HTTP status is what counts.
    HttpReply as_bearer = http_post(node_->web_port(), "/route", "application/x-www-form-urlencoded",
                                    "data=" + url_encode(json_write(Value::of(
                                                  {{"modulename", "admin"}, {"functionname", "getwxbindticket"}}))),
                                    {{"Authorization", "Bearer " + bind_ticket(kAlice)}});
    EXPECT_EQ(as_bearer.status, 403) << "a ticket is no bearer token: " << as_bearer.raw;
}

TEST_P(WechatPages, MiniProgramRelaysSessionsAndDeciphersPhones) {
    // The two spaces before "unionid" matter. Parsing the answer and writing it again would lose
    // them, so the comparison below proves that the text is relayed byte for byte.
    const std::string session = "{\"session_key\":\"c2Vzc2lvbi1rZXk=\",\"openid\":\"o-1\",  \"unionid\":\"u\"}";
    // The same answer is set with chunk 0 and then with chunk 7, and the relayed body must be
    // identical both times.
    for (size_t chunk : {size_t(0), size_t(7)}) {
        wechat_.set_session_answer(session, chunk);
        // The code in the address wins over the one in the body, so JS1 is asked and not
        // "ignored", while mod is still read from the body.
        HttpReply relayed = http_post(node_->web_port(), "/wxxcx?a=code2session&code=JS1",
                                      "application/x-www-form-urlencoded", "mod=second&code=ignored");
        EXPECT_EQ(relayed.status, 200);
        EXPECT_EQ(relayed.body, session) << "chunk " << chunk;
        const ReceivedRequest asked = wechat_.requests().back();
        EXPECT_EQ(FakeWechat::path_of(asked.target), "/sns/jscode2session");
        EXPECT_EQ(FakeWechat::query_keys(asked.target),
                  (std::vector<std::string>{"appid", "secret", "js_code", "grant_type"}));
        EXPECT_EQ(FakeWechat::query_value(asked.target, "appid"), "wx-second");
        EXPECT_EQ(FakeWechat::query_value(asked.target, "secret"), "page-secret") << "the page's own secret";
        EXPECT_EQ(FakeWechat::query_value(asked.target, "js_code"), "JS1");
    }

    // Base64 can contain "+", "/" and "=". Without url_encode a "+" in the form body would be read
    // as a space and the data would no longer decode.
    auto getphone = [&](const std::string& data, const std::string& key = base64_encode(kSessionKey)) {
        return http_post(node_->web_port(), "/wxxcx?a=getphone", "application/x-www-form-urlencoded",
                         "sessionKey=" + url_encode(key) + "&iv=" + url_encode(base64_encode(kIv)) +
                             "&encryptedData=" + url_encode(data));
    };
    HttpReply phone = getphone(enciphered(phone_payload("wx-default")));
    EXPECT_EQ(phone.body, json_write(phone_payload("wx-default")));
    // A payload made for another program is answered with its watermark only, so the phone number
    // does not leave the node.
    Value other = read_json(getphone(enciphered(phone_payload("wx-other"))).body);
    EXPECT_EQ(other, Value::of({{"msg", "error, appid is wrong"}, {"appid", phone_payload("wx-other")["watermark"]}}));
    // Each of the three calls fails at a later step: decoding, deciphering, and reading the result
    // as JSON. The other key is also 16 bytes long, so it is the wrong value and not the length
    // that fails.
    expect_error_reply(getphone("not base64!"), "bad Base64");
    expect_error_reply(getphone(enciphered(phone_payload("wx-default")), base64_encode("another-16-bytes")),
                       "another session key");
    expect_error_reply(getphone(base64_encode(*encrypt("no json", kSessionKey, kIv))), "no JSON");

    EXPECT_EQ(http_get(node_->web_port(), "/wxxcx?a=test").body, json_write(phone_payload("wx-default")));
    // Asking for the appid or the secret gets the same welcome as asking for nothing.
    for (const char* query : {"", "?a=appid", "?a=secret"})
        EXPECT_EQ(read_json(http_get(node_->web_port(), std::string("/wxxcx") + query).body),
                  Value::of({{"msg", "welcome!"}}))
            << query;
    expect_no_secret_printed();
}

TEST_P(WechatPages, ShareSignsThePageAndReusesTheTicket) {
    Value first = post_route(node_->web_port(), Value::of({{"functionname", "wxshare"}, {"htmlpage", "/s.html"}}),
                             bearer(kAlice));
    EXPECT_EQ(first["result"], Value(1)) << json_write(first);
    EXPECT_EQ(first["appid"], Value("wx-public"));
    EXPECT_EQ(first["surl"], Value(std::string("https://") + kHost + "/s.html"));
    const std::string timestamp = first["timestamp"].as_text();
    // Ten characters that begin with the local year, so this is a date text and not Unix time:
    // 1700000000 also has ten digits but starts with 1700.
    EXPECT_EQ(timestamp.size(), 10u);
    EXPECT_EQ(timestamp.substr(0, 4), local_time_as("%Y", std::time(nullptr)));
    const std::string nonce = first["noncestr"].as_text();
    // 12 characters followed by the 10 of the timestamp make 22.
    EXPECT_EQ(nonce.size(), 22u);
    EXPECT_TRUE(nonce.ends_with(timestamp)) << nonce;
    // The hash covers this exact text, so the order of the four fields matters and the url must
    // equal the surl in the reply.
    EXPECT_EQ(first["signature"], Value(sha1_hex(std::string("jsapi_ticket=") + FakeWechat::kTicket +
                                                 "&noncestr=" + nonce + "&timestamp=" + timestamp +
                                                 "&url=https://" + kHost + "/s.html")));
    const std::vector<ReceivedRequest> sent = wechat_.requests();
    // An access token is fetched first and then exchanged for the ticket, which makes two
    // requests.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(FakeWechat::query_keys(sent[0].target), (std::vector<std::string>{"grant_type", "appid", "secret"}));
    EXPECT_EQ(FakeWechat::query_value(sent[0].target, "appid"), "wx-public");
    EXPECT_EQ(FakeWechat::path_of(sent[1].target), "/cgi-bin/ticket/getticket");
    EXPECT_EQ(FakeWechat::query_keys(sent[1].target), (std::vector<std::string>{"access_token", "type"}));

    // Without htmlpage the address falls back to /mobile.html. It needs a new signature but not a
    // new ticket, so the request count stays at 2.
    Value again = post_route(node_->web_port(), Value::of({{"functionname", "wxshare"}}), bearer(kAlice));
    EXPECT_EQ(again["surl"], Value(std::string("https://") + kHost + "/mobile.html"));
    EXPECT_EQ(wechat_.requests().size(), 2u) << "the kept ticket serves";

    // The page uses the open platform's app, which has a ticket of its own. The first round adds
    // two requests and the second none: 2 + 2 = 4. The ticket kept for wx-public is not used for
    // wx-open.
    for (int i = 0; i < 2; ++i) {
        HttpReply page = http_get(node_->web_port(), "/wxshare");
        EXPECT_EQ(read_json(page.body), Value::record());
        EXPECT_EQ(page.raw.find(FakeWechat::kTicket), std::string::npos);
    }
    ASSERT_EQ(wechat_.requests().size(), 4u) << "the open platform's pair once, then kept";
    EXPECT_EQ(FakeWechat::query_value(wechat_.requests()[2].target, "appid"), "wx-open");
    expect_no_secret_printed();
}

INSTANTIATE_TEST_SUITE_P(Wechat, WechatPages, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy::test
