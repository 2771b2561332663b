/*
 * Deletes an account by first collecting everything that identifies it, then running one list of
 * deletes as a transaction. The phone leads to the account id, and the id to a mail and a WeChat
 * credential. These reads must come before the deletes, because the credentials sit in userauth,
 * which is itself emptied for the account. Each failure on the way becomes a reply with its own
 * negative result.
 */
#include "accounts/account_removal.h"

#include <optional>
#include <string>
#include <vector>

#include "accounts/user_numbers.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

// Shared by results -1 and -2, so only the number tells the two cases apart.
constexpr const char* kNotFound = "vyid not found!";

Value reply(int64_t result, bool status, const std::string& msg) {
    return Value::of({{"result", result}, {"status", status}, {"msg", msg}});
}

// Put before the database's own error text in each -3 reply.
constexpr const char* kFailed = "user data delete failed: ";

// The first credential of the kind the account holds.
DbFirst first_credential(Database& db, int64_t vyid, int64_t certtype) {
    return db.first("SELECT certitem FROM userauth WHERE vyid = ? AND certtype = ? ORDER BY id LIMIT 1",
                    {vyid, certtype});
}

// Gives nothing when the account has no such credential. It does not look at `ok`, so deleteuser
// checks for a failed query before calling it.
std::optional<std::string> item_of(const DbFirst& credential) {
    if (!credential.row.is_present()) return std::nullopt;
    return credential.row["certitem"].as_text();
}

// Filled by position in deleteuser. `mail` and `wechat` have the same type, so swapping them would
// still compile but delete by the wrong values.
struct RemovedAccount {
    int64_t vyid;
    std::string phone;
    std::optional<std::string> mail;
    std::optional<std::string> wechat;
};

// Every row that names the account, each table by the column naming it there. A group's room
// messages go with the group, so they are deleted before the groups themselves.
std::vector<Statement> removal_statements(const RemovedAccount& a) {
    const Value v = a.vyid;
    std::vector<Statement> steps;
    // Skipped without a WeChat credential, as there is then no openid to match.
    if (a.wechat) steps.push_back({"DELETE FROM wxlogintmp WHERE openid = ?", {*a.wechat}});
    steps.push_back({"DELETE FROM userauth WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM userreg WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM userregsub WHERE vyid = ?", {v}});
    // These rows are matched by phone number, not by account id, which is why the phone is carried
    // along.
    steps.push_back({"DELETE FROM smscode WHERE sphone = ?", {a.phone}});
    steps.push_back({"DELETE FROM message WHERE sendvyid = ? OR tovyid = ?", {v, v}});
    steps.push_back({"DELETE FROM message_list WHERE sendvyid = ? OR tovyid = ?", {v, v}});
    // Invitations may name the account by id, by phone or by mail, so up to three statements cover
    // them.
    steps.push_back({"DELETE FROM invitation WHERE ivyid = ? OR vyid = ?", {v, v}});
    steps.push_back({"DELETE FROM invitation WHERE sphone = ?", {a.phone}});
    if (a.mail) steps.push_back({"DELETE FROM invitation WHERE smail = ?", {*a.mail}});
    // Removes what the account wrote in any room; the later statement with the subselect removes
    // what anyone wrote in the rooms it created.
    steps.push_back({"DELETE FROM roommessage WHERE sendvyid = ?", {v}});
    steps.push_back({"DELETE FROM roomnotice WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM roommessage WHERE roomid IN (SELECT roomid FROM room WHERE createvyid = ?)", {v}});
    steps.push_back({"DELETE FROM userfriend WHERE friendvyid = ? OR vyid = ?", {v, v}});
    steps.push_back({"DELETE FROM userfriendapply WHERE vyid = ? OR tovyid = ?", {v, v}});
    steps.push_back({"DELETE FROM roomuser WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM room WHERE createvyid = ?", {v}});
    steps.push_back({"DELETE FROM roomapply WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM orguser WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM orgreg WHERE createvyid = ?", {v}});
    steps.push_back({"DELETE FROM orgapply WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM news WHERE createvyid = ?", {v}});
    steps.push_back({"DELETE FROM newsreview WHERE reviewvyid = ?", {v}});
    steps.push_back({"DELETE FROM dailylog WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM dailylog_refer WHERE tovyid = ?", {v}});
    steps.push_back({"DELETE FROM dailylog_review WHERE reviewvyid = ?", {v}});
    steps.push_back({"DELETE FROM activities WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM activities_collect WHERE vyid = ?", {v}});
    steps.push_back({"DELETE FROM activities_join WHERE joinvyid = ?", {v}});
    return steps;
}

}  // namespace

Value deleteuser(Call& call) {
    if (!caller_is_admin(call)) return permission_denied();
    Database& db = call.node.db;
    const std::string phone = request_text(call.data["sphone"]);
    DbFirst credential =
        db.first("SELECT vyid FROM userauth WHERE certtype = ? AND certitem = ? LIMIT 1", {int64_t(kCertPhone), phone});
    // A failed query is told apart from one that found nothing: the first gives -3 with the error,
    // the second -1.
    if (!credential.ok) return reply(-3, false, kFailed + credential.error);
    if (!credential.row.is_present()) return reply(-1, false, kNotFound);
    const int64_t vyid = numint(credential.row["vyid"]);
    // Stops before any delete is built, since the statements would otherwise match the rows that
    // hold 0 as their account id.
    if (vyid == 0) return reply(-2, false, kNotFound);
    DbFirst mail = first_credential(db, vyid, kCertMail);
    DbFirst wechat = first_credential(db, vyid, kCertWechat);
    // Either failed read ends the removal before anything is deleted. The mail error is told
    // first; the WeChat error only when the mail read succeeded.
    if (!mail.ok || !wechat.ok) return reply(-3, false, kFailed + (mail.ok ? wechat.error : mail.error));
    TransactionResult removed = db.transaction(removal_statements({vyid, phone, item_of(mail), item_of(wechat)}));
    if (!removed.committed) return reply(-3, false, kFailed + removed.error);
    return reply(1, true, "user data delete successful!!");
}

FunctionTable account_removal_functions() { return {{"deleteuser", deleteuser}}; }

}  // namespace vy
