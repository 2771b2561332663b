/*
 * Checks input lengths against limits from the "limits" settings, each paired with a constant
 * below, and builds the answers for text that is too long. fields_exceed() reads the client limit
 * once and applies exceeds() to each named field until one is over.
 */
#include "core/lib/text_limits.h"

#include "core/lib/json.h"

namespace vy {

namespace {
constexpr int64_t kMessageBytes = 1024 * 1024;
constexpr int64_t kTextBytes = 64 * 1024;
constexpr int64_t kSearchBytes = 256;
constexpr const char* kTooLong = "text too long";
}  // namespace

int64_t message_text_limit(const Settings& settings) { return settings.number("limits", "message_bytes", kMessageBytes); }

int64_t client_text_limit(const Settings& settings) { return settings.number("limits", "text_bytes", kTextBytes); }

int64_t search_text_limit(const Settings& settings) { return settings.number("limits", "search_bytes", kSearchBytes); }

bool exceeds(const Value& text, int64_t limit) {
    // Counts bytes, not characters; a text of exactly the limit passes.
    if (text.is_text()) return int64_t(text.as_text().size()) > limit;
    // A record is measured by its JSON form, so many short entries add up.
    if (text.is_record()) return int64_t(json_write(text).size()) > limit;
    return false;
}

bool fields_exceed(const Settings& settings, const Value& data, std::initializer_list<const char*> fields) {
    int64_t limit = client_text_limit(settings);
    for (const char* field : fields)
        if (exceeds(data[field], limit)) return true;
    return false;
}

Value text_too_long() { return Value::of({{"result", -413}, {"status", false}, {"msg", kTooLong}}); }

Value text_too_long_code() { return Value::of({{"code", -413}, {"msg", kTooLong}}); }

}  // namespace vy
