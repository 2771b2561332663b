// Login and logout through the real gateway of a running node, on each test database, with
// accounts written straight into the node's database.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts/fake_gateway.h"
#include "accounts/user_lookup.h"
#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/password.h"
#include "core/lib/token.h"
#include "core/lib/urlencoded.h"
#include "e2e/http_client.h"
#include "e2e/node_process.h"
#include "support/test_databases.h"
#include "support/value_printer.h"

namespace vy::test {
namespace {

// The node signs tokens with this key, and the test uses it both to verify them and to sign its
// administrator's token.
constexpr const char* kKey = "login-e2e-key";
constexpr const char* kPassword = "e2e-Password";
constexpr const char* kReconnectWord = "e2e-reconnect";
constexpr int64_t kAdmin = 9001;
constexpr int64_t kAlice = 4000101;
const std::string kAlicePhone = "13800000101";
const std::string kAliceMail = "alice@example.com";

// The defaults give a working section; the settings test at the end replaces one value at a time.
std::string auth_section(const std::string& type = "jwt", const std::string& key = kKey,
                         const std::string& url = "localhost") {
    // The exempt operations run without a token, as login, code sending and registration must. The
    // listed administrator is kAdmin, whose token `cached` uses.
    return "[auth]\ntype = \"" + type + "\"\nkey = \"" + key + "\"\nurl = \"" + url +
           "\"\nexempt = [\"fun_loginfortype\", \"admin_sys_user_getsmscode\", \"admin_sys_user_new\"]\nadmins = [9001]\nreconnectword = \"" +
           kReconnectWord + "\"\n";
}

std::string central_settings(const TestDatabase& db, const std::string& sms_url,
                             const std::string& auth = auth_section()) {
    // A TOML key belongs to the last table header above it, so each piece has to start with its
    // own header, and whatever is put in front of this text must do the same.
    return auth + "\n[smsgateway]\nurl = \"" + sms_url +
           "\"\nname = \"e2e\"\npassword = \"e2e-sms\"\nproductid = \"1\"\n\n[transit]\nenable = false\nport = 10503\n"
           "fronts = [\"127.0.0.1\"]\n\n" +
           toml_database_section(db);
}

std::string front_settings(uint16_t central_port) {
    // The front has a database file of its own, without the accounts; a login through it can
    // succeed only if the central node answers it.
    return auth_section() + "\n[transit]\nenable = true\nhost = \"127.0.0.1\"\nport = " + std::to_string(central_port) +
           "\ntimeout = 10\n\n[database]\ntype = \"sqlite3\"\n[database.conn]\npath = \"front.sqlite3\"\n";
}

std::string local_date(int64_t offset_days) {
    // Whole days are added as seconds, so -1 gives the time 24 hours ago, written as eight digits
    // with the year first.
    std::time_t t = std::time(nullptr) + offset_days * 86400;
    std::tm local{};
    localtime_r(&t, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

Value read_json(const HttpReply& reply) {
    Parsed parsed = json_read(reply.body);
    // Unreadable JSON marks the test as failed but does not stop it; the caller still gets a Value
    // to compare.
    EXPECT_TRUE(parsed.ok()) << parsed.error << " in " << reply.raw;
    return parsed.value;
}

Value post_route(uint16_t port, const Value& request, const std::string& bearer = "", const std::string& from = "") {
    std::map<std::string, std::string> headers;
    if (!bearer.empty()) headers["Authorization"] = bearer;
    // The JSON travels as the form field `data`. Encoding it keeps characters such as & and + from
    // being read as form syntax.
    return read_json(http_post(port, "/route", "application/x-www-form-urlencoded",
                               "data=" + url_encode(json_write(request)), headers, from));
}

// The username is a Value, so it can go out as JSON text (phone, mail) or as a JSON number (user
// number).
Value login_request(int64_t logintype, const Value& username, const Value& password) {
    return Value::of(
        {{"functionname", "loginfortype"}, {"logintype", logintype}, {"username", username}, {"password", password}});
}

// Runs a node per test against a fake SMS gateway, which exists before SetUp because the node's
// settings need its URL. Helpers log in and request codes through the node, and reach into the
// shared database for accounts and attempt times. Derived fixtures change only the settings.
class LoginGateway : public testing::TestWithParam<std::string> {
protected:
    // Settings added to the node's site file.
    virtual std::string extra_settings() const { return ""; }

    void SetUp() override {
        test_db_ = make_test_database(GetParam());
        // SetUp runs on the finished object, so this virtual call reaches a derived fixture's
        // override; from a constructor it would not.
        node_ = std::make_unique<NodeProcess>(VYNODE_BINARY, extra_settings() + central_settings(test_db_, sms_.url()));
        db_ = std::make_unique<Database>(test_db_.options);
    }
    void TearDown() override {
        node_.reset();
        db_.reset();
    }

    void add_account(int64_t vyid, const std::string& phone, const std::string& mail = "") {
        // Argon2 hashing is slow by design, so the hash is made once and shared by all accounts,
        // which therefore have the same password.
        static const std::string hash = password_hash(kPassword);
        std::string now = local_time_text(std::time(nullptr));
        // firstlogin starts at 0, which the first password login reports before later ones report
        // 1.
        ASSERT_TRUE(
            db_->exec("INSERT INTO userreg (vyid, svypassword, sphone, svyname, istatus, firstlogin, createdate) "
                      "VALUES (?, ?, ?, ?, 0, 0, ?)",
                      {vyid, hash, phone, "user " + std::to_string(vyid), now})
                .ok);
        // The phone is stored twice, in userreg and as a userauth row with certtype 1; a mail
        // address gets only a userauth row, with certtype 3.
        ASSERT_TRUE(
            db_->exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, 1, ?, 0, ?)",
                      {vyid, phone, now})
                .ok);
        if (!mail.empty()) {
            ASSERT_TRUE(
                db_->exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, 3, ?, 0, ?)",
                          {vyid, mail, now})
                    .ok);
        }
    }
    Value login(int64_t logintype, const Value& username, const Value& password, uint16_t port = 0,
                const std::string& from = "") {
        // Port 0 stands for this fixture's own node; a relayed login passes the front's port
        // instead.
        return post_route(port ? port : node_->web_port(), login_request(logintype, username, password), "", from);
    }
    Value request_code(const std::string& phone, const std::string& from = "") {
        // Only the operation's own record is returned. A test that needs the outer `code` has to
        // post the request itself.
        return post_route(
            node_->web_port(),
            Value::of({{"modulename", "admin"}, {"functionname", "sys_user_getsmscode"}, {"sphone", phone}}), "",
            from)["data"];
    }
    // The code of the last SMS the stand-in received.
    std::string last_code() { return last_sms_code(sms_); }
    // The result differs from the given code in each case: "1000" gives "1001", and anything else
    // gives "1000".
    static std::string wrong_code(const std::string& code) { return code == "1000" ? "1001" : "1000"; }
    // Every throttle count as if its events had happened `seconds` earlier.
    void age_attempts(int64_t seconds, const std::string& kind = "") {
        // Moving the stored times back lets a window pass without waiting. Without a kind every
        // row moves, so all limits age together.
        std::string sql = "UPDATE attempts SET at = at - ?";
        std::vector<Value> params{seconds};
        if (!kind.empty()) {
            sql += " WHERE kind = ?";
            params.push_back(kind);
        }
        ASSERT_TRUE(db_->exec(sql, params).ok);
    }
    // What the node's cache holds under the key, through the action page's admin action.
    Value cached(const std::string& key) {
        Value admin = Value::of({{"vyid", kAdmin}});
        // The token is signed here, so kAdmin needs no account and no login that could disturb the
        // online list being read.
        std::string token = token_sign(admin, kKey, std::time(nullptr)).payload.as_text();
        HttpReply reply = http_post(node_->web_port(), "/index?a=cache", "application/x-www-form-urlencoded",
                                    "key=" + url_encode(key), {{"Authorization", "Bearer " + token}});
        Value data = read_json(reply)["data"];
        // A record may be cached as JSON text; it is parsed here so that tests can index it. Other
        // values come back as they are.
        return data.is_text() ? json_read(data.as_text()).value : data;
    }
    // Being void, this may use ASSERT, which leaves only this helper; a caller carries on with the
    // reply after a failure.
    static void expect_success(const Value& reply, int64_t vyid, const std::string& what) {
        ASSERT_EQ(reply["code"], Value(0)) << what << ": " << json_write(reply);
        EXPECT_EQ(reply["info"], Value("login OK")) << what;
        EXPECT_EQ(reply["cmd"], Value("fun")) << what;
        EXPECT_EQ(reply["op"], Value("loginfortype")) << what;
        EXPECT_EQ(numint(reply["data"]["vyid"]), vyid) << what;
        const std::string& token = reply["token"].as_text();
        ASSERT_EQ(token.rfind("Bearer ", 0), 0u) << what;
        // Seven characters, "Bearer " with its space, are cut off before the token is verified.
        TokenCheck check = token_verify(token.substr(7), kKey, std::time(nullptr));
        ASSERT_TRUE(check.ok()) << what << ": " << check.message;
        // The token must carry exactly the record shown in `data`, so the two cannot disagree
        // about the user.
        EXPECT_EQ(check.payload, reply["data"]) << what;
        std::string text = json_write(reply);
        // The whole reply is searched, not just `data`, so the password field and its hash may not
        // turn up anywhere in it.
        EXPECT_EQ(text.find("svypassword"), std::string::npos) << what;
        EXPECT_EQ(text.find("$argon2"), std::string::npos) << what;
    }
    // Wrong password, spent code and locked account are all compared with this one record, so a
    // caller cannot tell the reasons apart.
    static Value failed_reply() {
        return Value::of(
            {{"code", 2}, {"info", "username or password is error"}, {"cmd", "fun"}, {"op", "loginfortype"}});
    }

