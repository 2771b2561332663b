/*
 * Keeps each user's devices and their websocket link names as a JSON list in the host cache, and
 * sends texts along those links. The helpers take a decoded list and return the changed one,
 * without touching the cache. `ws_reg` checks its arguments, then decodes, changes and encodes the
 * list inside one `cache_update` callback, so that two changes cannot overwrite each other.
 * Sending goes through `each_device_link`, which reads the list once and passes each named link to
 * a direct send or to a batch.
 */
#include "core/lib/wsreg.h"

#include <functional>

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"

namespace vy {

namespace {

// The stored list, or an empty one when the key is missing or holds no JSON list.
Value read_device_list(const Value& stored) {
    if (!stored.is_text()) return Value::record();
    Parsed parsed = json_read(stored.as_text());
    // Text that does not parse counts as an empty list, so the next change made through `ws_reg`
    // replaces it.
    if (!parsed.ok() || !parsed.value.is_record()) return Value::record();
    return parsed.value;
}

// `b` must already be the result of `link_name_text`, since only `a` is converted here.
bool same_name(const Value& a, const std::string& b) { return link_name_text(a) == b; }

// Position (from 1) of the device named `device` in the list, or 0.
int64_t find_device(const Value& list, const std::string& device) {
    for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i)
        if (same_name(list[i]["drivesname"], device)) return i;
    // Positions start at 1, which leaves 0 free to mean "not found"; callers test it as a
    // condition.
    return 0;
}

bool has_link(const Value& names, const std::string& link) {
    for (int64_t i = 1; i <= int64_t(names.seq_len()); ++i)
        if (same_name(names[i], link)) return true;
    return false;
}

Value without_link(const Value& names, const std::string& link) {
    Value kept = Value::record();
    for (int64_t i = 1; i <= int64_t(names.seq_len()); ++i)
        if (!same_name(names[i], link)) kept.push(names[i]);
    return kept;
}

// The list with the device at `position` replaced by `device`, or dropped when `device` is
// absent; keys stay 1..n.
Value with_device(const Value& list, int64_t position, const Value& device) {
    Value out = Value::record();
    for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i) {
        // Dropping position 2 of three devices pushes the first and the third, and the third takes
        // key 2.
        if (i != position) {
            out.push(list[i]);
        } else if (device.is_present()) {
            out.push(device);
        }
    }
    return out;
}

Value after_link_closed(const Value& list, const std::string& link) {
    Value out = Value::record();
    for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i) {
        Value device = list[i];
        Value names = without_link(device["ws_namelist"], link);
        // With `pc` holding A and `phone` holding A and B, closing A drops `pc` and leaves `phone`
        // with B. A device whose link list was already empty goes too.
        if (names.size() == 0) continue;
        device.set("ws_namelist", names);
        out.push(device);
    }
    return out;
}

// Type 0: the link joins the device and leaves every other one, so that it is bound to one
// device at a time; devices left without a link go.
Value after_link_bound(const Value& list, const Value& device_name, const Value& link_name) {
    std::string link = link_name_text(link_name);
    std::string target = link_name_text(device_name);
    Value out = Value::record();
    bool placed = false;
    for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i) {
        Value device = list[i];
        Value names = device["ws_namelist"];
        if (same_name(device["drivesname"], target)) {
            // Binding a link again to the device that has it adds no second entry. With `pc`
            // holding A and `phone` holding B, binding B to `pc` gives `pc` A and B, and `phone`,
            // left empty, is dropped below.
            if (!has_link(names, link)) names.push(link_name);
            placed = true;
        } else {
            names = without_link(names, link);
            if (names.size() == 0) continue;
        }
        device.set("ws_namelist", names);
        out.push(device);
    }
    // The device was not in the list, so it is added at the end with this link as its first, and
    // the order of the others is kept.
    if (!placed) out.push(Value::of({{"drivesname", device_name}, {"ws_namelist", Value::list({link_name})}}));
    return out;
}

// Types 0, 3, 4 and any unknown type: the change to one device.
Value after_device_change(const Value& list, int64_t type, const Value& device_name, const Value& link_name) {
    // Adding is handled first because it may change every device in the list; the types below
    // touch at most the one at `position`.
    if (type == kWsRegAdd) return after_link_bound(list, device_name, link_name);
    std::string link = link_name_text(link_name);
    int64_t position = find_device(list, link_name_text(device_name));
    if (type == kWsRegDropDevice) return position ? with_device(list, position, Value()) : list;
    Value device = position ? list[position] : Value();
    // When the device is unknown, `position` is 0 and the link lookup is skipped. Dropping a link
    // that is not registered then falls through to the unchanged list.
    bool registered = position && has_link(device["ws_namelist"], link);
    if (type == kWsRegDropLink && registered) {
        Value names = without_link(device["ws_namelist"], link);
        if (names.size() == 0) return with_device(list, position, Value());
        device.set("ws_namelist", names);
        return with_device(list, position, device);
    }
    return list;
}

