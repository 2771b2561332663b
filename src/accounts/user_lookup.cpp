#include "accounts/user_lookup.h"

#include <openssl/crypto.h>

#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/codes.h"
#include "accounts/login.h"
#include "accounts/messaging_port.h"
#include "accounts/user_numbers.h"
#include "core/lib/cache_keys.h"
#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/named_lock.h"
#include "core/lib/request_fields.h"

namespace vy::vyuser {

namespace {

constexpr int64_t kFirstUserVyid = 4000001;
// How long a caller waits for another's number allocation.
constexpr int64_t kNumberLockSeconds = 10;

// A condition on the credentials and the values bound to its placeholders.
struct CredentialCondition {
    std::string sql;
    std::vector<Value> params;
};

// The account whose credential item is the user name, or whose number it is. Only a user name
// of digits can be a number: MySQL would read any other text as 0, or by its leading digits.
CredentialCondition general_condition(const std::string& username) {
    bool digits =
        !username.empty() && username.size() <= 18 && username.find_first_not_of("0123456789") == std::string::npos;
    return {"a.certitem = ? OR a.vyid = ?", {Value(username), digits ? Value(std::stoll(username)) : Value()}};
}

CredentialCondition item_condition(const std::string& item) { return {"a.certitem = ?", {Value(item)}}; }

// A phone's code opens only the account holding that phone as its phone credential, never one
// whose number happens to read as the same digits.
CredentialCondition phone_condition(const std::string& phone) {
    return {"a.certtype = ? AND a.certitem = ?", {kCertPhone, Value(phone)}};
}

// The first account with a credential meeting the condition. Without an avatar of its own,
// the account shows the greatest head image of its WeChat logins.
Value account_query(Database& db, const CredentialCondition& condition, bool with_password) {
    std::string sql =
        "SELECT r.vyid, r.sphone, r.svyname, r.job, "
        "COALESCE(r.avatar, (SELECT MAX(w.headimgurl) FROM wxlogintmp w JOIN userauth c ON c.certitem = w.openid "
        "WHERE c.vyid = r.vyid AND c.certtype = 2)) AS avatar, ";
    if (with_password) sql += "r.svypassword, ";
    sql += "r.firstlogin FROM userreg r JOIN userauth a ON a.vyid = r.vyid WHERE (" + condition.sql +
           ") ORDER BY a.id LIMIT 1";
    return db.first(sql, condition.params).row;
}

// Login ids younger than their lifetime were stored at or after this local time.
std::string oldest_open_login_id() { return local_time_text(std::time(nullptr) - kWechatLoginIdLifetimeSeconds + 1); }

bool same_text(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Type 1: an open temporary id opens the account of its WeChat identity, and is used up by it.
Value wechat_temporary_login(Database& db, const std::string& loginid, bool with_password) {
    const std::vector<Value> open_id = {Value(loginid), kWechatLoginIdUsed, oldest_open_login_id()};
    const std::string open = " WHERE vywxloginid = ? AND COALESCE(istatus, 0) <> ? AND createdate >= ?";
    DbFirst row = db.first("SELECT openid FROM wxlogintmp" + open, open_id);
    std::string openid = request_text(row.row["openid"]);
    if (openid.empty()) return {};
    Value account = account_query(db, item_condition(openid), with_password);
    if (account.is_absent()) return {};
    std::vector<Value> claim = open_id;
    claim.insert(claim.begin(), kWechatLoginIdUsed);
    claim.push_back(openid);
    DbResult used = db.exec("UPDATE wxlogintmp SET istatus = ?" + open + " AND openid = ?", claim);
    if (!used.ok || used.count == 0) return {};  // a login at the same moment used it first
    return account;
}

bool reconnect_digest_matches(const Settings& settings, const std::string& username, const std::string& password) {
    std::string word = settings.text("auth", "reconnectword", "");
    if (word.empty()) return false;
    return same_text(reconnect_digest(username, word, local_date_digits(std::time(nullptr))), password);
}

void send_scan_failure(HostApi& host, const Value& websocketname, const std::string& logincode) {
    if (link_name_text(websocketname).empty()) return;
    Value frame = Value::of({{"code", 8},
                             {"data", Value::of({{"password", logincode}})},
                             {"logintype", kLoginScanCode},
                             {"info", "login error"},
                             {"op", "loginfortype"},
                             {"cmd", "fun"}});
    host.send_ws(json_write(frame), websocketname);
}

// Type 8: the page's login code names the link that waits for this login.
Value scan_code_account(Node& node, Value account, const std::string& logincode) {
    DbFirst code = node.db.first("SELECT websocketname FROM logincode WHERE logincode = ? LIMIT 1", {Value(logincode)});
    if (code.row.is_absent()) return {};
    const Value& websocketname = code.row["websocketname"];
    if (account.is_absent()) {
        send_scan_failure(node.host, websocketname, logincode);
        return {};
    }
    account.set("wsname", websocketname);
    return account;
}

// The account holding the item as any credential; 0 for none.
int64_t credential_holder(Database& db, std::string_view item) {
    return numint(
        db.first("SELECT vyid FROM userauth WHERE certitem = ? AND vyid <> 0 LIMIT 1", {Value(item)}).row["vyid"]);
}

// The outcome of binding: 0 bound (or bound already), -1 the account has no credential,
// -2 another account holds the identity, -3 the credential could not be written.
int64_t bind_wechat_credential(Database& db, const std::string& openid, const Value& vyid) {
    auto credential_exists = [&](const std::string& where, const std::vector<Value>& params) {
        return db.first("SELECT vyid FROM userauth WHERE " + where + " LIMIT 1", params).row.is_present();
    };
    if (credential_exists("certitem = ? AND vyid <> ?", {Value(openid), vyid})) return -2;
    if (!credential_exists("vyid = ?", {vyid})) return -1;
    if (credential_exists("vyid = ? AND certitem = ?", {vyid, Value(openid)})) return 0;
    DbResult inserted =
        db.exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, ?, ?, 0, ?)",
                {vyid, kCertWechat, Value(openid), now_text()});
    if (inserted.ok) return 0;
    // Another binding of the identity won the race: the row that won decides.
    int64_t holder = credential_holder(db, openid);
    if (holder == 0) return -3;
    return holder == numint(vyid) ? 0 : -2;
}

}  // namespace