    FakeGateway sms_{"0"};
    TestDatabase test_db_;
    std::unique_ptr<NodeProcess> node_;
    std::unique_ptr<Database> db_;
};

TEST_P(LoginGateway, PasswordLoginByPhoneNumberAndMail) {
    add_account(kAlice, kAlicePhone, kAliceMail);
    // The cases depend on their order: the account's first login reports firstlogin 0, and the
    // next two report 1 whatever name they use.
    struct Case {
        const char* name;
        Value username;
        int64_t firstlogin;
    } cases[] = {{"phone", kAlicePhone, 0}, {"user number", kAlice, 1}, {"mail", kAliceMail, 1}};
    for (const Case& c : cases) {
        Value reply = login(0, c.username, kPassword);
        expect_success(reply, kAlice, c.name);
        EXPECT_EQ(numint(reply["data"]["firstlogin"]), c.firstlogin) << c.name;
    }
    Value refused = login(0, kAlicePhone, "wrong");
    EXPECT_EQ(refused, failed_reply());
    EXPECT_EQ(login(8, kAlice, "any-code"), failed_reply()) << "type 8 is the scan-code road's alone";
}

TEST_P(LoginGateway, SmsCodeFromTheGatewayAndReconnectDigests) {
    add_account(kAlice, kAlicePhone);
    // Posted directly instead of through request_code, because the outer `code` is checked as
    // well.
    Value issued = post_route(
        node_->web_port(),
        Value::of({{"modulename", "admin"}, {"functionname", "sys_user_getsmscode"}, {"sphone", kAlicePhone}}));
    ASSERT_EQ(issued["code"], Value(0)) << json_write(issued);
    std::vector<RecordedRequest> sent = sms_.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].key("sdst"), kAlicePhone);
    const std::string text = sent[0].key("smsg");
    // The code is the four characters right after this phrase. Both find and size count bytes, so
    // the offset is right although the phrase is not ASCII.
    const std::string marker = "您的验证码是";
    size_t at = text.find(marker);
    ASSERT_NE(at, std::string::npos) << text;
    std::string code = text.substr(at + marker.size(), 4);

    expect_success(login(2, kAlicePhone, code), kAlice, "SMS code");
    // The same code succeeded one line earlier, so this refusal shows that it was used up.
    EXPECT_EQ(login(2, kAlicePhone, code), failed_reply()) << "a code opens one login";

    // The digest covers the phone, the shared word and the local date, so yesterday's digest
    // differs and is refused below.
    expect_success(login(7, kAlicePhone, vyuser::reconnect_digest(kAlicePhone, kReconnectWord, local_date(0))), kAlice,
                   "today's digest");
    EXPECT_EQ(login(7, kAlicePhone, vyuser::reconnect_digest(kAlicePhone, kReconnectWord, local_date(-1))),
              failed_reply());
}

