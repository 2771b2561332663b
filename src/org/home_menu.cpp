/*
 * Reads an organisation's home menu and replaces it as a whole. A replace passes the permission
 * check, the entry bound and the text limits in that order, and only then reaches the database, as
 * a single transaction. The same bound caps how many entries a read returns.
 */
#include "org/home_menu.h"

#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"
#include "org/members.h"

namespace vy {

namespace {

constexpr int64_t kDefaultMaxMenuEntries = 100;

// `status` follows from `result`: 0 is success, and the refusals -2 and -3 give false.
Value setorgdapp_reply(int64_t result, int64_t orgid) {
    return Value::of({{"result", result}, {"status", result == 0}, {"orgid", orgid}});
}

// The entries of the request's list in order; anything but a list gives none.
std::vector<Value> menu_entries(const Value& dapplist) {
    std::vector<Value> entries;
    if (!dapplist.is_record()) return entries;
    // List positions start at 1, so the loop includes `seq_len()` itself.
    for (size_t i = 1; i <= dapplist.seq_len(); ++i) entries.push_back(dapplist[int64_t(i)]);
    return entries;
}

// Checks the four text fields of an entry; `itype` is stored as a number and needs no length
// check.
bool entry_texts_exceed(const Settings& settings, const std::vector<Value>& entries) {
    for (const Value& entry : entries)
        if (fields_exceed(settings, entry, {"sname", "surl", "dappid", "appid"})) return true;
    return false;
}

}  // namespace

int64_t max_menu_entries(const Settings& settings) {
    // Lowering the setting deletes nothing: stored entries past the new bound just stop showing in
    // `sys_org_getorgunionmenu`.
    return settings.number("org", "max_menu_entries", kDefaultMaxMenuEntries);
}

Value sys_org_getorgunionmenu(Call& call) {
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    // The replace does not write `orderid`, leaving it to the column's default, so among entries
    // with equal positions `id` decides.
    std::vector<Value> entries = db.rowsa("SELECT * FROM orgdapp WHERE orgid = ? ORDER BY orderid, id LIMIT ?",
                                          {orgid, max_menu_entries(call.node.settings)});
    for (Value& entry : entries) entry = with_numbers(entry, {"id", "orgid", "itype", "orderid"});
    Value org = first_row_or_throw(db, "SELECT companylogo, orgname FROM orgreg WHERE orgid = ? LIMIT 1", {orgid});
    return Value::of({{"menulist", row_list(entries)},
                      {"orgid", orgid},
                      {"orglogo", request_text(org["companylogo"])},
                      {"orgname", request_text(org["orgname"])}});
}

Value sys_org_setorgdapp(Call& call) {
    Database& db = call.node.db;
    const Settings& settings = call.node.settings;
    int64_t orgid = numint(call.data["orgid"]);
    if (!may_manage_org(call, db, orgid)) return permission_denied();
    std::vector<Value> entries = menu_entries(call.data["dapplist"]);
    // Counted before the texts are measured, so an oversized list is refused without walking its
    // entries.
    if (int64_t(entries.size()) > max_menu_entries(settings)) {
        Value refused = setorgdapp_reply(-3, orgid);
        refused.set("msg", "too many menu entries");
        return refused;
    }
    if (fields_exceed(settings, call.data, {"homepage"}) || entry_texts_exceed(settings, entries))
        return text_too_long();

    // The delete has to come before the inserts, or it would remove the new entries too. With an
    // empty or absent `dapplist` these two statements are the whole transaction, which clears the
    // menu; an absent `homepage` likewise stores an empty address.
    std::vector<Statement> replace{
        {"UPDATE orgreg SET homepage = ? WHERE orgid = ?", {request_text(call.data["homepage"]), orgid}},
        {"DELETE FROM orgdapp WHERE orgid = ?", {orgid}}};
    for (const Value& entry : entries)
        replace.push_back({"INSERT INTO orgdapp (orgid, sname, itype, surl, dappid, appid) VALUES (?, ?, ?, ?, ?, ?)",
                           {orgid, request_text(entry["sname"]), numint(entry["itype"]), request_text(entry["surl"]),
                            request_text(entry["dappid"]), request_text(entry["appid"])}});
    // A transaction that did not commit has changed nothing, so -2 means the former menu still
    // stands.
    return setorgdapp_reply(db.transaction(replace).committed ? 0 : -2, orgid);
}

}  // namespace vy
