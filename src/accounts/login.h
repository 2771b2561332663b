// Login by type (command word "login"): checks one login type's credentials, does the
// first-login work, records the user as online and answers with the bearer token and the
// online-user record `loginuser`, which is also the token's payload.
//
// The online record lives in the host cache under "VYID" + vyid (JSON, without `exp`) until a
// later login or websocket bind replaces it; "USERSTATUSLIST" lists the keys of the users
// who logged in, each once, in order of first login.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The system account that sends the first-login welcome.
constexpr int64_t kWelcomeSender = 109;

// The first-login welcome, an HTML text of lines joined by "<br/>".
std::string welcome_text();

// The operation: request fields `logintype`, `username`, `password`, `websocket_name`, and on
// the relay road `transcid`. Type 8 is refused here: only the scan-code road starts it.
// Replies {code 0, data, logintype, token, info} or {code 2, info}; the setting checks give
// {code 1|2|3, 1: reason}. A request without user name or password throws.
Value loginfortype(Call& call);

// The scan-code road: a type-8 login of account `vyid` (0 for none) with the page's login
// code. The full reply goes to the waiting page's link; the caller gets {code 0, info} or the
// failure reply.
Value scan_code_login(Node& node, const Value& vyid, const std::string& logincode);

// The account behind a login when its credentials hold, with its stored password hash still
// in it; absent otherwise. Type 8 is refused unless `scan_road`. Wrong passwords are limited
// per account and per `client` address (empty: not counted), see throttle.h.
Value checked_account(Node& node, const Value& username, const Value& password, int64_t logintype, bool scan_road,
                      std::string_view client = {});

// Whether `password` is the account's (`vyid`, `svypassword`). Each try counts as a wrong
// password of the account and of the `client` address (empty: not counted) until it holds; at
// either limit the password is refused unchecked. A right one clears the account's count.
bool password_holds(Node& node, const Value& account, const Value& password, std::string_view client);

// The setting checks of every login: absent when they pass, else their reply.
Value login_settings_refusal(const Settings& settings);

// The reduced login of the action page: the same checks and lookup, no first-login work, no
// online record; `user` is the account's phone.
Value login_token(Node& node, const Value& username, const Value& password, const Value& logintype);

}  // namespace vy
