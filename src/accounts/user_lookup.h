// The user lookup module `vyuser`: finds the account behind a login and makes each login
// type's own credential check, keeps the last WeChat login of each WeChat identity and
// finishes the scan-code login from it, binds a WeChat identity to an account, and offers
// a few cache helpers and user-number allocators that nothing in the node calls.
//
// Every user name, password, code and WeChat value reaches SQL only as a bound parameter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy::vyuser {

// Login types that make a check of their own; every other type checks the password.
enum LoginType : int64_t {
    kLoginPassword = 0,
    kLoginWechatTemporary = 1,
    kLoginSmsCode = 2,
    kLoginReconnect = 7,
    kLoginScanCode = 8,
};

inline constexpr const char* kDefaultAvatar = "/img/default/user/defaultIcon1.png";
// A WeChat temporary login id opens one type-1 login, and only this long after its login.
constexpr int64_t kWechatLoginIdLifetimeSeconds = 600;
// `istatus` of a `wxlogintmp` row: 0 as stored, 1 once a type-1 login has used its id.
constexpr int64_t kWechatLoginIdUsed = 1;

// The account record {vyid, sphone, svyname, job, avatar, [svypassword], firstlogin, [wsname]}
// behind the user name, once the login type's own check passed; absent otherwise. A failed
// statement counts as a lookup that found nothing.
Value getUserFromDB(Node& node, const Value& username, bool with_password, int64_t logintype, const Value& password);

// The reconnect digest of a user name for a local date "%Y%m%d": MD5 hex of the name, the
// reconnect word and the date.
std::string reconnect_digest(std::string_view username, std::string_view reconnectword, std::string_view date);

// A WeChat login as the WeChat exchange gives it.
struct WechatLogin {
    std::string loginid;  // the temporary login id (`vywxloginid`) the waiting page knows
    std::string openid;   // the WeChat identity (union id) that accounts hold as credential
    std::string nickname;
    std::string headimgurl;
    int64_t expires_in = 0;  // lifetime of WeChat's access token, stored only
    Value openid2;           // the app-specific open id; absent stores NULL
};

// Stores the identity's last WeChat login (replacing its earlier one) and starts the type-8
// login for the temporary id. 1 when an account holds the identity, else 0.
int64_t savewxinfo(Node& node, const WechatLogin& login);

// Binds the WeChat identity to the account when nobody else holds it, and tells the user the
// outcome in a message of type 109 ({openid, wxname, result}). Always 2.
int64_t bindingvyid(Node& node, const std::string& openid, const Value& vyid);

// ---- Cache helpers ----

// Stores the record as JSON under its `user` key.
void put(HostApi& host, const Value& record);
Value get(HostApi& host, std::string_view key);
void remove(HostApi& host, std::string_view key);
// The module's user list, which nothing fills: always empty.
Value list();
// No link is ever mapped to a user: always absent.
Value getcid(int64_t link);
// Forgets the user of a closed link, of which there never is one.
void removecid(int64_t link);

// ---- User-number allocators (the account administration draws numbers by `maxvyid`) ----

// Takes the next number of the open block of `vyidlist`: {true, vyid}, or {false, 0}
// when no block is open.
std::pair<bool, int64_t> getNewVyid(Database& db);
// The account that holds the credential in `table` (a credential table of the accounts
// schema), else the greatest number there plus one (4000001 for the first), for which the
// credential is written. The lookup, the greatest number and the insert are one step per
// table, so two callers never share a number. Throws when a statement fails.
int64_t credential_number(Database& db, const std::string& table, int64_t certtype, std::string_view certitem);
// `credential_number` of `userauth`.
int64_t getNewUserVyid(Database& db, int64_t certtype, std::string_view certitem);
// An account for a WeChat identity that no credential holds yet: 1, or -5 when one does.
int64_t addNewUser(Database& db, std::string_view openid, std::string_view nickname);

}  // namespace vy::vyuser
