/*
 * Answers requests about an item's plugin records: its audience, read totals, review state and a
 * user's last visit to a dapp's list. The handlers take their texts from call.data, and those that
 * write check the text lengths first. An audience write passes may_replace_audience before
 * setconstraintdata; an audience read sends each stored entry through displayed_entry to add
 * names. The read totals and the visit time are both stored by update_or_insert, whose outcome
 * decides between a success reply and not_written.
 */
#include "dapp/item_extension.h"

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/scope.h"
#include "core/lib/text_limits.h"
#include "dapp/plugin_rows.h"

namespace vy {

namespace {

// The longest organisation number a department entry can start with.
constexpr size_t kOrgidDigits = 18;

// Only a positive code gives status true, so a handler that answers result 0 as a success has to
// build its reply itself, as extension_getconstraint does.
Value status_reply(int64_t code) { return Value::of({{"result", code}, {"status", code > 0}}); }


std::string text_of(const Call& call, const char* field) { return request_text(call.data[field]); }

// Anyone may give an item without entries its first audience; after that only its creator
// (the user its private entry names) or its publisher in person.
bool may_replace_audience(Call& call, const std::string& dappuuid, int64_t user) {
    if (caller_is_admin(call)) return true;
    Database& db = call.node.db;
    const std::string user_text = std::to_string(user);
    // The aggregate gives one row even for an item without entries. SUM is then NULL, so the n ==
    // 0 test comes first and lets the caller through before `own` matters.
    Value entries = first_row_or_throw(db, 
        "SELECT COUNT(*) AS n, SUM(CASE WHEN type = ? AND items = ? THEN 1 ELSE 0 END) AS own "
        "FROM plugin_constraint WHERE dappuuid = ?",
        {kEntryPrivate, user_text, dappuuid});
    if (numint(entries["n"]) == 0 || numint(entries["own"]) > 0) return true;
    // Only a release of type kReleasePerson with this user's id as its item counts; a release
    // under another type does not make the caller the publisher.
    Value release = first_row_or_throw(db, 
        "SELECT 1 AS published FROM plugin_extension WHERE dappuuid = ? AND releasetype = ? AND releaseitem = ? LIMIT "
        "1",
        {dappuuid, kReleasePerson, user_text});
    return release.is_present();
}

// The name of the department whose organisation number followed by its department number
// spells `items`; every split whose head is an organisation number is tried in one read.
std::optional<std::string> department_name(Database& db, const std::string& items) {
    std::string pairs;
    std::vector<Value> params;
    // Parsing drops a leading zero, so no number could spell such a text again: "012" would be
    // tried as organisations 0 and 1.
    if (items.empty() || items[0] == '0') return std::nullopt;
    // The loop stops before the last character, so the department part is never empty. "1203"
    // gives the pairs (1, "203"), (12, "03") and (120, "3"). With at most 18 digits the head fits
    // a signed 64-bit integer, so std::stoll cannot overflow.
    for (size_t digits = 1; digits < items.size() && digits <= kOrgidDigits; ++digits) {
        // Every longer head would contain this non-digit too, so the search ends here. The cast is
        // needed because std::isdigit is undefined for negative char values.
        if (!std::isdigit(static_cast<unsigned char>(items[digits - 1]))) break;
        // Only placeholders enter the SQL text. The two values pushed below must stay in the order
        // orgid, deptno to match them.
        pairs += std::string(pairs.empty() ? "" : " OR ") + "(orgid = ? AND deptno = ?)";
        params.push_back(std::stoll(items.substr(0, digits)));
        params.push_back(items.substr(digits));
    }
    // A single character or a text that starts with a non-digit leaves no pair, and the WHERE
    // clause below would be empty.
    if (params.empty()) return std::nullopt;
    Value dept = first_row_or_throw(db, "SELECT deptname FROM orgdept WHERE " + pairs + " LIMIT 1", params);
    if (dept.is_absent()) return std::nullopt;
    return request_text(dept["deptname"]);
}

// An audience entry with the display fields of whom it names.
Value displayed_entry(Database& db, int64_t type, const std::string& items) {
    // Type and items are set for every entry, so one of an unknown type, or a department that is
    // not found, still appears in the list, just without a name.
    Value entry = Value::of({{"type", type}, {"items", items}});
    switch (type) {
        case kEntryPrivate:
        case kEntryPerson: {
            Value user = getvyidinfo(db, numint(Value(items)));
            entry.set("name", user["svyname"]);
            entry.set("avatar", user["avatar"]);
            break;
        }
        case kEntryGroup: {
            Value room = getroominfo(db, numint(Value(items)));
            entry.set("name", room["roomname"]);
            entry.set("logopath", room["logopath"]);
            break;
        }
        case kEntryOrganisation: {
            Value org = getorginfo(db, numint(Value(items)));
            entry.set("name", org["orgname"]);
            entry.set("companylogo", org["companylogo"]);
            break;
        }
        case kEntryDepartment:
            if (std::optional<std::string> name = department_name(db, items)) entry.set("name", *name);
            break;
        default: break;
    }
    return entry;
}

// A write the database refused: never answered as done.
Value not_written() { return Value::of({{"result", "the row was not written"}, {"status", false}}); }

}  // namespace

Value extension_constraint(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"appid", "dappuuid"})) return text_too_long();
    const std::string appid = text_of(call, "appid"), dappuuid = text_of(call, "dappuuid");
    const int64_t creator = numint(acting_user(call, "vyid"));
    // The audience check runs only when app, item and user are all given, since it needs an item
    // to look up and a user to compare.
    if (!appid.empty() && !dappuuid.empty() && creator != 0 && !may_replace_audience(call, dappuuid, creator))
        return permission_denied();
    Value items = call.data["items"].is_present() ? call.data["items"] : Value("");
    int code = setconstraintdata(call.node.db, numint(call.data["type"]), creator, appid, dappuuid, items);
    // A negative code from setconstraintdata becomes a refusal; zero and every positive code are
    // answered alike, as result 1.
    return code < 0 ? refusal_code(code) : status_reply(1);
}

