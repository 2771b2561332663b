/*
 * Issues the login id that a waiting page shows, tied in `logincode` to the page's websocket name.
 * A request passes a length check and a limit per client address before `logincode` is touched;
 * expired ids are then deleted and the new one is inserted. A refusal by the limit or a failed
 * insert is answered with a negative result and status false.
 */
#include "accounts/scan_login.h"

#include <algorithm>
#include <ctime>
#include <string>

#include "accounts/throttle.h"
#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"

namespace vy {

namespace {

constexpr int64_t kLifetimeDefault = 600;

// How long an id waits for its scan: `login.scan_id_seconds`.
int64_t id_lifetime(const Settings& settings) { return settings.number("login", "scan_id_seconds", kLifetimeDefault); }

// Random digits and the clock's last seven digits (last first), digested.
std::string new_login_id(std::time_t now) {
    // Reversed so that the seven digits kept are the fast-changing ones: 1700000123 becomes
    // 3210000071 and gives 3210000. The first seven unreversed would change only every 1000
    // seconds.
    std::string clock = std::to_string(now);
    std::reverse(clock.begin(), clock.end());
    return md5_hex(vycappid() + clock.substr(0, 7) + uuidfornumber(1000, 9999));
}

Value refused(int64_t code) { return Value::of({{"result", code}, {"status", false}}); }

}  // namespace

Value setloginid(Call& call) {
    Database& db = call.node.db;
    const Settings& settings = call.node.settings;
    if (fields_exceed(settings, call.data, {"websocket_name"})) return text_too_long();
    const std::string wsname = request_text(call.data["websocket_name"]);
    const std::time_t now = std::time(nullptr);
    if (!reserve_attempt(db, attempt::kLoginIdIssued, client_address(call),
                         {account_limits(settings).login_ids_per_client}, now)
             .granted)
        return refused(-2);
    // The comparison is strict: with the default of 600, an id issued 600 seconds ago stays and
    // one issued 601 seconds ago goes.
    db.exec("DELETE FROM logincode WHERE createdate < ?", {local_time_text(now - id_lifetime(settings))});
    const std::string loginid = new_login_id(now);
    if (!db.exec("INSERT INTO logincode (websocketname, logincode, createdate) VALUES (?, ?, ?)",
                 {wsname, loginid, local_time_text(now)})
             .ok)
        return refused(-1);
    return Value::of({{"result", 0}, {"status", true}, {"loginid", loginid}, {"wsname", wsname}});
}

FunctionTable scan_login_functions() { return {{"setloginid", setloginid}}; }

}  // namespace vy
