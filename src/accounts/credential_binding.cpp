/*
 * Ties further credentials to an account in `userauth` and moves an account to another phone. The
 * bindings and the phone change run their checks in a fixed order and the first that fails picks
 * the result number, so reordering them changes what clients are told. Codes are tested without
 * being used up and deleted only when the change is written. The look-ups before an insert serve
 * to give a precise answer; between two requests at the same moment the insert itself decides.
 */
#include "accounts/credential_binding.h"

#include <ctime>
#include <string>
#include <vector>

#include "accounts/codes.h"
#include "accounts/login.h"
#include "accounts/user_lookup.h"
#include "accounts/user_numbers.h"
#include "accounts/wechat_api.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

Value refused(int64_t result) { return Value::of({{"result", result}, {"status", false}}); }

Value refused(int64_t result, const char* msg) {
    Value reply = refused(result);
    reply.set("msg", msg);
    return reply;
}

// `where` becomes part of the SQL text, so pass only fixed conditions from this code and put
// request values in `params`.
bool exists(Database& db, const std::string& where, const std::vector<Value>& params) {
    return db.first("SELECT vyid FROM userauth WHERE " + where + " LIMIT 1", params).row.is_present();
}

bool has_credential(Database& db, int64_t vyid) { return exists(db, "vyid = ?", {vyid}); }
bool has_credential_of(Database& db, int64_t vyid, int64_t certtype) {
    return exists(db, "vyid = ? AND certtype = ?", {vyid, certtype});
}
// Looks across all accounts and all kinds: an item held as one certtype cannot be bound again as
// another.
bool item_used(Database& db, const std::string& item) { return exists(db, "certitem = ?", {Value(item)}); }

// Writes the credential; false when the insert failed (also when a binding at the same moment
// took the item first).
bool insert_credential(Database& db, int64_t vyid, int64_t certtype, const std::string& item) {
    // Only success or failure comes back, not the cause, so callers ask item_used again to tell a
    // taken item from another failure.
    return db.exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, ?, ?, 0, ?)",
                   {vyid, certtype, Value(item), now_text()})
        .ok;
}

// -6 for no such code, -1 for one too old; 0 for a live code, which stays.
int64_t code_refusal(const CodeCheck& check) {
    if (check.verdict == CodeVerdict::NotFound) return -6;
    if (check.verdict == CodeVerdict::Expired) return -1;
    return 0;
}

struct PhoneChange {
    std::string password;
    std::string oldphone;
    std::string newphone;
    std::string code;
};

PhoneChange read_phone_change(const Value& data) {
    return {request_text(data["password"]), request_text(data["oldphone"]), request_text(data["newphone"]),
            request_text(data["code"])};
}

// The account's three moves and the end of the new phone's codes: all or nothing.
bool move_phone(Database& db, int64_t vyid, const PhoneChange& change) {
    const Value from(change.oldphone);
    const Value to(change.newphone);
    // The credential update must stay first, because the return below reads its row count from the
    // front of the results.
    TransactionResult moved = db.transaction({
        {"UPDATE userauth SET certitem = ? WHERE vyid = ? AND certtype = ? AND certitem = ?", {to, vyid, kCertPhone, from}},
        {"UPDATE userreg SET sphone = ? WHERE vyid = ? AND sphone = ?", {to, vyid, from}},
        {"UPDATE orguser SET userid = ? WHERE vyid = ? AND userid = ?", {to, vyid, from}},
        {"DELETE FROM smscode WHERE sphone = ?", {to}},
    });
    // A commit alone is not enough: zero rows in the first update means the old phone was no
    // longer this account's credential. The results are read only after a commit.
    return moved.committed && moved.results.front().count > 0;
}

}  // namespace

Value reg_bindingmail(Call& call) {
    Database& db = call.node.db;
    const int64_t vyid = numint(acting_user(call, "vyid"));
    if (vyid <= 0) return permission_denied();
    const std::string mail = request_text(call.data["mail"]);
    const CodeCheck check = check_mail_code(db, mail, request_text(call.data["code"]), std::time(nullptr), false,
                                            account_limits(call.node.settings).wrong_codes);
    if (int64_t refusal = code_refusal(check); refusal != 0) return refused(refusal);
    // Binding only adds to an account that already has some credential; a number without one is
    // refused.
    if (!has_credential(db, vyid)) return refused(-2);
    if (has_credential_of(db, vyid, kCertMail)) return refused(-5);
    if (item_used(db, mail)) return refused(-3, "mail for userauth is used");
    if (!insert_credential(db, vyid, kCertMail, mail)) {
        // The address was free a moment ago, so look again: if it is held now, another request
        // took it and the answer is -3, otherwise -4.
        if (item_used(db, mail)) return refused(-3, "mail for userauth is used");
        return refused(-4, "mail insert userauth failure");
    }
    // The binding is already written, so a failed delete still answers status true, with the
    // database's error in place of the count.
    DbResult removed = db.exec("DELETE FROM smailcode WHERE smail = ?", {Value(mail)});
    return Value::of(
        {{"result", removed.ok ? Value(removed.count) : Value(removed.error)}, {"status", true}, {"mail", mail}});
}

