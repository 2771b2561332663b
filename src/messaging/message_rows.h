// How the message readers show stored rows: numeric columns as numbers on both databases,
// display records read once per answer, cards resolved for the viewer and JSON bodies decoded.
// The conversation history, the conversation list, the square and the stranger list share it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/value.h"
#include "messaging/listing.h"

namespace vy {

// Whether a shown row carries the body as stored or, for types 7 and 260, decoded.
enum class Body { AsStored, Decoded };

// The stored message row as `viewer` sees it: its numeric columns as numbers, a card (type 21)
// with the `listinfo` that card resolves to, and with Body::Decoded the body of a JSON type as
// its value (a body that does not parse stays as stored). No row stays absent.
Value shown_message(Database& db, Value row, int64_t viewer, Body body);

// {status, reslut}: how the stranger and badge operations answer.
inline Value reslut_reply(bool done, int64_t reslut) { return Value::of({{"status", done}, {"reslut", reslut}}); }

}  // namespace vy