std::string reconnect_digest(std::string_view username, std::string_view reconnectword, std::string_view date) {
    return md5_hex(std::string(username) + std::string(reconnectword) + std::string(date));
}

Value getUserFromDB(Node& node, const Value& username, bool with_password, int64_t logintype, const Value& password) {
    Database& db = node.db;
    const std::string name = request_text(username);
    const std::string secret = request_text(password);
    if (logintype == kLoginWechatTemporary) return wechat_temporary_login(db, name, with_password);
    if (logintype == kLoginSmsCode &&
        !check_sms_code(db, name, secret, std::time(nullptr), true, account_limits(node.settings).wrong_codes).ok())
        return {};
    if (logintype == kLoginReconnect && !reconnect_digest_matches(node.settings, name, secret)) return {};

    const bool by_phone = logintype == kLoginSmsCode;
    Value account = account_query(db, by_phone ? phone_condition(name) : general_condition(name), with_password);
    if (logintype == kLoginScanCode) account = scan_code_account(node, std::move(account), secret);
    if (account.is_absent()) return {};
    if (request_text(account["avatar"]).empty()) account.set("avatar", kDefaultAvatar);
    return account;
}

int64_t savewxinfo(Node& node, const WechatLogin& login) {
    node.db.createIfNotExist(
        "wxlogintmp", "openid, nickname, headimgurl, expires_in, vywxloginid, createdate, istatus, openid2",
        "?, ?, ?, ?, ?, ?, 0, ?",
        "nickname = VALUES(nickname), headimgurl = VALUES(headimgurl), expires_in = VALUES(expires_in), "
        "vywxloginid = VALUES(vywxloginid), createdate = VALUES(createdate), istatus = 0, openid2 = VALUES(openid2)",
        {Value(login.openid), Value(login.nickname), Value(login.headimgurl), login.expires_in, Value(login.loginid),
         now_text(), login.openid2});
    int64_t holder = credential_holder(node.db, login.openid);
    scan_code_login(node, holder, login.loginid);
    return holder != 0 ? 1 : 0;
}

int64_t bindingvyid(Node& node, const std::string& openid, const Value& vyid) {
    int64_t result = bind_wechat_credential(node.db, openid, vyid);
    DbFirst login = node.db.first("SELECT openid, nickname FROM wxlogintmp WHERE openid = ? LIMIT 1", {Value(openid)});
    Value wxinfo = Value::of({{"openid", login.row["openid"]}, {"wxname", login.row["nickname"]}, {"result", result}});
    send_direct_message(node, direct_message(numint(vyid), numint(vyid), 109, wxinfo));
    return 2;
}

