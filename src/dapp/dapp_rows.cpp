/*
 * Reshapes dapp rows on their way into a reply, and builds SQL fragments with their bind values
 * that callers splice into larger statements.
 */
#include "dapp/dapp_rows.h"

#include "core/lib/json.h"
#include "core/lib/request_fields.h"
#include "messaging/listing.h"

namespace vy {

Value dapp_numbers(Value row) {
    return with_numbers(std::move(row), {"id", "vyid", "orgid", "apptype", "itype", "version", "status", "fromvyid",
                                         "dappgood", "dapphot", "dappuser"});
}

Value with_decoded_source(Value row) {
    const std::string source = request_text(row["dappsrc"]);
    if (source.empty()) return row;
    Parsed parsed = json_read(source);
    if (parsed.ok() && parsed.value.is_record()) row.set("dappsrc", parsed.value);
    return row;
}

SqlFragment visible_dapps(Database& db, int64_t viewer, const Value& permissions, const Value& constraints) {
    SqlFragment from = getconstraintandmore(db, viewer, permissions, constraints);
    // The prefix holds no placeholder, so the bind values already in the fragment keep their
    // order.
    from.sql = "FROM dapp a" + from.sql;
    return from;
}

SqlFragment dapp_text_match(const std::string& keyword) {
    // The pattern is bound four times, once for each LIKE, so the two counts must change together.
    const std::string pattern = contains_pattern(keyword);
    return {
        "(a.sid LIKE ? ESCAPE '!' OR a.title LIKE ? ESCAPE '!' OR a.cmd LIKE ? ESCAPE '!' OR a.appinfo LIKE ? "
        "ESCAPE '!')",
        {pattern, pattern, pattern, pattern}};
}

}  // namespace vy
