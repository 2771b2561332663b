/*
 * Adds, lists and removes the credentials of an account, and finds an account by one of its items.
 * Adding works through a CredentialStore, which supplies the table, the function that answers for
 * requests without an account, and whether an item may belong to one account only, so the same
 * steps can serve another table. Listing and deleting share one rule: the phone in `userreg` is
 * the registered phone, marked in the list and refused by the delete.
 */
#include "accounts/credentials.h"

#include <stdexcept>
#include <string>

#include "accounts/account_admin.h"
#include "accounts/user_numbers.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "messaging/listing.h"

namespace vy {

namespace {

struct Credential {
    int64_t vyid;
    int64_t certtype;
    std::string certitem;
};

Credential read_credential(const Value& d) {
    Credential c{numint(d["vyid"]), numint(d["certtype"]), request_text(d["certitem"])};
    // Throws rather than answers, so neither adding nor deleting goes on with an empty item.
    if (c.certitem.empty()) throw std::invalid_argument("a credential needs an item");
    return c;
}

Value auth_reply(bool result, int64_t status, int64_t vyid) {
    return Value::of({{"result", result}, {"status", status}, {"vyid", vyid}});
}

bool has_row(Database& db, std::string_view sql, const std::vector<Value>& params) {
    return db.first(sql, params).row.is_present();
}

// The registered phone of the account: its `userreg` phone, and only as a phone credential.
bool is_registered_phone(Database& db, int64_t vyid, int64_t certtype, const std::string& item) {
    // The kind is tested first, so other credentials cost no query, and the same digits under
    // another certtype are not protected.
    return certtype == kCertPhone &&
           has_row(db, "SELECT vyid FROM userreg WHERE vyid = ? AND sphone = ?", {vyid, item});
}

Value listed_credential(Database& db, Value row, const std::string& registered_phone) {
    row = with_numbers(row, {"id", "vyid", "certtype", "istatus"});
    const std::string item = row["certitem"].as_text();
    const int64_t certtype = numint(row["certtype"]);
    // certallow 1 marks the credential that sys_user_deleteotherauth refuses to remove. The test
    // for an empty phone keeps an account without one from matching an empty item.
    row.set("certallow", certtype == kCertPhone && !registered_phone.empty() && item == registered_phone ? 1 : 0);
    if (certtype == kCertWechat) {
        // A WeChat credential's item is the openid; without a stored login for it, the row goes
        // out without `openid` and `wxname`.
        Value login = db.first("SELECT openid, nickname FROM wxlogintmp WHERE openid = ? LIMIT 1", {item}).row;
        if (login.is_present()) {
            row.set("openid", login["openid"]);
            row.set("wxname", login["nickname"]);
        }
    }
    return row;
}

}  // namespace

// In `userauth` an item belongs to one account at most, hence the true.
Value sys_user_setotherauth(Call& call) { return add_credential(call, {"userauth", getnewvyid, true}); }

Value add_credential(Call& call, const CredentialStore& store) {
    if (!caller_is_admin(call)) return permission_denied();
    Database& db = call.node.db;
    Credential c = read_credential(call.data);
    // Without an account number the store's function finds the number for the item, and none of
    // the checks or the insert below run.
    if (c.vyid <= 0) return auth_reply(true, 0, store.number_for(db, c.certtype, c.certitem));
    // The table name is joined into the SQL text, so it must come from code, never from a request.
    const std::string table = store.table;
    // The account must already have a row in this table; this does not start a new one.
    if (!has_row(db, "SELECT vyid FROM " + table + " WHERE vyid = ? LIMIT 1", {c.vyid}))
        return auth_reply(false, -1, c.vyid);
    const std::string held = "SELECT vyid FROM " + table + " WHERE certtype = ? AND certitem = ?";
    const std::string held_here = held + " AND vyid = ?";
    // Say account 7 holds the item. A request for 7 is refused with -2 either way; a request for 9
    // is refused only when the store allows one account per item.
    if (store.one_account_per_item ? has_row(db, held, {c.certtype, c.certitem})
                                   : has_row(db, held_here, {c.certtype, c.certitem, c.vyid}))
        return auth_reply(false, -2, c.vyid);
    DbResult added =
        db.exec("INSERT INTO " + table + " (vyid, certtype, certitem, istatus, certdate) VALUES (?, ?, ?, 0, ?)",
                {c.vyid, c.certtype, c.certitem, now_text()});
    if (added.ok) return auth_reply(true, 0, c.vyid);
    // The UNIQUE credential key refused it: added at the same moment, to this account or another.
    bool ours = has_row(db, held_here, {c.certtype, c.certitem, c.vyid});
    // If the row is there for this account after all, what was asked for holds and the reply is
    // success; any other failed insert answers -2.
    return auth_reply(ours, ours ? 0 : -2, c.vyid);
}

Value sys_user_getotherauth(Call& call) {
    Database& db = call.node.db;
    int64_t vyid = account_acted_on(call);
    const std::string phone = db.first("SELECT sphone FROM userreg WHERE vyid = ?", {vyid}).row["sphone"].as_text();
    Value list = Value::record();
    for (const Value& row : db.rowsa("SELECT * FROM userauth WHERE vyid = ? ORDER BY certtype, id", {vyid}))
        list.push(listed_credential(db, row, phone));
    int64_t total = list.seq_len();
    return Value::of({{"userauth", list}, {"total", total}});
}

Value sys_user_deleteotherauth(Call& call) {
    if (!caller_is_admin(call)) return permission_denied();
    Database& db = call.node.db;
    Credential c = read_credential(call.data);
    // The account keeps the phone it is registered with; reg_changephone is the way to move it,
    // together with the account's other records.
    if (is_registered_phone(db, c.vyid, c.certtype, c.certitem)) return Value::of({{"result", -1}, {"status", false}});
    DbResult deleted = db.exec("DELETE FROM userauth WHERE vyid = ? AND certtype = ? AND certitem = ?",
                               {c.vyid, c.certtype, c.certitem});
    if (!deleted.ok) return Value::of({{"result", -2}, {"status", false}});
    // Deleting a credential that does not exist is no failure: result is 0 and status true.
    return Value::of({{"result", deleted.count}, {"status", true}});
}

Value phonetovyid(Call& call) {
    // Matches the item under any certtype; if several rows hold it, the lowest id decides.
    Value found = call.node.db
                      .first("SELECT vyid FROM userauth WHERE certitem = ? ORDER BY id LIMIT 1",
                             {request_text(call.data["sphone"])})
                      .row;
    if (found.is_absent()) return Value::of({{"result", -1}, {"status", false}});
    return Value::of({{"result", 0}, {"status", true}, {"vyid", stored_number(found["vyid"])}});
}

FunctionTable credential_functions() {
    return {{"sys_user_setotherauth", sys_user_setotherauth},
            {"sys_user_getotherauth", sys_user_getotherauth},
            {"sys_user_deleteotherauth", sys_user_deleteotherauth},
            {"phonetovyid", phonetovyid}};
}

}  // namespace vy
