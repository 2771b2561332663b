#include "accounts/logout.h"

#include "accounts/login.h"
#include "core/lib/cache_keys.h"
#include "core/lib/json.h"

namespace vy {

namespace {

// The list without the key, in its order; the list as it was when the key is not in it.
Value without_key(const Value& online, const std::string& key) {
    Value kept = Value::record();
    for (const auto& [position, entry] : online.as_record())
        if (!(entry.is_text() && entry.as_text() == key)) kept.push(entry);
    return kept;
}

}  // namespace

Value logoutfortype(Call& call) {
    if (!call.tokenuser) return Value::of({{"code", -1}, {"msg", "logout error"}});
    const std::string key = online_key((*call.tokenuser)["vyid"]);
    call.node.host.cache_update(kOnlineListKey, [&](const Value& stored) {
        Value online = json_read(stored.as_text()).value;
        if (!online.is_record() || !online.is_sequence()) return stored;
        Value kept = without_key(online, key);
        return kept.size() == online.size() ? stored : Value(json_write(kept));
    });
    return Value::of({{"code", 0}, {"msg", "logout success"}});
}

}  // namespace vy