// ---- Cache helpers ----

void put(HostApi& host, const Value& record) { host.cache_set(request_text(record["user"]), json_write(record)); }

Value get(HostApi& host, std::string_view key) { return host.cache_get(key); }

void remove(HostApi& host, std::string_view key) { host.cache_set(key, Value()); }

Value list() { return Value::record(); }

Value getcid(int64_t) { return {}; }

void removecid(int64_t link) { getcid(link); }

// ---- User-number allocators ----

std::pair<bool, int64_t> getNewVyid(Database& db) {
    HeldConnection held = db.GetCon();
    const std::string now = now_text();
    int64_t vyid = 0;
    if (db.is_mysql()) {
        // Assignments run left to right, so `istatus` sees the moved `vyidcur`; LAST_INSERT_ID
        // keeps the new value for this connection alone.
        DbResult moved = db.exec(
            "UPDATE vyidlist SET vyidcur = LAST_INSERT_ID(vyidcur + 1), istatus = IF(vyidcur >= vyidmax, 1, 0), "
            "usedate = ? WHERE istatus = 0 AND vyidcur < vyidmax ORDER BY id LIMIT 1",
            {now}, &held);
        if (!moved.ok || moved.count == 0) return {false, 0};
        DbResult read = db.exec("SELECT LAST_INSERT_ID()", {}, &held);
        if (!read.ok || read.rows.empty()) return {false, 0};
        vyid = numint(read.rows.front().front());
    } else {
        DbResult moved = db.exec(
            "UPDATE vyidlist SET vyidcur = vyidcur + 1, istatus = CASE WHEN vyidcur + 1 >= vyidmax THEN 1 ELSE 0 END, "
            "usedate = ? WHERE id = "
            "(SELECT id FROM vyidlist WHERE istatus = 0 AND vyidcur < vyidmax ORDER BY id LIMIT 1) RETURNING vyidcur",
            {now}, &held);
        if (!moved.ok || moved.rows.empty()) return {false, 0};
        vyid = numint(moved.rows.front().front());
    }
    return {true, vyid};
}

int64_t credential_number(Database& db, const std::string& table, int64_t certtype, std::string_view certitem) {
    // Callers at the same moment would otherwise read the same greatest number.
    NamedLock lock(db, table + ".vyid", kNumberLockSeconds);
    if (!lock.locked()) throw std::runtime_error("no user number can be had: " + lock.error());
    HeldConnection* held = lock.connection();
    DbFirst found = db.first("SELECT vyid FROM " + table + " WHERE certtype = ? AND certitem = ? ORDER BY id LIMIT 1",
                             {certtype, Value(certitem)}, held);
    if (!found.ok) throw std::runtime_error("the credential cannot be looked up: " + found.error);
    if (found.row.is_present()) return numint(found.row["vyid"]);
    DbFirst largest = db.first("SELECT MAX(vyid) AS top FROM " + table, {}, held);
    if (!largest.ok) throw std::runtime_error("the largest user number cannot be read: " + largest.error);
    int64_t vyid = largest.row["top"].is_absent() ? kFirstUserVyid : numint(largest.row["top"]) + 1;
    DbResult inserted = db.exec("INSERT INTO " + table +
                                    " (vyid, certtype, certitem, istatus, certdate) VALUES (?, ?, ?, 0, ?)",
                                {vyid, certtype, Value(certitem), now_text()}, held);
    if (!inserted.ok) throw std::runtime_error("the credential cannot be written: " + inserted.error);
    if (!lock.release()) throw std::runtime_error("the credential cannot be written: the step did not commit");
    return vyid;
}

int64_t getNewUserVyid(Database& db, int64_t certtype, std::string_view certitem) {
    return credential_number(db, "userauth", certtype, certitem);
}

int64_t addNewUser(Database& db, std::string_view openid, std::string_view nickname) {
    if (db.first("SELECT vyid FROM userauth WHERE certitem = ? LIMIT 1", {Value(openid)}).row.is_present()) return -5;
    int64_t vyid = getNewUserVyid(db, kCertMail, openid);
    const std::string now = now_text();
    db.exec(
        "INSERT INTO userreg (vyid, svyname, svypassword, sphone, company, istatus, createdate) "
        "VALUES (?, ?, '', '', '', 0, ?)",
        {vyid, Value(nickname), now});
    db.exec("INSERT INTO userregsub (vyid, regdate) VALUES (?, ?)", {vyid, now});
    return 1;
}

}  // namespace vy::vyuser
