#include "messaging/delivery.h"

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"
#include "core/lib/wsreg.h"

namespace vy {

namespace {

// The online record as far as a relayed copy needs it (`transcid`, `transwsname`). A key is
// spelt out in the text unless written with an escape, so a text holding neither a backslash
// nor "transcid" names no relay link and is never parsed.
Value relay_fields(const std::string& entry) {
    if (entry.find('\\') == std::string::npos && entry.find("\"transcid\"") == std::string::npos) return {};
    Parsed record = json_read(entry);
    return record.ok() ? record.value : Value();
}

// The record-notation copy over the relay link of a user who logged in through a front node.
void relay_copy(HostApi& host, int64_t vyid, const Value& entry, const Push& push, Copy copy) {
    Value online = relay_fields(entry.as_text());
    int64_t relay_link = numint(online["transcid"]);
    if (relay_link <= 0) return;
    Value relayed = push.frame();
    relayed.set("transresult", kRelayedPushMark);
    relayed.set("ws_vyid", vyid);
    if (copy == Copy::ForActingUser) relayed.set("websocket_name", online["transwsname"]);
    host.send(relay_link, tabletext_write(relayed));
}

}  // namespace

Value online_entry(HostApi& host, int64_t vyid) { return host.cache_get(online_key(vyid)); }

void deliver(HostApi& host, int64_t vyid, const Value& frame, Copy copy) {
    deliver_online(host, vyid, online_entry(host, vyid), frame, copy);
}

void deliver_online(HostApi& host, int64_t vyid, const Value& entry, const Value& frame, Copy copy) {
    if (!entry.is_text()) return;
    Push push{std::make_shared<const std::string>(json_write(frame)), [&] { return frame; }};
    deliver_online(host, vyid, entry, push, copy);
}

void deliver_online(HostApi& host, int64_t vyid, const Value& entry, const Push& push, Copy copy) {
    if (!entry.is_text()) return;
    if (vyid != 0) send_to_devices(host, vyid, push.json);
    relay_copy(host, vyid, entry, push, copy);
}

void deliver_online(HostApi& host, int64_t vyid, const Value& entry, const Push& push, WsBatch& batch, Copy copy) {
    if (!entry.is_text()) return;
    if (vyid != 0) add_device_sends(host, vyid, push.json, batch);
    relay_copy(host, vyid, entry, push, copy);
}

void deliver_to_each(HostApi& host, const std::vector<int64_t>& users, const Value& frame) {
    Push push{nullptr, [&] { return frame; }};
    WsBatch batch;
    for (int64_t vyid : users) {
        Value entry = online_entry(host, vyid);
        if (!entry.is_text()) continue;
        if (!push.json) push.json = std::make_shared<const std::string>(json_write(frame));
        deliver_online(host, vyid, entry, push, batch);
    }
    host.send_ws_batch(std::move(batch));
}

}  // namespace vy