Value reg_bindingidentitycard(Call& call) {
    Database& db = call.node.db;
    const int64_t vyid = numint(acting_user(call, "vyid"));
    if (vyid <= 0) return permission_denied();
    const std::string number = request_text(call.data["identitycard"]);
    // Stops an empty number before it could be stored as an item and then block every later empty
    // one as used.
    if (number.empty()) return refused(0);
    if (!has_credential(db, vyid)) return refused(-1);
    if (has_credential_of(db, vyid, kCertIdentityCard)) return refused(-2);
    if (item_used(db, number)) return refused(-3);
    // The same second look as for mail: -3 when the number was taken meanwhile, -4 for other
    // failures.
    if (!insert_credential(db, vyid, kCertIdentityCard, number)) return refused(item_used(db, number) ? -3 : -4);
    return Value::of({{"result", 1}, {"status", true}});
}

Value reg_changephone(Call& call) {
    Node& node = call.node;
    Database& db = node.db;
    // No acting user is read here: the old phone names the account and the password proves it.
    const PhoneChange change = read_phone_change(call.data);
    // The new phone's code comes first, so the answers about either phone (-2 to -4) are given
    // only to a request with a live code.
    const CodeCheck check = check_sms_code(db, change.newphone, change.code, std::time(nullptr), false,
                                           account_limits(node.settings).wrong_codes);
    if (int64_t refusal = code_refusal(check); refusal != 0) return refused(refusal);

    DbFirst credential = db.first("SELECT vyid FROM userauth WHERE certtype = ? AND certitem = ? LIMIT 1",
                                  {kCertPhone, Value(change.oldphone)});
    if (credential.row.is_absent()) return refused(-2);
    const int64_t vyid = numint(credential.row["vyid"]);
    // A credential row with vyid 0 belongs to no account, so there is nothing to move.
    if (vyid == 0) return refused(-3);
    // Also catches a change to the same phone: with old and new both equal, the old credential
    // itself is found and the answer is -4.
    if (exists(db, "certtype = ? AND certitem = ?", {kCertPhone, Value(change.newphone)})) return refused(-4);

    // Both vyid and old phone must match, so a phone that is a credential but not the account's
    // registered phone finds no password row.
    Value account = db.first("SELECT vyid, svypassword FROM userreg WHERE vyid = ? AND sphone = ?",
                             {vyid, Value(change.oldphone)})
                        .row;
    if (account.is_absent()) account = Value::of({{"vyid", vyid}});  // still a wrong try of that account
    if (!password_holds(node, account, change.password, client_address(call))) return refused(-5);

    if (!move_phone(db, vyid, change)) return refused(-7);
    return Value::of({{"result", 1}, {"status", true}});
}

Value reg_savewxtmp(Call& call) {
    const Settings& settings = call.node.settings;
    const std::string code = request_text(call.data["code"]);
    const std::string loginid = request_text(call.data["vywxloginid"]);
    // Checked before the exchange with WeChat, so an incomplete request never reaches it.
    if (code.empty() || loginid.empty()) return refused(-1);
    const wechat::WebIdentity identity = wechat::web_login_identity(
        settings, wechat::web_login_credentials(settings, numint(call.data["vywxlogintype"])), code);
    // `held` is fixed before the binding below, so it does not reflect a binding made by this same
    // request.
    const int64_t held = vyuser::savewxinfo(call.node, {loginid, identity.unionid, identity.nickname,
                                                        identity.headimgurl, identity.expires_in, Value(identity.openid)});
    const int64_t acting = numint(acting_user(call, "vyid"));
    // The request's `vyid` only switches the binding on; the account bound is the acting user's,
    // whatever number was sent.
    if (numint(call.data["vyid"]) != 0 && acting > 0) vyuser::bindingvyid(call.node, identity.unionid, acting);
    return Value::of({{"result", held}, {"status", true}});
}

}  // namespace vy