TEST_P(LoginGateway, OnlineListLogoutAndConcurrentLogins) {
    add_account(kAlice, kAlicePhone);
    add_account(4000202, "13800000202");
    Value alice = login(0, kAlicePhone, kPassword);
    login(0, "13800000202", kPassword);
    // Alice logs in a second time; the list must still name her once, in her first position.
    login(0, kAlicePhone, kPassword);
    EXPECT_EQ(cached("USERSTATUSLIST"), Value::list({"VYID4000101", "VYID4000202"}));

    Value logout = Value::of({{"functionname", "logoutfortype"}});
    Value success = Value::of({{"code", 0}, {"msg", "logout success"}, {"cmd", "fun"}, {"op", "logoutfortype"}});
    // This is the token of her first login, which the second login has not made invalid.
    const std::string bearer = alice["token"].as_text();
    EXPECT_EQ(post_route(node_->web_port(), logout, bearer), success);
    EXPECT_EQ(cached("USERSTATUSLIST"), Value::list({"VYID4000202"}));
    EXPECT_EQ(post_route(node_->web_port(), logout, bearer), success) << "the token still opens an operation";
    // A repeated logout answers success again but must not touch the other user's entry.
    EXPECT_EQ(cached("USERSTATUSLIST"), Value::list({"VYID4000202"}));
    EXPECT_EQ(numint(cached("VYID4000101")["vyid"]), kAlice) << "the online record stays";

    constexpr int kUsers = 30;
    // User numbers run from 4100000 to 4100029, and the suffixes 10 to 39 keep the phones at
    // eleven digits.
    for (int i = 0; i < kUsers; ++i) add_account(4100000 + i, "139000000" + std::to_string(10 + i));
    // Counted from many threads at once, hence atomic.
    std::atomic<int> succeeded{0};
    std::vector<std::thread> logins;
    for (int i = 0; i < kUsers; ++i)
        logins.emplace_back([&, i] {
            if (login(0, "139000000" + std::to_string(10 + i), kPassword)["code"] == Value(0)) ++succeeded;
        });
    for (std::thread& t : logins) t.join();
    // Failures inside the threads are only counted, so this is where a refused login shows up.
    EXPECT_EQ(succeeded.load(), kUsers);
    Value online = cached("USERSTATUSLIST");
    // The 30 new users join 4000202, who is still online, which makes 31. An entry overwritten by
    // a login running at the same time would make it fewer.
    EXPECT_EQ(online.seq_len(), size_t(kUsers + 1));
    // The length alone could hide one user listed twice and another missing; 31 different keys
    // rule that out.
    std::set<std::string> keys;
    for (const auto& [position, key] : online.as_record()) keys.insert(key.as_text());
    EXPECT_EQ(keys.size(), size_t(kUsers + 1));
}

