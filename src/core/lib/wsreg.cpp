#include "core/lib/wsreg.h"

#include <cmath>
#include <iostream>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/tabletext.h"

namespace vy {

namespace {

std::string whole_number_text(const Value& v) {
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (!v.is_float()) return {};
    double d = v.as_float();
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.2e18) return std::to_string(int64_t(d));
    return {};
}

// The stored list, or an empty one when the key is missing or holds no JSON list.
Value read_device_list(const Value& stored) {
    if (!stored.is_text()) return Value::record();
    Parsed parsed = json_read(stored.as_text());
    if (!parsed.ok() || !parsed.value.is_record()) return Value::record();
    return parsed.value;
}

bool same_name(const Value& a, const std::string& b) { return link_name_text(a) == b; }

// Position (from 1) of the device named `device` in the list, or 0.
int64_t find_device(const Value& list, const std::string& device) {
    for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i)
        if (same_name(list[i]["drivesname"], device)) return i;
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
        if (names.size() == 0) continue;
        device.set("ws_namelist", names);
        out.push(device);
    }
    return out;
}

// Types 0, 3, 4 and any unknown type: the change to one device.
Value after_device_change(const Value& list, int64_t type, const Value& device_name, const Value& link_name) {
    std::string link = link_name_text(link_name);
    int64_t position = find_device(list, link_name_text(device_name));
    if (type == kWsRegDropDevice) return position ? with_device(list, position, Value()) : list;
    Value device = position ? list[position] : Value();
    bool registered = position && has_link(device["ws_namelist"], link);
    if (type == kWsRegDropLink && registered) {
        Value names = without_link(device["ws_namelist"], link);
        if (names.size() == 0) return with_device(list, position, Value());
        device.set("ws_namelist", names);
        return with_device(list, position, device);
    }
    if (type != kWsRegAdd || registered) return list;
    if (!position) {
        Value out = list;
        out.push(Value::of({{"drivesname", device_name}, {"ws_namelist", Value::list({link_name})}}));
        return out;
    }
    Value names = device["ws_namelist"];
    names.push(link_name);
    device.set("ws_namelist", names);
    return with_device(list, position, device);
}

Value refusal(int64_t code) { return Value::of({{"status", false}, {"reslut", code}}); }

Value code_reply(int64_t code, std::string_view msg, const Value& userdata) {
    return Value::of({{"code", code}, {"msg", msg}, {"userdata", userdata}});
}

}  // namespace

std::string vyid_text(const Value& vyid) { return vyid.is_text() ? vyid.as_text() : whole_number_text(vyid); }

std::string online_key(const Value& vyid) { return "VYID" + vyid_text(vyid); }

std::string drives_key(const Value& vyid) { return "VYIDDRIVES" + vyid_text(vyid); }

std::string link_name_text(const Value& name) { return name.is_text() ? name.as_text() : whole_number_text(name); }

std::string relay_link_key(int64_t link) { return std::string(kRelayLinkKeyPrefix) + std::to_string(link); }

std::string udp_probe_key(const Value& websocket_name) {
    return std::string(kUdpProbeKeyPrefix) + link_name_text(websocket_name);
}

std::string code_miss_key(std::string_view address) { return std::string(kCodeMissKeyPrefix) + std::string(address); }

Value ws_reg(HostApi& host, const Value& vyid, int64_t type, const Value& device_name, const Value& link_name) {
    if (numint(vyid) == 0) return refusal(-1);
    std::string key = drives_key(vyid);
    if (type == kWsRegDropAll) {
        host.cache_set(key, Value());
        return Value::of({{"status", true}, {"reslut", 2}});
    }
    if (type != kWsRegList && type != kWsRegLinkClosed) {
        if (link_name_text(device_name).empty()) return refusal(-2);
        if (link_name_text(link_name).empty()) return refusal(-3);
    }
    Value reply;
    host.cache_update(key, [&](const Value& stored) -> Value {
        Value list = read_device_list(stored);
        if (type == kWsRegList && stored.is_present()) {
            reply = Value::of({{"status", true}, {"reslut", 1}, {"userstr", list}});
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

int64_t ws_sendmsgforvyid(HostApi& host, const Value& vyid, const Value& message) {
    if (numint(vyid) == 0) return -1;
    if (message.is_absent() || (message.is_text() && message.as_text().empty())) return -2;
    if (host.cache_get(online_key(vyid)).is_absent()) return -3;
    Value stored = host.cache_get(drives_key(vyid));
    if (stored.is_absent()) return -4;
    Value list = read_device_list(stored);
    std::string text = json_write(message);
    for (int64_t i = 1; i <= int64_t(list.seq_len()); ++i) {
        const Value& names = list[i]["ws_namelist"];
        for (int64_t j = 1; j <= int64_t(names.seq_len()); ++j)
            if (!link_name_text(names[j]).empty()) host.send_ws(text, names[j]);
    }
    return 1;
}

Value send_to_main_conn(HostApi& host, const Settings& settings, Value message, bool login,
                        const std::string& sessionid) {
    if (!login && host.cache_get(sessionid + "status") != Value("login"))
        return Value::of({{"code", 3}, {"msg", "you need login first"}});
    Value userdata = message["userdata"];
    auto reply = [&](int64_t code, std::string_view msg) {
        Value r = code_reply(code, msg, userdata);
        r.set("sessionid", sessionid);
        return r;
    };
    std::string link_key = sessionid + "main_conn";
    int64_t link = numint(host.cache_get(link_key));
    if (link <= 0) {
        link = host.connect(settings.text("server", "host", ""), settings.number("server", "port", 10503));
        if (link <= 0) return reply(2, "no connections, connect to server.host error.");
        host.cache_set(link_key, link);
    }
    message.set("sessionid", sessionid);
    if (host.send(link, tabletext_write(message)) <= 0) {
        std::cout << "closs main_conn:" << link << std::endl;
        host.close(link);
        host.cache_set(link_key, Value());
        return reply(1, "network error. you maybe offline.");
    }
    return reply(0, "success");
}

Value send_to_host(HostApi& host, const std::string& address, int64_t port, const Value& message) {
    const Value& userdata = message["userdata"];
    int64_t link = host.connect(address, port);
    if (link <= 0) return code_reply(3, "cann't connect to server", userdata);
    if (host.send(link, tabletext_write(message)) <= 0) return code_reply(1, "network error.", userdata);
    return code_reply(0, "success", userdata);
}

}  // namespace vy
