#include "messaging/message_rows.h"

#include <utility>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/profile.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"
#include "messaging/replies.h"

namespace vy {

const Value& SenderInfo::of(int64_t vyid) {
    auto [at, added] = known_.try_emplace(vyid);
    if (added) at->second = getvyidinfo(db_, vyid);
    return at->second;
}

Value shown_message(Database& db, Value row, int64_t viewer, Body body) {
    row = with_numbers(std::move(row), {"sendvyid", "tovyid", "roomid", "type", "ischain", "status", "itype"});
    int64_t type = numint(row["type"]);
    if (type == msg_type::kCard) row.set("listinfo", extmsgget(db, row["message"], viewer));
    if (body == Body::Decoded && is_json_body_type(type)) {
        Parsed decoded = json_read(row["message"].as_text());
        if (decoded.ok() && decoded.value.is_present()) row.set("message", decoded.value);
    }
    return row;
}

}  // namespace vy
