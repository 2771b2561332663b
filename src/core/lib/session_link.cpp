/*
 * Sends messages in record notation over TCP links obtained from the host. One route caches a link
 * per session and reuses it until a send fails, while the other connects anew on each call and
 * leaves the link open. Both hand the message's `userdata` back in their answers.
 */
#include "core/lib/session_link.h"

#include <algorithm>

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/log.h"
#include "core/lib/tabletext.h"

namespace vy {

namespace {

Value code_reply(int64_t code, std::string_view msg, const Value& userdata) {
    return Value::of({{"code", code}, {"msg", msg}, {"userdata", userdata}});
}

}  // namespace

Value send_to_main_conn(HostApi& host, const Settings& settings, Value message, bool login,
                        const std::string& sessionid) {
    if (!login && host.cache_get(session_key(sessionid, kSessionStatus)) != Value("login"))
        return Value::of({{"code", 3}, {"msg", "you need login first"}});
    // A copy, taken before `sessionid` is set on the message, so the replies do not depend on the
    // changed record.
    Value userdata = message["userdata"];
    auto reply = [&](int64_t code, std::string_view msg) {
        Value r = code_reply(code, msg, userdata);
        r.set("sessionid", sessionid);
        return r;
    };
    std::string link_key = session_key(sessionid, kSessionMainLink);
    int64_t link = numint(host.cache_get(link_key));
    if (link <= 0) {
        link = host.connect(settings.text("server", "host", ""), settings.number("server", "port", 10503));
        if (link <= 0) return reply(2, "no connections, connect to server.host error.");
        host.cache_set(link_key, link);
    }
    message.set("sessionid", sessionid);
    // A failed send is not retried here; clearing the cached id makes the next call connect
    // afresh.
    if (host.send(link, tabletext_write(message)) <= 0) {
        log_console("closs main_conn:" + std::to_string(link) + "\n");
        host.close(link);
        host.cache_set(link_key, Value());
        return reply(1, "network error. you maybe offline.");
    }
    return reply(0, "success");
}

Value send_to_host(HostApi& host, const std::string& address, int64_t port, const Value& message,
                   int64_t* opened_link) {
    const Value& userdata = message["userdata"];
    int64_t link = host.connect(address, port);
    // Set before the send, so the caller learns the id even when sending fails. A negative connect
    // result such as -1 is reported as 0.
    if (opened_link) *opened_link = std::max<int64_t>(link, 0);
    if (link <= 0) return code_reply(3, "cann't connect to server", userdata);
    if (host.send(link, tabletext_write(message)) <= 0) return code_reply(1, "network error.", userdata);
    return code_reply(0, "success", userdata);
}

}  // namespace vy