TEST_P(LoginGateway, RelayedLoginRecordsItsRelayLinkAndADirectLoginKeepsIt) {
    add_account(kAlice, kAlicePhone);
    // The front connects to the central node's TCP port, while the test talks to the front's web
    // port.
    NodeProcess front(VYNODE_BINARY, front_settings(node_->tcp_port()));
    // The front registers its login link on a link of its own, which may reach the central
    // node after the relayed login; the next relayed login finds it registered.
    int64_t relay_link = 0;
    for (int attempt = 0; attempt < 3 && relay_link == 0; ++attempt) {
        Value reply = login(0, kAlicePhone, kPassword, front.web_port());
        expect_success(reply, kAlice, "relayed");
        // Zero means that the login was not tied to a relay link; any other value ends the loop.
        relay_link = numint(reply["data"]["transcid"]);
    }
    ASSERT_GT(relay_link, 0);
    EXPECT_EQ(numint(cached("VYID4000101")["transcid"]), relay_link);

    // Written out by hand because login_request has no place for `transcid`. It also leaves out
    // `logintype`, and is still answered as a password login.
    Value direct = post_route(node_->web_port(), Value::of({{"functionname", "loginfortype"},
                                                            {"username", kAlicePhone},
                                                            {"password", kPassword},
                                                            {"transcid", 12345}}));
    expect_success(direct, kAlice, "direct");
    EXPECT_EQ(numint(direct["data"]["transcid"]), relay_link) << "the request's own transcid is ignored";
    // The cached record must keep the link of the relayed login too, not just the reply.
    EXPECT_EQ(numint(cached("VYID4000101")["transcid"]), relay_link);
}

