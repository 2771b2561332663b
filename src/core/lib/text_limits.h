// Size limits of the texts that clients have the node store and pass on: checked before
// anything is written, and far below the websocket frame limit, so that whatever is stored
// can also be delivered.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// `limits.message_bytes` (default 1 MiB): the body of a direct or room message.
int64_t message_text_limit(const Settings& settings);
// `limits.text_bytes` (default 64 KiB): group names, remarks, notices and other client texts.
int64_t client_text_limit(const Settings& settings);

// `limits.search_bytes` (default 256): a search text, which each row is matched against.
int64_t search_text_limit(const Settings& settings);

// The value takes more than `limit` bytes as stored (a record as its JSON text).
bool exceeds(const Value& text, int64_t limit);

// One of the request's named fields takes more than the client text limit.
bool fields_exceed(const Settings& settings, const Value& data, std::initializer_list<const char*> fields);

// The refusal of a text over its limit; nothing is written or sent.
Value text_too_long();
Value text_too_long_code();  // for operations that answer with `code`

}  // namespace vy
