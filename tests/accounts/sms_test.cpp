/*
 * Runs the text message and mail code operations against loopback gateways that record each
 * request. The SmsGateway tests call the request builders directly and compare method, path,
 * query, headers and body. The SmsCodesTest cases go through the operations, on each test
 * database, and follow a code from its request, through the message that carries it, to the
 * registration that uses it up. As replies hold no code, the tests read it from the recorded
 * message or from the database. Mails go to a small shell script that logs its arguments.
 */
#include "accounts/sms.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "accounts/accounts_fixture.h"
#include "accounts/fake_gateway.h"
#include "accounts/register_codes.h"
#include "accounts/sysuser_accounts.h"
#include "accounts/sysuser_codes.h"
#include "core/app/dispatch.h"
#include "core/app/gateway.h"
#include "core/app/modules.h"
#include "core/lib/cipher.h"
#include "core/lib/digest.h"
#include "core/lib/json.h"
#include "core/lib/password.h"

namespace vy {
namespace {

using test::FakeGateway;
using test::RecordedRequest;
using QueryKeys = std::vector<std::pair<std::string, std::string>>;

// Goes into the MD5 sign and is also the cipher key of smshttp, so its length matters: a test
// below puts in a five-character secret and expects nothing to be sent.
constexpr const char* kSecret = "0123456789abcdef";

// Compares whole header lines, spacing included, so "encode:UTF-8" does not match "encode: UTF-8".
bool has_header(const RecordedRequest& r, const std::string& line) {
    for (const std::string& header : r.header_lines)
        if (header == line) return true;
    return false;
}

// Keeps the order of the query, so a comparison with a list catches a missing, an extra and a
// moved key alike.
std::vector<std::string> key_names(const RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& [name, value] : r.query_keys()) names.push_back(name);
    return names;
}

// Takes exactly count ASCII digits. Leading zeros are fine, a sign or a space is not.
bool all_digits(const std::string& text, size_t count) {
    return text.size() == count && text.find_first_not_of("0123456789") == std::string::npos;
}

// Turns two hex digits at a time into one byte, so "4A4B" becomes "JK". A single digit left at the
// end is dropped, and std::stoi throws on a pair that does not start with a hex digit.
std::string from_hex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

class SmsGateway : public testing::Test {
protected:
    // One gateway plays both services, which are told apart by path. The url ends in a slash while
    // host has none, and the paths seen must have a single slash either way. The password holds
    // "&" and a space so that escaping shows in the query.
    void SetUp() override {
        SettingsLoad load = load_settings(std::nullopt, testing::TempDir());
        ASSERT_TRUE(load.ok()) << load.error;
        settings_ = *load.settings;
        settings_.tree.set("smsgateway", Value::of({{"url", gateway_.url() + "/"},
                                                    {"name", "acct"},
                                                    {"password", "p&ss w"},
                                                    {"productid", 1012}}));
        settings_.tree.set("smssign", Value::of({{"host", gateway_.url()}, {"appid", "app1"}, {"secret", kSecret}}));
    }
    // The signature keys of a signed request: appId, a 14-digit timestamp and the MD5 sign.
    void expect_signed(const RecordedRequest& r) {
        // The sign is worked out again from the timestamp inside the request, so no clock has to
        // be matched. The secret takes part in the MD5 text but must not appear in the query
        // itself.
        std::string timestamp = r.key("timestamp");
        EXPECT_EQ(r.key("appId"), "app1");
        EXPECT_TRUE(all_digits(timestamp, 14)) << timestamp;
        EXPECT_EQ(r.key("sign"), md5_hex(std::string("app1") + kSecret + timestamp));
        EXPECT_EQ(r.query.find(kSecret), std::string::npos);
    }

    // The fixed body lets a test see that the gateway's answer comes back to the caller unchanged.
    FakeGateway gateway_{"gateway-answer"};
    Settings settings_;
};

TEST_F(SmsGateway, QueryStringRequestHasItsExactForm) {
    HttpResponse reply = send_querystring_sms(settings_, "13800000000", "验证 a&b");
    EXPECT_EQ(reply.body, "gateway-answer");
    std::vector<RecordedRequest> got = gateway_.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].path, "/submitdata/service.asmx/g_Submit");
    // Compares the raw query, which pins key order and escaping: "p&ss w" becomes "p%26ss%20w",
    // and the empty scorpid is still sent. The decoded check below shows that the text survives
    // the round trip.
    EXPECT_EQ(got[0].query, "sname=acct&spwd=p%26ss%20w&scorpid=&sprdid=1012&sdst=13800000000&smsg=" +
                                url_encode("验证 a&b"));
    EXPECT_EQ(got[0].key("smsg"), "验证 a&b");
}