// Reads the entries in the order of their ids, then looks up the display fields entry by entry. An
// item without entries gets status true and an empty rangelist.
Value extension_getconstraint(Call& call) {
    const std::string dappuuid = text_of(call, "dappuuid");
    if (dappuuid.empty()) return refusal_code(-1);
    Database& db = call.node.db;
    Value list = Value::record();
    for (const Value& row :
         db.rowsa("SELECT type, items FROM plugin_constraint WHERE dappuuid = ? ORDER BY id", {dappuuid}))
        list.push(displayed_entry(db, numint(row["type"]), request_text(row["items"])));
    return Value::of({{"result", 0}, {"status", true}, {"rangelist", list}});
}

Value extension_readcount(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"appid", "dappuuid"})) return text_too_long();
    const std::string appid = text_of(call, "appid"), dappuuid = text_of(call, "dappuuid");
    const int64_t reads = numint(call.data["readcount"]), seconds = numint(call.data["readtime"]);
    if (appid.empty()) return refusal_code(-1);
    if (dappuuid.empty()) return refusal_code(-2);
    // One of the two may be zero: 0 reads with 30 seconds is accepted and adds time only. Negative
    // amounts are refused because they would lower the totals.
    if (reads < 0 || seconds < 0 || (reads == 0 && seconds == 0)) return refusal_code(-3);
    Database& db = call.node.db;
    // One timestamp serves both statements, so a newly inserted row has equal lastreadtime and
    // createdate. COALESCE in the update makes a NULL total count as 0; without it NULL + 2 would
    // stay NULL.
    const std::string now = now_text();
    // The counts are raised inside the update itself, so that no concurrent read is lost.
    RowWrite counted = update_or_insert(db,
                     {"UPDATE plugin_extension SET readcount = COALESCE(readcount, 0) + ?, "
                      "readtimecount = COALESCE(readtimecount, 0) + ?, lastreadtime = ? WHERE dappuuid = ?",
                      {reads, seconds, now, dappuuid}},
                     {"INSERT INTO plugin_extension (sid, appid, dappuuid, readcount, readtimecount, lastreadtime, "
                      "createdate) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      {vycuuid(), appid, dappuuid, reads, seconds, now, now}});
    if (!row_written(counted)) return not_written();
    // The totals are read back in a separate statement, so they can already include what other
    // callers added after this write.
    Value row =
        first_row_or_throw(db, "SELECT readcount, readtimecount FROM plugin_extension WHERE dappuuid = ? LIMIT 1", {dappuuid});
    Value reply = status_reply(1);
    if (row.is_present()) {
        reply.set("readcount", numint(row["readcount"]));
        reply.set("readtimecount", numint(row["readtimecount"]));
    }
    return reply;
}

Value extension_examine(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"appid", "dappuuid", "examineinstructions"}))
        return text_too_long();
    const std::string appid = text_of(call, "appid"), dappuuid = text_of(call, "dappuuid");
    const int64_t reviewer = numint(acting_user(call, "vyid"));
    int code = setexamine(call.node.db, appid, dappuuid, reviewer, numint(call.data["status"]),
                          text_of(call, "examineinstructions"));
    // Zero counts as success here, unlike in status_reply, and the code is returned unchanged next
    // to the identifiers it applies to.
    return Value::of(
        {{"result", code}, {"status", code >= 0}, {"appid", appid}, {"dappuuid", dappuuid}, {"vyid", reviewer}});
}

Value extension_dapplastreadtime(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"appid"})) return text_too_long();
    const std::string appid = text_of(call, "appid");
    const int64_t vyid = numint(acting_user(call, "vyid"));
    if (appid.empty()) return refusal_code(-1);
    if (vyid == 0) return refusal_code(-2);
    const std::string now = now_text();
    // There is one row per app and user. The update handles repeat visits, and the insert runs
    // only when no row matched, normally on the first visit.
    RowWrite stamped = update_or_insert(
        call.node.db,
        {"UPDATE plugin_lastreadtime SET lastreadtime = ? WHERE appid = ? AND vyid = ?", {now, appid, vyid}},
        {"INSERT INTO plugin_lastreadtime (sid, appid, vyid, lastreadtime) VALUES (?, ?, ?, ?)",
         {vycuuid(), appid, vyid, now}});
    return row_written(stamped) ? status_reply(1) : not_written();
}

}  // namespace vy
