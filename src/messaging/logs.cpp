/*
 * Stores a log line, then sends it as a direct message to each subscriber whose filters accept it.
 * The row is inserted before the subscribers are looked up, so the log entry does not wait on any
 * delivery.
 */
#include "messaging/logs.h"

#include <ctime>
#include <string>

#include "core/lib/helpers.h"
#include "messaging/message_codes.h"
#include "messaging/send.h"

namespace vy {

int writelogtodb(Node& node, std::string_view text, int64_t type, int64_t vyid, std::string_view appid,
                 std::string_view position) {
    Database& db = node.db;
    // Built once so that the stored line and the message are the same text.
    const std::string log = "《" + std::string(text) + "》";
    db.exec("INSERT INTO sys_logs (log, type, vyid, createdate, appid, position) VALUES (?, ?, ?, ?, ?, ?)",
            {log, type, vyid, now_text(), appid, position});
    // The subscriber's type is a ceiling on nothing but a lower bound: a log of type 3 reaches
    // subscribers with type 1 or 3, not 5.
    DbResult subscribers = db.exec(
        "SELECT vyid FROM sys_logtovyid WHERE type <= ? AND (appid IS NULL OR appid = '' OR appid = ?) "
        "AND (position IS NULL OR position = '' OR position = ?)",
        {type, appid, position});
    for (const Value& subscriber : subscribers.records())
        msg_send_internal(node, Value::of({{"vyid", kLogNoticeAccount},
                                           {"tovyid", numint(subscriber["vyid"])},
                                           {"msg_type", msg_type::kText},
                                           {"msg", log},
                                           {"op_type", "msg"}}));
    return 1;
}

}  // namespace vy