// The signature is added by sendsms and not by send_querystring_sms, whose text in the test above
// goes out without it.
TEST_F(SmsGateway, SendsmsAddsTheSignature) {
    sendsms(settings_, "13800000000", "hello");
    ASSERT_EQ(gateway_.requests().size(), 1u);
    EXPECT_EQ(gateway_.requests()[0].key("smsg"), "hello【VY岚拓】");
}

TEST_F(SmsGateway, SignedRequestHasItsExactForm) {
    HttpResponse reply = send_signed_sms(settings_, "13800000000", "内容 1+1");
    EXPECT_EQ(reply.body, "gateway-answer");
    std::vector<RecordedRequest> got = gateway_.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].path, "/simpleinter/sendSMS");
    // These are all the keys, in this order.
    EXPECT_EQ(key_names(got[0]),
              (std::vector<std::string>{"appId", "timestamp", "sign", "mobiles", "content", "customSmsId"}));
    expect_signed(got[0]);
    EXPECT_EQ(got[0].key("mobiles"), "13800000000");
    EXPECT_EQ(got[0].key("content"), "内容 1+1");
    // A fixed text on this road, while smshttp derives its customSmsId from the request time.
    EXPECT_EQ(got[0].key("customSmsId"), "4000006");
    for (const char* header : {"Content-Type: application/json", "encode:UTF-8", "Accept-Encoding:gzip,deflate"})
        EXPECT_TRUE(has_header(got[0], header)) << header;
}

// On this road the query holds only the three signature keys. Phone and text travel in the body,
// as JSON that is enciphered and then written in hex.
TEST_F(SmsGateway, SmshttpPostsTheEncipheredRequestRecord) {
    HttpResponse reply = smshttp(settings_, "13800000000", "text");
    EXPECT_EQ(reply.body, "gateway-answer");
    std::vector<RecordedRequest> got = gateway_.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].path, "/simpleinter/sendSMS");
    EXPECT_EQ(key_names(got[0]), (std::vector<std::string>{"appId", "timestamp", "sign"}));
    expect_signed(got[0]);
    EXPECT_TRUE(has_header(got[0], "Content-Type: application/json"));
    // The hex digits have to be upper case: "4a" in place of "4A" would fail here.
    EXPECT_EQ(got[0].body.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // Undoes the steps in reverse: hex to bytes, then decryption with the same secret, then JSON.
    std::optional<std::string> plain = decrypt(from_hex(got[0].body), kSecret, std::string(16, '\0'));
    ASSERT_TRUE(plain.has_value());
    Parsed record = json_read(*plain);
    ASSERT_TRUE(record.ok()) << record.error;
    EXPECT_EQ(record.value["mobile"], Value("13800000000"));
    // The text arrives with one space added at its end, "text" as "text ".
    EXPECT_EQ(record.value["content"], Value("text "));
    EXPECT_EQ(record.value["extendedCode"], Value("112"));
    EXPECT_EQ(record.value["requestValidPeriod"], Value(30));
    EXPECT_TRUE(record.value["requestTime"].is_integer());
    // The id is the request time written as text, so the two fields must agree digit for digit.
    EXPECT_EQ(record.value["customSmsId"], Value(std::to_string(record.value["requestTime"].as_integer())));
    // 19 characters is the length of a date and time such as "2024-01-31 08:05:09".
    EXPECT_EQ(record.value["timerTime"].as_text().size(), 19u);
}

// A secret that cannot be used has to stop the request before it leaves. The caller gets a
// response that is not ok, and the gateway sees nothing.
TEST_F(SmsGateway, SmshttpWithoutAUsableSecretSendsNothing) {
    settings_.tree.set("smssign", Value::of({{"host", gateway_.url()}, {"appid", "app1"}, {"secret", "short"}}));
    HttpResponse reply = smshttp(settings_, "13800000000", "text");
    EXPECT_FALSE(reply.ok());
    EXPECT_TRUE(gateway_.requests().empty());
}

