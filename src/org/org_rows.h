// What the applications and links of organisations share: the creator, who sends and receives
// their messages, display records read once per reply, and their {result, status} reply.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>

#include "core/lib/db.h"
#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/value.h"

namespace vy {

inline Value result_reply(Value result, bool status) {
    return Value::of({{"result", std::move(result)}, {"status", status}});
}

// The organisation's `createvyid`; none when it has no row.
inline std::optional<int64_t> organisation_creator(Database& db, int64_t orgid) {
    DbFirst row = db.first("SELECT createvyid FROM orgreg WHERE orgid = ? LIMIT 1", {orgid});
    if (row.row.is_absent()) return std::nullopt;
    return numint(row.row["createvyid"]);
}

class OrgInfo {
public:
    explicit OrgInfo(Database& db) : db_(db) {}
    const Value& of(int64_t orgid) {
        auto [at, added] = known_.try_emplace(orgid);
        if (added) at->second = getorginfo(db_, orgid);
        return at->second;
    }

private:
    Database& db_;
    std::map<int64_t, Value> known_;
};

}  // namespace vy