TEST_P(LoginGateway, CodeSendsAreLimitedPerPhoneAndPerClientAddress) {
    const std::string phone = "13800000301";
    Value first = request_code(phone);
    EXPECT_EQ(first["status"], Value(true)) << json_write(first);
    Value too_soon = request_code(phone);
    EXPECT_EQ(too_soon, Value::of({{"result", "too many codes"}, {"status", false}, {"sphone", phone}}));
    // The answer alone does not prove that no message went out, so the fake gateway's requests and
    // the smscode rows are counted too.
    EXPECT_EQ(sms_.requests().size(), 1u) << "a refused send sends nothing";
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM smscode").row["n"]), 1);
    // Nine more sends, each 61 seconds after the last, stay clear of the limit per minute and
    // bring the phone to ten.
    for (int sent = 2; sent <= 10; ++sent) {
        age_attempts(61, "smscodesent");
        EXPECT_EQ(request_code(phone)["status"], Value(true)) << "send " << sent;
    }
    // The first send is now only 610 seconds old, so the minute has passed but all ten still fall
    // within the hour.
    age_attempts(61, "smscodesent");
    EXPECT_EQ(request_code(phone)["result"], Value("too many codes")) << "the 11th within an hour";
    EXPECT_EQ(sms_.requests().size(), 10u);
    // Another 3600 seconds push every earlier send of this phone out of the hour.
    age_attempts(3600, "smscodesent");
    EXPECT_EQ(request_code(phone)["status"], Value(true)) << "after the hour";

    // Eleven sends from this address so far; sixty an hour are allowed to one address.
    for (int i = 0; i < 49; ++i) EXPECT_EQ(request_code("1390000" + std::to_string(1000 + i))["status"], Value(true));
    // Only rows of kind smscodesent were aged, so the count per address still holds all of its
    // sends: 10, then 1, then 49 make 60.
    EXPECT_EQ(request_code("13900002000")["result"], Value("too many codes")) << "the 61st from one address";
    EXPECT_EQ(request_code("13900002000", "127.0.0.2")["status"], Value(true)) << "another address";
    // Sixty messages went out for the first address and one for the second; none of the refused
    // requests adds to them.
    EXPECT_EQ(sms_.requests().size(), 61u);
}

TEST_P(LoginGateway, ACodeForAPhoneOpensOnlyTheAccountHoldingThatPhone) {
    add_account(kAlice, kAlicePhone);
    // A "phone" whose digits are Alice's user number.
    const std::string number = std::to_string(kAlice);
    // A code is really issued for these digits, so the refusal below comes from the account lookup
    // and not from a missing code.
    ASSERT_EQ(request_code(number)["status"], Value(true));
    EXPECT_EQ(login(2, number, last_code()), failed_reply());
    ASSERT_EQ(request_code(kAlicePhone)["status"], Value(true));
    expect_success(login(2, kAlicePhone, last_code()), kAlice, "her own phone");
}

TEST_P(LoginGateway, WrongPasswordsLockTheAccountForTheWindow) {
    add_account(kAlice, kAlicePhone);
    // The replies to the guesses look alike throughout, so the lock shows only when the right
    // password fails next.
    for (int i = 0; i < 11; ++i) EXPECT_EQ(login(0, kAlicePhone, "guess" + std::to_string(i)), failed_reply()) << i;
    EXPECT_EQ(login(0, kAlicePhone, kPassword), failed_reply()) << "locked, as a wrong password answers";
    // This login uses the user number and another address, so the lock must belong to the account
    // and not to the phone text or the client.
    EXPECT_EQ(login(0, kAlice, kPassword, 0, "127.0.0.2"), failed_reply()) << "from another address too";
    // All kinds are aged by 900 seconds, which clears the counts per account and per address
    // alike.
    age_attempts(900);
    expect_success(login(0, kAlicePhone, kPassword), kAlice, "after the window");
    // A right password starts the account's count again.
    for (int round = 0; round < 2; ++round) {
        // Two rounds make eighteen wrong tries, more than the eleven that locked the account
        // above; it stays open only because the success in between clears the count.
        for (int i = 0; i < 9; ++i) login(0, kAlicePhone, "guess");
        expect_success(login(0, kAlicePhone, kPassword), kAlice, "nine wrong, then right");
    }
}