// Signed like the other requests, but its body is plain JSON and is read here without decryption.
TEST_F(SmsGateway, BalanceRequestHasItsForm) {
    EXPECT_EQ(smsgetBalance(settings_).body, "gateway-answer");
    std::vector<RecordedRequest> got = gateway_.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/simpleinter/getBalance");
    EXPECT_EQ(key_names(got[0]), (std::vector<std::string>{"appId", "timestamp", "sign"}));
    expect_signed(got[0]);
    Parsed body = json_read(got[0].body);
    ASSERT_TRUE(body.ok());
    EXPECT_TRUE(body.value["requestTime"].is_integer());
    EXPECT_EQ(body.value["requestValidPeriod"], Value(30));
}

// Nothing is expected to listen on loopback port 1, so the connection is refused at once. The
// caller gets a response that is not ok, with an empty body, and no exception.
TEST_F(SmsGateway, AGatewayThatIsDownGivesAnError) {
    settings_.tree.set("smsgateway", Value::of({{"url", "http://127.0.0.1:1"}}));
    HttpResponse reply = send_querystring_sms(settings_, "13800000000", "x");
    EXPECT_FALSE(reply.ok());
    EXPECT_TRUE(reply.body.empty());
}

// The code operations end to end: loopback gateways and a mailer script that records its
// arguments.
class SmsCodesTest : public AccountsTest {
protected:
    // The base set-up comes first because the settings and the work folder used here belong to it.
    void SetUp() override {
        AccountsTest::SetUp();
        set_setting("smsgateway", "url", sms_gateway_.url());
        set_setting("smsgateway", "name", "acct");
        set_setting("smsgateway", "password", "secret-pw");
        set_setting("smsgateway", "productid", "1012");
        set_setting("smssign", "host", signed_gateway_.url());
        set_setting("smssign", "appid", "app1");
        set_setting("smssign", "secret", kSecret);
        set_setting("mail", "host", "smtp.example.org");
        set_setting("mail", "user", "mailer");
        set_setting("mail", "password", "mail-pw");
        set_setting("mail", "sender", "noreply@example.org");
        // These cases ask for several codes for one phone in a row.
        set_setting("throttle", "code_sends_per_minute", 100);
        // One test sets the limit per minute back to 1 to reach the refusal.
        set_setting("throttle", "code_sends_per_hour", 100);
        std::filesystem::create_directories(workdir() / "tools");
        std::filesystem::path script = workdir() / "tools" / "sendmail.sh";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\037%s\\037%s\\n' \"$1\" \"$2\" \"$3\" >> \"${0%/*}/mails.log\"\n";
        // Writing the file does not make it executable, so the owner gets that right here.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }

    // Each mail as its three arguments: recipient, subject, body.
    std::vector<std::vector<std::string>> mails() {
        // Without a log file the loop does not run and the list is empty, which means no mail went
        // out. Each line counts as one mail, so this holds only for mails without line breaks.
        std::vector<std::vector<std::string>> out;
        std::ifstream log(workdir() / "tools" / "mails.log");
        for (std::string line; std::getline(log, line);) {
            std::vector<std::string> parts;
            for (const std::string& part : split(line, "\037")) parts.push_back(part);
            out.push_back(parts);
        }
        return out;
    }
    // The code the last SMS carried, read from its text.
    std::string code_sent_by_sms() {
        // Cuts four bytes out after the fixed opening words. The size is in bytes: six characters
        // of three bytes each in UTF-8 make the code start at byte 18.
        std::vector<RecordedRequest> got = sms_gateway_.requests();
        if (got.empty()) return "";
        std::string text = got.back().key("smsg");
        const std::string lead = "您的验证码是";
        return text.substr(lead.size(), 4);
    }
    // The operation's reply is dropped. If the send were refused, this would return the code of
    // the message before it, or an empty text if there was none.
    std::string request_code(const std::string& phone) {
        without_token(sys_user_getsmscode, Value::of({{"sphone", phone}}));
        return code_sent_by_sms();
    }
    // Takes the whole road of a client request: the function is looked up by name in the admin
    // module, and the reply comes wrapped with cmd, op and data. A null tokenuser stands for a
    // caller who is not logged in.
    Value through_gateway(const std::string& function, Value data, const Value* tokenuser) {
        ModuleTable modules = shipped_modules();
        App app{node(), modules};
        return dispatch_request(app, Road::Gateway, Resolved{"admin", function, std::move(data)}, tokenuser, nullptr);
    }
    // Hands the operation's name to funindex without the dispatcher, so the reply comes back bare,
    // with no data wrapper around it.
    Value fun(const std::string& op, Value data, const Value* tokenuser) {
        Call call{node(), Road::Gateway, "fun", op, std::move(data), tokenuser, nullptr, nullptr};
        return funindex(call);
    }

    // Two gateways instead of one, so that a test sees which road a message took: codes go to the
    // first, texts given by an administrator to the second.
    FakeGateway sms_gateway_{"0"};
    FakeGateway signed_gateway_{"{\"code\":0}"};
};

// Asks twice for the same phone. Two messages go out, but only one row stays in the table, and it
// holds the second code and the second request's type.
TEST_P(SmsCodesTest, SmsCodeRequestSendsOneRequestAndKeepsOneLiveCode) {
    Value first = through_gateway("sys_user_getsmscode", Value::of({{"sphone", "13900000001"}}), nullptr);
    EXPECT_EQ(first["cmd"], Value("admin"));
    EXPECT_EQ(first["op"], Value("sys_user_getsmscoderesult"));
    EXPECT_EQ(first["data"], Value::of({{"result", 1}, {"status", true}, {"sphone", "13900000001"}}));
    // Has to be read before the second request, since only the latest message is looked at.
    std::string first_code = code_sent_by_sms();
    Value second = through_gateway("sys_user_getsmscode", Value::of({{"sphone", "13900000001"}, {"type", 1}}), nullptr);
    std::string second_code = code_sent_by_sms();

    std::vector<RecordedRequest> got = sms_gateway_.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].path, "/submitdata/service.asmx/g_Submit");
    EXPECT_EQ(got[1].query_keys(), (QueryKeys{{"sname", "acct"},
                                             {"spwd", "secret-pw"},
                                             {"scorpid", ""},
                                             {"sprdid", "1012"},
                                             {"sdst", "13900000001"},
                                             {"smsg", "您的验证码是" + second_code +
                                                          "。如非本人操作，请忽略本短信,5分钟内有效。【VY岚拓】"}}));
    EXPECT_TRUE(all_digits(second_code, 4)) << second_code;
    EXPECT_EQ(json_write(second).find(second_code), std::string::npos) << "the reply carries no code";

    EXPECT_EQ(count_rows("smscode"), 1);
    Value live = db().first("SELECT scode, codetype FROM smscode WHERE sphone = '13900000001'").row;
    EXPECT_EQ(live["scode"], Value(second_code));
    EXPECT_EQ(numint(live["codetype"]), 1);
    // Two random four-digit codes can be equal. The first would then still be the live one and
    // registration would succeed, so the check applies only when they differ.
    if (first_code != second_code) {
        Value replaced = without_token(sys_user_new, Value::of({{"sphone", "13900000001"}, {"scode", first_code}}));
        EXPECT_EQ(replaced["msg"], Value("scode not found"));
    }
}