Value refusal(int64_t code) { return Value::of({{"status", false}, {"reslut", code}}); }

// Calls `use` with every named link of every device in the user's list, in order: false when
// he has no device list.
bool each_device_link(HostApi& host, const Value& vyid, const std::function<void(const Value&)>& use) {
    Value stored = host.cache_get(drives_key(vyid));
    // A missing key gives false, while a stored list without devices gives true with no call to
    // `use`. `ws_sendmsgforvyid` turns the first into -4 and the second into 1.
    if (stored.is_absent()) return false;
    Value list = read_device_list(stored);
    for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i) {
        const Value& names = list[i]["ws_namelist"];
        for (int64_t j = 1; j <= int64_t(names.seq_len()); ++j)
            if (!link_name_text(names[j]).empty()) use(names[j]);
    }
    return true;
}

}  // namespace

bool link_bound_to(HostApi& host, const Value& link_name, const Value& vyid) {
    const std::string key = link_user_key(link_name);
    // Both checks come before the cache is read: without a key there is nothing to look up, and a
    // user number of zero or less is never bound.
    if (key.empty() || numint(vyid) <= 0) return false;
    const Value bound = host.cache_get(key);
    return bound.is_text() && bound.as_text() == online_key(vyid);
}


Value ws_reg(HostApi& host, const Value& vyid, int64_t type, const Value& device_name, const Value& link_name) {
    if (numint(vyid) == 0) return refusal(-1);
    std::string key = drives_key(vyid);
    if (type == kWsRegDropAll) {
        // Storing an absent value deletes the key. The old list is not needed, so no
        // `cache_update` is used, and the answer is 2 even if there was no key.
        host.cache_set(key, Value());
        return Value::of({{"status", true}, {"reslut", 2}});
    }
    // Dropping a device also requires a link name here, although the change itself does not use
    // it. The device name is checked first, so -2 is the answer when both are empty.
    if (type != kWsRegList && type != kWsRegLinkClosed) {
        if (link_name_text(device_name).empty()) return refusal(-2);
        if (link_name_text(link_name).empty()) return refusal(-3);
    }
    Value reply;
    // The callback returns the value to store and fills `reply` on the way. `reply` is a local
    // captured by reference and read right after the call, so the callback must have run by the
    // time `cache_update` returns.
    host.cache_update(key, [&](const Value& stored) -> Value {
        Value list = read_device_list(stored);
        if (type == kWsRegList && stored.is_present()) {
            reply = Value::of({{"status", true}, {"reslut", 1}, {"userstr", list}});
            // Listing hands back the stored value itself, so the cache content stays as it was.
            // With no key, listing goes on below instead: it stores an empty list and answers 0,
            // and the next listing answers 1.
            return stored;
        }
        if (type == kWsRegLinkClosed) {
            list = after_link_closed(list, link_name_text(link_name));
        } else if (type != kWsRegList) {
            list = after_device_change(list, type, device_name, link_name);
        }
        reply = Value::of({{"status", true}, {"reslut", 0}, {"vyid", vyid}, {"userstr", list}});
        return json_write(list);
    });
    return reply;
}

size_t device_count(HostApi& host, const Value& vyid) {
    return read_device_list(host.cache_get(drives_key(vyid))).seq_len();
}

int64_t ws_sendmsgforvyid(HostApi& host, const Value& vyid, const Value& message) {
    if (numint(vyid) == 0) return -1;
    if (message.is_absent() || (message.is_text() && message.as_text().empty())) return -2;
    if (host.cache_get(online_key(vyid)).is_absent()) return -3;
    // The message is encoded once, after all the checks, and that one shared text serves every
    // link.
    return send_to_devices(host, vyid, std::make_shared<const std::string>(json_write(message))) ? 1 : -4;
}

// A user's few links take single sends: a batch pays its grouping only over many users.
bool send_to_devices(HostApi& host, const Value& vyid, const SharedText& text) {
    return each_device_link(host, vyid, [&](const Value& link) { host.send_ws_shared(text, link); });
}

bool add_device_sends(HostApi& host, const Value& vyid, const SharedText& text, WsBatch& batch) {
    // When there is no device list, false is returned and `batch` is left as it was.
    return each_device_link(host, vyid, [&](const Value& link) { batch.push_back({text, link}); });
}

}  // namespace vy