INSTANTIATE_TEST_SUITE_P(Login, LoginGateway, testing::ValuesIn(test_database_labels()), test_database_name);

// Raised send limits, for cases that need many codes for one phone, and a low limit of wrong
// passwords per address.
class LoginGatewayManyCodes : public LoginGateway {
protected:
    std::string extra_settings() const override {
        // With sending practically unlimited, only the limits on wrong codes and wrong passwords
        // can cause the refusals in these tests.
        return "[throttle]\ncode_sends_per_minute = 10000\ncode_sends_per_hour = 10000\ncode_sends_per_client = 10000\n"
               "wrong_passwords_per_client = 3\n\n";
    }
};

TEST_P(LoginGatewayManyCodes, WrongCodesCountPerPhoneAcrossItsCodes) {
    add_account(kAlice, kAlicePhone);
    // A hundred wrong tries are spread over twenty codes, five to each, so a count kept per code
    // would start afresh every round.
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(request_code(kAlicePhone)["status"], Value(true));
        // The guess is derived from the code just sent, so it cannot be right by chance.
        const std::string wrong = wrong_code(last_code());
        for (int guess = 0; guess < 5; ++guess) EXPECT_EQ(login(2, kAlicePhone, wrong), failed_reply());
    }
    ASSERT_EQ(request_code(kAlicePhone)["status"], Value(true));
    EXPECT_EQ(login(2, kAlicePhone, last_code()), failed_reply()) << "the right code of a new one, within the window";
    // Registration uses the same new code, and its failure shows that the lock sits in the check
    // of the code and not in login alone.
    Value registration = post_route(node_->web_port(), Value::of({{"modulename", "admin"},
                                                                  {"functionname", "sys_user_new"},
                                                                  {"sphone", kAlicePhone},
                                                                  {"scode", last_code()}}))["data"];
    EXPECT_EQ(registration["msg"], Value("scode not found")) << "the shared check of every code user";
    age_attempts(900);
    // A new code is requested after the ageing, so the login does not depend on what became of the
    // earlier one.
    ASSERT_EQ(request_code(kAlicePhone)["status"], Value(true));
    expect_success(login(2, kAlicePhone, last_code()), kAlice, "after the window");
}

TEST_P(LoginGatewayManyCodes, WrongPasswordsLockTheClientAddressForTheWindow) {
    for (int64_t vyid : {kAlice, kAlice + 1, kAlice + 2, kAlice + 3}) add_account(vyid, "1380000" + std::to_string(vyid));
    // One wrong password on each of three accounts reaches the limit of 3 per address while no
    // account has more than a single miss.
    for (int64_t vyid : {kAlice, kAlice + 1, kAlice + 2})
        EXPECT_EQ(login(0, "1380000" + std::to_string(vyid), "guess"), failed_reply());
    const std::string fourth = "1380000" + std::to_string(kAlice + 3);
    // The fourth account has no wrong tries and the password is right, so only the address can be
    // the reason.
    EXPECT_EQ(login(0, fourth, kPassword), failed_reply()) << "this address is locked";
    expect_success(login(0, fourth, kPassword, 0, "127.0.0.2"), kAlice + 3, "another address");
}

// Registrations that race for one phone replace each other's codes, which counts as wrong
// tries; here those do not lock the phone.
class LoginGatewayRegistrationRace : public LoginGateway {
protected:
    std::string extra_settings() const override {
        return "[throttle]\ncode_sends_per_minute = 10000\ncode_sends_per_hour = 10000\ncode_sends_per_client = 10000\n"
               "wrong_codes = 10000\n\n";
    }
};