// A code works for one registration. The same data sent again is refused, because the first
// success has used the code up.
TEST_P(SmsCodesTest, RegistrationUsesTheCodeFromTheGatewayOnce) {
    std::string code = request_code("13900000002");
    Value data = Value::of({{"sphone", "13900000002"}, {"scode", code}, {"password", "pa55"}, {"svyname", "Ann"}});
    Value reply = through_gateway("sys_user_new", data, nullptr)["data"];
    ASSERT_EQ(reply["result"], Value(0)) << reply["msg"].as_text();
    int64_t vyid = numint(reply["vyid"]);
    Value user = db().first("SELECT svypassword, sphone FROM userreg WHERE vyid = ?", {vyid}).row;
    // The stored text is checked with password_verify and not compared directly, since the column
    // holds a hash.
    EXPECT_TRUE(password_verify(user["svypassword"].as_text(), "pa55"));
    EXPECT_EQ(count_rows("userregsub"), 1);
    EXPECT_EQ(count_rows("userauth"), 1);

    EXPECT_EQ(through_gateway("sys_user_new", data, nullptr)["data"]["msg"], Value("scode not found"));

    std::string aged = request_code("13900000003");
    // Moves the code's creation 300 s into the past instead of waiting. That is the five minutes
    // the message promises, and at this age the code must already be refused.
    db().exec("UPDATE smscode SET createdate = ? WHERE sphone = '13900000003'",
              {local_time_text(std::time(nullptr) - 300)});
    Value late = through_gateway("sys_user_new", Value::of({{"sphone", "13900000003"}, {"scode", aged}}), nullptr);
    EXPECT_EQ(late["data"]["msg"], Value("scode is timeout"));
    // Still the one account from the first registration: the late code has added none.
    EXPECT_EQ(count_rows("userreg"), 1);
}

