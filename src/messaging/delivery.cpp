#include "messaging/delivery.h"

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "core/lib/wsreg.h"

namespace vy {

Value online_user(HostApi& host, int64_t vyid) {
    Value stored = host.cache_get(online_key(vyid));
    if (!stored.is_text()) return {};
    Parsed record = json_read(stored.as_text());
    return record.ok() && record.value.is_record() ? record.value : Value::record();
}

void deliver(HostApi& host, int64_t vyid, const Value& frame, Copy copy) {
    Value online = online_user(host, vyid);
    if (online.is_absent()) return;
    ws_sendmsgforvyid(host, vyid, frame);
    int64_t relay_link = numint(online["transcid"]);
    if (relay_link <= 0) return;
    Value relayed = frame;
    relayed.set("transresult", kRelayedPushMark);
    relayed.set("ws_vyid", vyid);
    if (copy == Copy::ForActingUser) relayed.set("websocket_name", online["transwsname"]);
    host.send(relay_link, tabletext_write(relayed));
}

}  // namespace vy