TEST_P(LoginGatewayRegistrationRace, OfOverlappingRegistrationsOfOnePhoneOneWins) {
    const std::string phone = "13800000401";
    constexpr int kRegistrations = 20;
    std::atomic<int> succeeded{0};
    // Sized in advance, and each thread writes only its own element, so the vector needs no lock.
    std::vector<std::string> winners(kRegistrations);
    std::mutex issuing;
    std::vector<std::thread> registrations;
    for (int i = 0; i < kRegistrations; ++i)
        registrations.emplace_back([&, i] {
            const std::string password = "pw-" + std::to_string(i);
            // Each registration asks for its own code; the next one's request may replace it
            // before it is checked, and then it asks again.
            for (int attempt = 0; attempt < 200; ++attempt) {
                Value live;
                {
                    // The lock keeps requesting a code and reading it back together, so `live`
                    // holds the code of this thread's own request. It is released before
                    // registering, so that the registrations themselves can overlap.
                    std::lock_guard<std::mutex> one_code_at_a_time(issuing);
                    request_code(phone);
                    // The code is read from the table by phone; the last message at the fake
                    // gateway would serve as well only under the same lock.
                    live = db_->first("SELECT scode FROM smscode WHERE sphone = ?", {phone}).row;
                }
                Value reply = post_route(node_->web_port(), Value::of({{"modulename", "admin"},
                                                                       {"functionname", "sys_user_new"},
                                                                       {"sphone", phone},
                                                                       {"scode", live["scode"]},
                                                                       {"password", password}}))["data"];
                // These two answers concern the code, not the phone, and mean that another
                // thread's request may have replaced it; the loop then fetches a new one.
                if (reply["msg"] == Value("scode not found") || reply["msg"] == Value("scode is timeout")) continue;
                if (reply["result"] == Value(0)) {
                    ++succeeded;
                    winners[i] = password;
                } else {
                    // Once the code is accepted, losing the race has one permitted answer: the
                    // phone is taken.
                    EXPECT_EQ(reply, Value::of({{"result", -2}, {"status", false}, {"msg", "phone for userreg is used"}}));
                }
                // Both a win and a loss end the thread here, so the failure below is reached only
                // after 200 tries that all stopped at the code.
                return;
            }
            ADD_FAILURE() << "registration " << i << " never got an answer past its code";
        });
    for (std::thread& t : registrations) t.join();
    EXPECT_EQ(succeeded.load(), 1);
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM userreg").row["n"]), 1);
    // The second table is counted as well, so a losing registration may not leave half of an
    // account behind.
    EXPECT_EQ(numint(db_->first("SELECT COUNT(*) AS n FROM userregsub").row["n"]), 1);
    for (const std::string& password : winners)
        if (!password.empty()) {
            // Logging in with the winner's own password shows that no loser overwrote the stored
            // one.
            EXPECT_EQ(login(0, phone, password)["code"], Value(0)) << "the winner's password";
        }
}

INSTANTIATE_TEST_SUITE_P(Login, LoginGatewayManyCodes, testing::ValuesIn(test_database_labels()),
                         test_database_name);
// The instances share the prefix "Login" and are told apart by fixture name, which gtest makes
// part of the full test name.
INSTANTIATE_TEST_SUITE_P(Login, LoginGatewayRegistrationRace, testing::ValuesIn(test_database_labels()),
                         test_database_name);

// The setting checks come before any lookup, whatever the database holds.
TEST(LoginGatewaySettings, ChecksAnswerTheirCodesAndTexts) {
    FakeGateway sms("0");
    // One database kind is enough here, and the three nodes use it one after another.
    TestDatabase db = make_test_database("sqlite");
    // Each case spoils one setting and leaves the others at their working defaults, so the code
    // names the check that answered.
    struct Case {
        const char* name;
        std::string auth;
        int64_t code;
        const char* reason;
    } cases[] = {
        {"token type", auth_section("session"), 1, "unsupport token type"},
        {"no key", auth_section("jwt", ""), 2, "server's key is empty, please set key first."},
        {"auth url", auth_section("jwt", kKey, "https://auth.example"), 3, "not support auth.url"},
    };
    for (const Case& c : cases) {
        // A new node per case, because the settings are handed over when it is started; it is gone
        // before the next case begins.
        NodeProcess node(VYNODE_BINARY, central_settings(db, sms.url(), c.auth));
        // No account was added, so an ordinary login would fail too. That failure also has code 2,
        // like the empty key, and the text is what separates them.
        Value reply = post_route(node.web_port(), login_request(0, kAlicePhone, kPassword));
        // The reason is the record's first list element, which JSON writes under the key "1".
        EXPECT_EQ(reply, Value::of({{"code", c.code}, {"1", c.reason}, {"cmd", "fun"}, {"op", "loginfortype"}}))
            << c.name;
    }
}

}  // namespace
}  // namespace vy::test