TEST_P(SmsCodesTest, FiveWrongTriesRefuseTheRightCodeToo) {
    std::string code = request_code("13900000004");
    // The wrong code must never be the drawn one. If "1000" was drawn, "1001" is used instead.
    std::string wrong = code == "1000" ? "1001" : "1000";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(without_token(sys_user_new, Value::of({{"sphone", "13900000004"}, {"scode", wrong}}))["result"],
                  Value(-1));
    // The sixth try has the right code and gets the same message as a wrong one, so the caller
    // cannot tell that it was right.
    Value reply = without_token(sys_user_new, Value::of({{"sphone", "13900000004"}, {"scode", code}}));
    EXPECT_EQ(reply["result"], Value(-1));
    EXPECT_EQ(reply["msg"], Value("scode not found"));
    expect_no_account_rows("after five wrong tries");

    // The phone's wrong tries hold across its codes until they leave the window.
    std::string fresh = request_code("13900000004");
    // The tries are counted for the phone and not for the code, so asking for a new code does not
    // bring new guesses.
    EXPECT_EQ(without_token(sys_user_new, Value::of({{"sphone", "13900000004"}, {"scode", fresh}}))["msg"],
              Value("scode not found"));
    expect_no_account_rows("a fresh code within the window");
    // Moves the recorded tries back by 900 s, which takes them out of the window without a wait.
    // After that, a newly requested code registers at once.
    db().exec("UPDATE attempts SET at = at - 900");
    fresh = request_code("13900000004");
    EXPECT_EQ(without_token(sys_user_new, Value::of({{"sphone", "13900000004"}, {"scode", fresh}}))["result"], Value(0));
}

// Covers three ways to register without a valid code: regtype 9 is denied here even with an
// administrator's token, regtype 1 still needs a code, and regtype 0 without a phone fails.
TEST_P(SmsCodesTest, RegistrationsThatNeedACodeAreRefusedFromTheGateway) {
    Value token = Value::of({{"vyid", kAdmin}});
    Value no_code = through_gateway("sys_user_new", Value::of({{"regtype", 9}, {"sphone", "13900000005"}}), &token);
    EXPECT_EQ(no_code["data"], permission_denied());
    Value wechat = through_gateway("sys_user_new", Value::of({{"regtype", 1}, {"sphone", "13900000005"}}), nullptr);
    EXPECT_EQ(wechat["data"]["msg"], Value("scode not found"));
    Value empty = through_gateway("sys_user_new", Value::of({{"regtype", 0}, {"scode", "1234"}}), nullptr);
    EXPECT_EQ(empty["data"]["status"], Value(false));
    expect_no_account_rows("refused registrations");
    // The counter stands at its starting value, so the refusals came before a number was drawn for
    // a new account.
    EXPECT_EQ(counter_value(), 10000);
}

TEST_P(SmsCodesTest, MailCodeRequestMailsTheCodeAndRepliesWithoutIt) {
    Value reply = through_gateway("sys_user_getsmailcode", Value::of({{"smail", "ann@example.org"}}), nullptr)["data"];
    EXPECT_EQ(reply, Value::of({{"result", 1}, {"status", true}, {"smail", "ann@example.org"}}));
    // The reply has no code in it, so it is read from the table and then looked for in the mail.
    std::string code = db().first("SELECT scode FROM smailcode WHERE smail = 'ann@example.org'").row["scode"].as_text();
    EXPECT_TRUE(all_digits(code, 6)) << code;
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0], (std::vector<std::string>{"ann@example.org", "[岚拓平台邀请]",
                                                    "您的验证码是:  " + code + " 回填系统完成绑定 "}));
}

// This operation draws eight digits where sys_user_getsmailcode draws six. Its subject comes from
// the request, and the standard one is used when none is given.
TEST_P(SmsCodesTest, BindingMailCodeTakesTheSubjectAndTellsTheMailersOutcome) {
    Value sent = fun("reg_sendmailforcode", Value::of({{"tomail", "bo@example.org"}, {"subject", "Bind"}}), nullptr);
    EXPECT_EQ(sent["result"], Value(true));
    EXPECT_EQ(sent["status"], Value(true));
    Value plain = fun("reg_sendmailforcode", Value::of({{"tomail", "cy@example.org"}}), nullptr);
    EXPECT_EQ(plain["result"], Value(true));
    std::string code = db().first("SELECT scode FROM smailcode WHERE smail = 'bo@example.org'").row["scode"].as_text();
    EXPECT_TRUE(all_digits(code, 8)) << code;
    ASSERT_EQ(mails().size(), 2u);
    EXPECT_EQ(mails()[0], (std::vector<std::string>{"bo@example.org", "Bind", "您的验证码是:  " + code + " 回填系统完成绑定 "}));
    EXPECT_EQ(mails()[1][1], "[岚拓平台邀请]");

    // With the script gone the mailer cannot run. The result is then absent while status stays
    // true, so only result tells whether the mail went out.
    std::filesystem::remove(workdir() / "tools" / "sendmail.sh");
    Value failed = fun("reg_sendmailforcode", Value::of({{"tomail", "dee@example.org"}}), nullptr);
    EXPECT_EQ(failed["result"], Value());
    EXPECT_EQ(failed["status"], Value(true));
    EXPECT_EQ(json_write(failed).find(code), std::string::npos);
}

