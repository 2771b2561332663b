/*
 * Turns a login request into an online user: the setting checks come first, then the credential
 * check, the first-login work, the record in the host cache and last the signed token.
 * loginfortype and scan_code_login both end in run_login and differ in the flag that admits type
 * 8, while login_token makes the same checks but caches nothing. The account row carries its
 * stored hash up to password_holds, so the hash is dropped only after that check and before the
 * record is cached, signed or sent.
 */
#include "accounts/login.h"

#include <ctime>
#include <stdexcept>

#include "accounts/chain_port.h"
#include "accounts/messaging_port.h"
#include "accounts/throttle.h"
#include "accounts/user_lookup.h"
#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/password.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/lib/token.h"

namespace vy {

namespace {

using vyuser::kLoginScanCode;

struct LoginRequest {
    int64_t logintype = 0;
    Value username;
    Value password;
    Value websocket_name;
    int64_t transcid = 0;  // the relay link; 0 on every other road
    std::string client;    // the client's address where it is counted (throttle.h)
};

LoginRequest read_login_request(const Value& data, int64_t transcid, std::string client) {
    if (data["username"].is_absent() || data["password"].is_absent())
        throw std::runtime_error("a login needs username and password");
    return {numint(data["logintype"]), data["username"], data["password"], data["websocket_name"], transcid,
            std::move(client)};
}

// The reason sits under the integer key 1 beside the text key `code`: setting_refusal(3, "x")
// gives {code 3, 1: "x"}.
Value setting_refusal(int64_t code, const char* reason) { return Value::of({{"code", code}, {1, reason}}); }

Value failed_login() { return Value::of({{"code", 2}, {"info", "username or password is error"}}); }

// Types that make their own check in the lookup; every other type checks the password here.
bool checked_by_lookup(int64_t logintype) {
    // checked_account returns the lookup's row as it stands for these types, so a type belongs
    // here only if the lookup itself tests its credentials.
    return logintype == vyuser::kLoginWechatTemporary || logintype == vyuser::kLoginSmsCode ||
           logintype == vyuser::kLoginReconnect || logintype == kLoginScanCode;
}

// Only the login that turns `firstlogin` on does the first-login work, so a user who logs in
// twice at the same moment is welcomed once.
void first_login_work(Node& node, const Value& vyid) {
    Database& db = node.db;
    // A comparison with NULL is not true in SQL, so `firstlogin = 0` alone would pass over rows
    // that hold NULL. The count tells who turned the flag: a login that comes second matches no
    // row and leaves at the next test.
    DbResult marked =
        db.exec("UPDATE userreg SET firstlogin = 1 WHERE vyid = ? AND (firstlogin = 0 OR firstlogin IS NULL)", {vyid});
    if (!marked.ok || marked.count == 0) return;
    send_direct_message(node, direct_message(kWelcomeSender, numint(vyid), 0, welcome_text()));
    // One row for each row of dapp_userdefine, with `collect` 0; the two placeholders take the
    // account and the time, in that order.
    db.exec(insert_ignore(db.dialect()) +
                " dapp_user (sid, vyid, collect, lasttime) SELECT dappuuid, ?, 0, ? FROM dapp_userdefine",
            {vyid, now_text()});
}

// Must run before run_login caches the new record under the same key, since that write replaces
// the link read here.
int64_t previous_transcid(HostApi& host, const std::string& key) {
    return numint(json_read(host.cache_get(key).as_text()).value["transcid"]);
}

// The account record becomes the online-user record, field by field.
Value online_record(Node& node, Value account, const LoginRequest& request) {
    const Value vyid = account["vyid"];
    const std::string key = online_key(vyid);
    // A relay login with link 7 stores 7; a later login on another road brings 0 and takes the 7
    // over from the cached record.
    int64_t transcid = request.transcid != 0 ? request.transcid : previous_transcid(node.host, key);
    log_info() << "login: " << key << " relay link " << transcid;
    // The record goes into the cache, the token and the reply, so the stored hash has to leave it
    // here.
    account.remove("svypassword");
    if (transcid > 0) account.set("transcid", transcid);
    account.set("transwsname", request.websocket_name);
    account.set("user", key);
    Value chain = getchainsqlstatus(node.settings);
    account.set("ischainsql", chain);
    if (chain.truthy()) account.set("chainsqlaccount", getchainsqlaccount(node, vyid));
    return account;
}

void add_to_online_list(HostApi& host, const std::string& key) {
    host.cache_update(kOnlineListKey, [&](const Value& stored) {
        Value online = json_read(stored.as_text()).value;
        // Anything that is not a list, such as a cache entry not yet written, starts a new empty
        // one.
        if (!online.is_record() || !online.is_sequence()) online = Value::record();
        // A user who is already listed keeps the old place, which holds the order of first login.
        if (is_include(key, online) < 0) online.push(key);
        return Value(json_write(online));
    });
}

std::string signed_token(const Settings& settings, Value& record) {
    TokenCheck token = token_sign(record, settings.text("auth", "key", ""), std::time(nullptr));
    if (!token.ok()) throw std::runtime_error(token.message);
    return "Bearer " + token.payload.as_text();
}

Value run_login(Node& node, const LoginRequest& request, bool scan_road) {
    if (Value refusal = login_settings_refusal(node.settings); refusal.is_present()) return refusal;
    Value account =
        checked_account(node, request.username, request.password, request.logintype, scan_road, request.client);
    // An unknown user, a wrong password and a reached limit all arrive here as an absent account
    // and get the same reply.
    if (account.is_absent()) return failed_login();

    const Value vyid = account["vyid"];
    if (numint(account["firstlogin"]) == 0) first_login_work(node, vyid);
    node.db.exec("UPDATE userreg SET lastlogindate = ? WHERE vyid = ?", {now_text(), vyid});

    Value record = online_record(node, std::move(account), request);
    const std::string key = record["user"].as_text();
    // Written before signed_token gets the record as a changeable reference, so that the cached
    // JSON stays without `exp`.
    node.host.cache_set(key, json_write(record));
    add_to_online_list(node.host, key);
    std::string token = signed_token(node.settings, record);
    Value reply = Value::of(
        {{"code", 0}, {"data", record}, {"logintype", request.logintype}, {"token", token}, {"info", "login OK"}});
    if (request.logintype != kLoginScanCode) return reply;

    // The scan-code road answers the page that waits for this login, never every link.
    const Value& waiting = record["wsname"];
    // `wsname` came with the account from the lookup. With an empty link name nothing is pushed,
    // and the caller still gets the short reply.
    if (!link_name_text(waiting).empty()) {
        reply.set("op", "loginfortype");
        reply.set("cmd", "fun");
        node.host.send_ws(json_write(reply), waiting);
    }
    return Value::of({{"code", 0}, {"info", "login OK"}});
}

}  // namespace

// Both tries are reserved before the password is verified, so tries made at the same moment count
// together. A wrong password leaves both standing. A right one clears the account's whole count
// but takes back only this one try from the client, whose earlier misses stay counted.
bool password_holds(Node& node, const Value& account, const Value& password, std::string_view client) {
    Database& db = node.db;
    const AccountLimits limits = account_limits(node.settings);
    const int64_t now = std::time(nullptr);
    const std::string holder = std::to_string(numint(account["vyid"]));
    Reservation by_account = reserve_attempt(db, attempt::kWrongPassword, holder, {limits.wrong_passwords}, now);
    if (!by_account.granted) return false;
    Reservation by_client =
        reserve_attempt(db, attempt::kWrongPasswordFromClient, client, {limits.wrong_passwords_client}, now);
    if (!by_client.granted) {
        // The password was not checked, so the account is not charged; otherwise a client past its
        // own limit would use up the account's tries too.
        release_attempt(db, by_account);
        return false;
    }
    if (!password_verify(request_text(account["svypassword"]), request_text(password))) return false;
    forget_attempts(db, attempt::kWrongPassword, holder);
    release_attempt(db, by_client);
    return true;
}

std::string welcome_text() {
    return "欢迎使用岚拓Kelvane<br/>"
           "在这里，您可以与好友和群组收发消息、语音和视频通话。<br/>"
           "加入组织与部门，和同事一起协作、查看通讯录。<br/>"
           "使用资讯、活动、工作日志等应用，并积累和使用积分。<br/>"
           "了解更多请前往<a href=\"/help-index/\">帮助中心</a>";
}

Value login_settings_refusal(const Settings& settings) {
    // The first failing check decides the reply. A missing setting reads as empty text, so a node
    // without `auth` settings answers code 1.
    if (settings.text("auth", "type", "") != "jwt") return setting_refusal(1, "unsupport token type");
    if (settings.text("auth", "key", "").empty())
        return setting_refusal(2, "server's key is empty, please set key first.");
    if (settings.text("auth", "url", "") != "localhost") return setting_refusal(3, "not support auth.url");
    return {};
}

Value checked_account(Node& node, const Value& username, const Value& password, int64_t logintype, bool scan_road,
                      std::string_view client) {
    // Has to come before the lookup: type 8 is among the types checked_by_lookup names, so no
    // later step would refuse it.
    if (logintype == kLoginScanCode && !scan_road) return {};
    Value account = vyuser::getUserFromDB(node, username, true, logintype, password);
    if (account.is_absent() || checked_by_lookup(logintype)) return account;
    return password_holds(node, account, password, client) ? account : Value();
}

Value loginfortype(Call& call) {
    // On other roads a `transcid` in the request is ignored, and the 0 makes online_record look
    // for the cached link.
    int64_t transcid = call.road == Road::Relay ? numint(call.data["transcid"]) : 0;
    return run_login(call.node, read_login_request(call.data, transcid, client_address(call)), false);
}

Value scan_code_login(Node& node, const Value& vyid, const std::string& logincode) {
    // The login code travels as the password. Type 8 does not reach password_holds, so the client
    // address can stay empty.
    LoginRequest request{kLoginScanCode, vyid, Value(logincode), Value(), 0, {}};
    return run_login(node, request, true);
}

Value login_token(Node& node, const Value& username, const Value& password, const Value& logintype) {
    if (Value refusal = login_settings_refusal(node.settings); refusal.is_present()) return refusal;
    // Without a client address only the account's own limit applies, and the false refuses type 8.
    Value account = checked_account(node, username, password, numint(logintype), false);
    if (account.is_absent()) return failed_login();
    account.remove("svypassword");
    account.set("user", account["sphone"]);
    std::string token = signed_token(node.settings, account);
    return Value::of({{"code", 0}, {"data", account}, {"token", token}, {"info", "login OK"}});
}

}  // namespace vy
