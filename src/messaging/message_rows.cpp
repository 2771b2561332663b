/*
 * Turns a stored message row into what a viewer is shown, working on its own copy of the row.
 */
#include "messaging/message_rows.h"

#include <stdexcept>
#include <utility>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/profile.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"
#include "messaging/replies.h"

namespace vy {

Value shown_message(Database& db, Value row, int64_t viewer, Body body) {
    if (row.is_absent()) return row;
    row = with_numbers(std::move(row), {"sendvyid", "tovyid", "roomid", "type", "ischain", "status", "itype"});
    int64_t type = numint(row["type"]);
    // The card is resolved from the stored text. Type 21 is no JSON type, so the decoding below
    // cannot replace a body the lookup still needs.
    if (type == msg_type::kCard) row.set("listinfo", extmsgget(db, row["message"], viewer));
    if (body == Body::Decoded && is_json_body_type(type)) {
        Parsed decoded = json_read(row["message"].as_text());
        if (decoded.ok() && decoded.value.is_present()) row.set("message", decoded.value);
    }
    return row;
}

}  // namespace vy