// With one send allowed per minute, the second request of each kind must change nothing: no
// message, no new row, and the stored code still valid. Each case has its own recipient, so its
// first send goes through although the cases before it have reached their limit.
TEST_P(SmsCodesTest, ASendPastTheLimitStoresAndSendsNothing) {
    set_setting("throttle", "code_sends_per_minute", 1);
    struct Case {
        const char* name;
        Operation op;
        const char* field;
        const char* to;
        const char* table;
    } cases[] = {
        {"SMS code", sys_user_getsmscode, "sphone", "13900000009", "smscode"},
        {"mail code", sys_user_getsmailcode, "smail", "eve@example.org", "smailcode"},
        {"binding mail code", reg_sendmailforcode, "tomail", "fay@example.org", "smailcode"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(without_token(c.op, Value::of({{c.field, c.to}}))["status"], Value(true)) << c.name;
        // Messages and mails are added up, so one check serves all three operations whichever way
        // they send.
        size_t sent = sms_gateway_.requests().size() + mails().size();
        // Taken after the first send and compared later, not with a fixed number, because the last
        // two cases share the smailcode table.
        int64_t rows = count_rows(c.table);
        std::string stored = db().first(std::string("SELECT scode FROM ") + c.table).row["scode"].as_text();
        Value refused = without_token(c.op, Value::of({{c.field, c.to}}));
        // On this refusal result holds a text and not a number, and the recipient is given back
        // under the field it came in.
        EXPECT_EQ(refused, Value::of({{"result", "too many codes"}, {"status", false}, {c.field, c.to}})) << c.name;
        EXPECT_EQ(sms_gateway_.requests().size() + mails().size(), sent) << c.name;
        EXPECT_EQ(count_rows(c.table), rows) << c.name;
        EXPECT_EQ(db().first(std::string("SELECT scode FROM ") + c.table).row["scode"].as_text(), stored) << c.name;
    }
}

// An ordinary user and a caller without a token both get -403, and nothing reaches the gateway.
// For an administrator the text goes out through the signed gateway exactly as given, with no
// signature added.
TEST_P(SmsCodesTest, SendingAGivenTextIsForAdministrators) {
    Value user = Value::of({{"vyid", 5}});
    Value data = Value::of({{"sphone", "13900000006"}, {"smsg", "notice"}});
    EXPECT_EQ(fun("reg_sendsms", data, &user)["result"], Value(-403));
    EXPECT_EQ(fun("reg_sendsms", data, nullptr)["result"], Value(-403));
    EXPECT_TRUE(signed_gateway_.requests().empty());

    Value admin = Value::of({{"vyid", kAdmin}});
    Value sent = fun("reg_sendsms", data, &admin);
    EXPECT_EQ(sent["result"], Value(1));
    EXPECT_EQ(sent["status"], Value(true));
    // The gateway's answer is passed on as raw text, not as a parsed record.
    EXPECT_EQ(sent["data"], Value("{\"code\":0}"));
    ASSERT_EQ(signed_gateway_.requests().size(), 1u);
    EXPECT_EQ(signed_gateway_.requests()[0].key("mobiles"), "13900000006");
    EXPECT_EQ(signed_gateway_.requests()[0].key("content"), "notice");
}

// The dispatcher finds functions by name in this module, so a code function missing from it could
// not be reached through the gateway.
TEST(SmsModule, TheAdminModuleShipsTheCodeFunctions) {
    ModuleTable modules = shipped_modules();
    for (const char* name : {"sys_user_getsmscode", "sys_user_getsmailcode"})
        EXPECT_TRUE(modules.at("admin").contains(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Sms, SmsCodesTest, testing::ValuesIn(test_database_labels()), test_database_name);

}  // namespace
}  // namespace vy
