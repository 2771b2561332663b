#include "messaging/delivery.h"

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "core/lib/wsreg.h"

namespace vy {

Value online_record(const Value& stored) {
    if (!stored.is_text()) return {};
    Parsed record = json_read(stored.as_text());
    return record.ok() && record.value.is_record() ? record.value : Value::record();
}

Value online_user(HostApi& host, int64_t vyid) { return online_record(host.cache_get(online_key(vyid))); }

void deliver(HostApi& host, int64_t vyid, const Value& frame, Copy copy) {
    deliver_online(host, vyid, online_user(host, vyid), frame, copy);
}

void deliver_online(HostApi& host, int64_t vyid, const Value& online, const Value& frame, Copy copy) {
    if (online.is_absent()) return;
    Push push{std::make_shared<const std::string>(json_write(frame)), [&] { return frame; }};
    deliver_online(host, vyid, online, push, copy);
}

void deliver_online(HostApi& host, int64_t vyid, const Value& online, const Push& push, Copy copy) {
    if (online.is_absent()) return;
    if (vyid != 0) send_to_devices(host, vyid, push.json);
    int64_t relay_link = numint(online["transcid"]);
    if (relay_link <= 0) return;
    Value relayed = push.frame();
    relayed.set("transresult", kRelayedPushMark);
    relayed.set("ws_vyid", vyid);
    if (copy == Copy::ForActingUser) relayed.set("websocket_name", online["transwsname"]);
    host.send(relay_link, tabletext_write(relayed));
}

void deliver_to_each(HostApi& host, const std::vector<int64_t>& users, const Value& frame) {
    Push push{nullptr, [&] { return frame; }};
    for (int64_t vyid : users) {
        Value online = online_user(host, vyid);
        if (online.is_absent()) continue;
        if (!push.json) push.json = std::make_shared<const std::string>(json_write(frame));
        deliver_online(host, vyid, online, push);
    }
}

}  // namespace vy
