/*
 * Carries a login from a web node to a main server over TCP and back, with the session's state
 * held in the host cache. `tcp_login::login` opens the link, records the session as connecting and
 * sends the request; on the main server `parse` checks the account and answers on the same link;
 * back on the web side `parse` records the login and passes the answer to the user's websocket
 * links. Logout clears the session, then sends its request on the stored link and closes it.
 */
#include "accounts/session_protocol.h"

#include <string>

#include "accounts/login.h"
#include "accounts/user_lookup.h"
#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/log.h"
#include "core/lib/request_fields.h"
#include "core/lib/session_link.h"
#include "core/lib/tabletext.h"
#include "core/lib/wsreg.h"

namespace vy {

namespace {

// The empty suffix stands for the key that is the bare session id. The main link's key is not in
// the list, so `logout` can still find the link after the session is forgotten.
constexpr const char* kSessionKeySuffixes[] = {"", "user", "vyid", "vyname", "vyuser", "status"};

void forget_session(HostApi& host, const std::string& sessionid) {
    // The user name is read first, because the loop below clears the entry that leads to it.
    std::string username = request_text(host.cache_get(sessionid));
    if (!username.empty()) host.cache_set(username, Value());
    for (const char* suffix : kSessionKeySuffixes) host.cache_set(sessionid + suffix, Value());
}

std::string main_link_key(const std::string& sessionid) { return session_key(sessionid, kSessionMainLink); }

// A login request: the answer goes back on the link the request came on.
void answer_login_request(Node& node, const Value& link, const Value& request) {
    Value account = checked_account(node, request["user"], request["pass"], numint(request["type"]), false);
    Value answer = Value::of({{"cmd", "login_result"}, {"op", "vylogin"}});
    if (account.is_present()) {
        // Removed before the record goes to `vyuser::put` and into the answer, so the stored
        // password reaches neither.
        account.remove("svypassword");
        account.set("cid", link["cid"]);
        account.set("user", account["sphone"]);
        account.set("sessionid", request["sessionid"]);
        vyuser::put(node.host, account);
        answer.set("code", 0);
        answer.set("info", "login OK");
        answer.set("data", account);
    } else {
        answer.set("code", 1);
        answer.set("info", "username or password is error");
    }
    answer.set("sessionid", request["sessionid"]);
    node.host.send(numint(link["cid"]), tabletext_write(answer));
}

// A login answer: a success opens the session, anything else forgets it. Only the links of
// the user the answer is for may see it, so a failure, which names no user, goes nowhere.
void take_login_answer(HostApi& host, const Value& answer) {
    const std::string sessionid = request_text(answer["sessionid"]);
    const Value& code = answer["code"];
    // An answer without a code counts as a failure, so a missing code never opens a session.
    if (code.is_absent() || numint(code) != 0) {
        forget_session(host, sessionid);
        return;
    }
    const Value& account = answer["data"];
    host.cache_set(session_key(sessionid, kSessionStatus), "login");
    host.cache_set(sessionid + "vyid", account["vyid"]);
    host.cache_set(sessionid + "vyname", account["vyname"]);
    // Replaces the name given at login, which `login` stored under this key, with the account's
    // phone number that the main server put in `user`.
    host.cache_set(sessionid + "user", account["user"]);
    host.cache_set(sessionid + "vyuser", json_write(account));
    ws_sendmsgforvyid(host, account["vyid"], answer);
}

}  // namespace

namespace tcp_login {

Value login(HostApi& host, const Settings& settings, const Value& username, const Value& password,
            const Value& sessionid, const Value& logintype) {
    const std::string name = request_text(username);
    // A name that already has a session keeps it, ahead of the id the caller passed; a new UUID is
    // drawn only when both are empty.
    std::string session = request_text(host.cache_get(name));
    if (session.empty()) session = request_text(sessionid);
    if (session.empty()) session = uuid();
    Value type = logintype.is_absent() || logintype == Value("") ? Value(0) : logintype;

    int64_t link = host.connect(settings.text("server", "host", ""), settings.number("server", "port", 10503));
    if (link <= 0) return Value::of({{"code", 3}, {"msg", "cann't connect to server"}});
    // The earlier link is closed only once the new one is open, and the cache is written after
    // that, so a failed connect leaves the existing session as it was.
    if (int64_t previous = numint(host.cache_get(main_link_key(session))); previous > 0) host.close(previous);
    host.cache_set(name, session);
    host.cache_set(session, name);
    host.cache_set(main_link_key(session), link);
    host.cache_set(session + "user", name);
    host.cache_set(session_key(session, kSessionStatus), "connecting");

    Value request = Value::of({{"cmd", "login"},
                               {"op", "vylogin"},
                               {"user", username},
                               {"pass", password},
                               {"sessionid", session},
                               {"type", type}});
    return send_to_main_conn(host, settings, request, true, session);
}

bool parse(Node& node, const Value& link, const Value& message) {
    const Value& cmd = message["cmd"];
    if (cmd == Value("login")) {
        answer_login_request(node, link, message);
        return true;
    }
    if (cmd == Value("login_result")) {
        take_login_answer(node.host, message);
        return true;
    }
    return false;
}

}  // namespace tcp_login

namespace tcp_logout {

Value logout(HostApi& host, const Value& sessionid) {
    const std::string session = request_text(sessionid);
    forget_session(host, session);
    auto reply = [&](int64_t code, const char* msg) {
        return Value::of({{"code", code}, {"msg", msg}, {"sessionid", session}});
    };
    int64_t link = numint(host.cache_get(main_link_key(session)));
    if (link <= 0) return reply(2, "no connections");
    int64_t sent = host.send(link, tabletext_write(Value::of({{"cmd", "logout"}, {"sessionid", session}})));
    // The key is cleared first, so the cache no longer names a link that is about to close. The
    // result of the send is kept and decides between code 0 and 1 afterwards.
    host.cache_set(main_link_key(session), Value());
    log_console("close!!!!\n");
    host.close(link);
    return sent <= 0 ? reply(1, "network error. you maybe offline.") : reply(0, "logout success");
}

bool parse(const Value& link, const Value& message) {
    if (message["cmd"] != Value("logout")) return false;
    vyuser::removecid(numint(link["cid"]));
    return true;
}

}  // namespace tcp_logout

}  // namespace vy
