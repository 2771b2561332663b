/*
 * Issues scan codes, finds the phone or address behind a link code, and lists the invitations that
 * wait for a user. A scan first goes through find_scan, which only reads, then through
 * record_scan, which copies the code's batch id and wish list into an `invitation` row.
 * pending_invitations finds that row by `ivyid`, so the scan must be recorded before the list is
 * read. Codes are stored and matched as decimal text.
 */
#include "accounts/pending_invitations.h"

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "accounts/invitation_wishes.h"
#include "accounts/invitations.h"
#include "accounts/throttle.h"
#include "core/lib/helpers.h"
#include "core/lib/random.h"
#include "core/lib/wsreg.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"

namespace vy {

namespace {

// Both ends have ten digits, and the upper one is beyond 32 bits, so codes need int64_t
// throughout.
constexpr int64_t kScanCodeLow = 1000000000;
constexpr int64_t kScanCodeHigh = 9999999999;
constexpr int kScanCodeDraws = 5;  // a collision with a stored code draws again
// The smallest numbers of six and of eight digits; code_owner uses them to choose which tables to
// ask.
constexpr int64_t kSmsCodeLow = 100000;
constexpr int64_t kMailCodeLow = 10000000;

// A code given as a number or as text of digits; 0 for anything else.
int64_t read_code(const Value& field) {
    if (field.is_number()) return numint(field);
    const std::string& text = field.as_text();
    // Eighteen digits always fit int64_t, whose largest value has nineteen, so std::stoll cannot
    // overflow. Leading zeros are lost: "012345" reads as 12345.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return 0;
    return std::stoll(text);
}

// ---- Misses of the link-code lookup, counted per client address ----

// Where a call comes from: the HTTP client's address; relayed requests, whose client the
// front node does not pass on, all share one count, so codes stay unguessable through a
// front; the node's own calls are not counted.
std::optional<std::string> lookup_client(const Call& call) {
    if (call.road == Road::Relay) return std::string("relay");
    if (call.road != Road::Gateway) return std::nullopt;
    return client_address(call);
}

// The live code's phone or address: {key, value}, or absent.
Value code_owner(Database& db, int64_t code) {
    std::string text = std::to_string(code);
    // A code from 10000000 up is looked for among the mail codes and, if not found, among the SMS
    // codes too. 123456 goes to the SMS codes only, and 99999 asks neither table.
    if (code >= kMailCodeLow) {
        DbFirst mail = db.first("SELECT smail FROM smailcode WHERE scode = ? LIMIT 1", {text});
        if (mail.row.is_present()) return Value::of({{"smail", mail.row["smail"]}});
    }
    if (code >= kSmsCodeLow) {
        DbFirst sms = db.first("SELECT sphone FROM smscode WHERE scode = ? LIMIT 1", {text});
        if (sms.row.is_present()) return Value::of({{"sphone", sms.row["sphone"]}});
    }
    return {};
}

// ---- Scans ----

// The code's batch, or the refusal (-3 unknown code, -4 no account row) before anything is
// written.
struct Scan {
    // 0 lets the scan go on, and only then is code_row filled.
    int64_t refusal = 0;
    Value code_row;
};
Scan find_scan(Database& db, int64_t code, int64_t scanner) {
    DbFirst code_row =
        db.first("SELECT vyid, batchid, inviapply FROM sqrcode WHERE scode = ? LIMIT 1", {std::to_string(code)});
    if (code_row.row.is_absent()) return {-3, {}};
    DbFirst user = db.first("SELECT svyname FROM userreg WHERE vyid = ? LIMIT 1", {scanner});
    if (user.row.is_absent()) return {-4, {}};
    Value row = code_row.row;
    // The scanner's name joins the row so that record_scan can store it as `inviname`; `vyid` in
    // the row remains the inviter's.
    row.set("svyname", request_text(user.row["svyname"]));
    return {0, row};
}

void record_scan(Database& db, const Value& code_row, int64_t scanner) {
    // `vyid` is the inviter and `ivyid` the scanner. Phone and mail are written as empty text, so
    // the pending query reaches this row through `ivyid` alone.
    db.exec(
        "INSERT INTO invitation (sid, batchid, vyid, inviname, itype, sphone, smail, ivyid, inviapply, remark, "
        "createdate) VALUES (?, ?, ?, ?, ?, '', '', ?, ?, '', ?)",
        {vycuuid(), code_row["batchid"], numint(code_row["vyid"]), code_row["svyname"], invitee_kind::kScanCode,
         scanner, request_text(code_row["inviapply"]), now_text()});
}

// ---- Pending invitation records ----

Value pending_record(Database& db, const Value& row) {
    int64_t inviter = numint(row["vyid"]);
    DbFirst name = db.first("SELECT svyname FROM userreg WHERE vyid = ? LIMIT 1", {inviter});
    Value record = Value::of({{"vyid", inviter}, {"vyname", request_text(name.row["svyname"])}});
    // The wishes come back as lists under their own keys, each entry stamped with the inviter as
    // `applyvyid`; the loop below puts those lists beside `vyid` and `vyname`.
    Value lists = wish_entries(db, request_text(row["inviapply"]), "tovyid",
                               [inviter](const Wish&, Value& entry) { entry.set("applyvyid", inviter); });
    for (const auto& [key, list] : lists.as_record()) record.set(key, list);
    return record;
}

// A phone or address counts from a client only when it is a credential of the token user.
std::string own_credential(const Call& call, int64_t user, const char* field) {
    std::string item = request_text(call.data[field]);
    // Calls that do not come from a client keep the item as given. The empty text returned for a
    // client's foreign item makes the pending query skip that field.
    if (item.empty() || !from_client(call)) return item;
    DbFirst held =
        call.node.db.first("SELECT vyid FROM userauth WHERE vyid = ? AND certitem = ? LIMIT 1", {user, item});
    return held.row.is_present() ? item : "";
}

Value pending_invitations(Node& node, int64_t user, const std::string& phone, const std::string& mail) {
    Database& db = node.db;
    int64_t registered = 0;
    // The phone goes first; if it belongs to account 7, `registered` is 7 and the mail is not
    // looked up.
    for (const std::string& item : {phone, mail})
        if (registered == 0 && !item.empty()) registered = credential_account(db, item);
    // The tests for non-empty text and for `ivyid > 0` matter: without them an empty phone would
    // match every row stored with an empty phone, and user 0 every row with `ivyid` 0. The limit
    // keeps the rows with the lowest ids.
    std::vector<Value> rows = db.rowsa(
        "SELECT vyid, batchid, inviapply FROM invitation WHERE (sphone <> '' AND sphone = ?) OR "
        "(smail <> '' AND smail = ?) OR (ivyid > 0 AND ivyid = ?) ORDER BY id LIMIT ?",
        {phone, mail, user, node.settings.number("register", "max_pending", kDefaultMaxPending)});
    Value slist = Value::record();
    for (const Value& row : rows) {
        // Each row read sends a message, even one without a wish list, which the next test leaves
        // out of `slist`. With phone and mail both empty, `registered` stays 0 and nothing is
        // sent.
        if (registered > 0)
            send_invitation_message(node, numint(row["vyid"]), registered, request_text(row["batchid"]));
        if (!request_text(row["inviapply"]).empty()) slist.push(pending_record(db, row));
    }
    return Value::of({{"result", 0}, {"status", true}, {"slist", slist}});
}

}  // namespace

Value reg_getsqrcode(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"inviapply"})) return text_too_long();
    int64_t inviter = numint(acting_user(call, "vyid"));
    if (inviter == 0) return invitation_refusal(-1);
    Database& db = call.node.db;
    std::string batchid = vycuuid();
    std::string inviapply = wish_list_text(call.data["inviapply"]);
    DbResult inserted;
    // Batch id and wish list stay the same over the draws; only the code and its link change.
    for (int draw = 0; draw < kScanCodeDraws; ++draw) {
        int64_t code = random_between(kScanCodeLow, kScanCodeHigh);
        std::string qrurl = site_address(call.node.settings) + kLoginLink + std::to_string(code);
        inserted = db.exec(
            "INSERT INTO sqrcode (vyid, scode, batchid, qrurl, inviapply, createdate) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            {inviter, std::to_string(code), batchid, qrurl, inviapply, now_text()});
        if (inserted.ok)
            return Value::of({{"result", inserted.count},
                              {"status", true},
                              {"batchid", batchid},
                              {"qrurl", qrurl},
                              {"scode", code}});
        // The code being in the table means the insert failed on a collision, so another draw can
        // help. If it is absent the failure has another cause, and the loop ends with that error
        // in `inserted`.
        if (db.first("SELECT vyid FROM sqrcode WHERE scode = ?", {std::to_string(code)}).row.is_absent()) break;
    }
    return Value::of({{"result", inserted.error}, {"status", false}});
}

Value reg_getmailorsphone(Call& call) {
    int64_t code = read_code(call.data["scode"]);
    if (code <= 0) return invitation_refusal(-1);
    Database& db = call.node.db;
    // Each lookup is counted before the test, so lookups at the same moment count together;
    // one that finds its code is taken back, so only misses bar the address.
    std::optional<std::string> address = lookup_client(call);
    Reservation lookup;
    if (address) {
        lookup = reserve_attempt(db, attempt::kCodeLookupMiss, "from " + *address,
                                 {{kCodeLookupMissBound, kCodeLookupWindowSeconds}}, std::time(nullptr));
        // The same refusal as for an unknown code, so the reply does not show that the limit was
        // reached.
        if (!lookup.granted) return invitation_refusal(-2);
    }
    Value owner = code_owner(db, code);
    if (owner.is_absent()) return invitation_refusal(-2);
    release_attempt(db, lookup);
    Value reply = Value::of({{"result", 0}, {"status", true}});
    for (const auto& [key, value] : owner.as_record()) reply.set(key, value);
    reply.set("scode", code);
    return reply;
}

Value reg_setqrprocess(Call& call) {
    int64_t scanner = numint(acting_user(call, "ivyid"));
    int64_t code = read_code(call.data["scode"]);
    // A missing user is reported before an unreadable code, so a request with neither gets -1.
    if (scanner == 0) return invitation_refusal(-1);
    if (code == 0) return invitation_refusal(-2);
    Scan scan = find_scan(call.node.db, code, scanner);
    if (scan.refusal != 0) return invitation_refusal(scan.refusal);
    record_scan(call.node.db, scan.code_row, scanner);
    // With phone and mail empty, the list is found by the scanner's account alone and takes in the
    // row just written, within the row limit.
    return pending_invitations(call.node, scanner, "", "");
}

Value reg_getprocess(Call& call) {
    int64_t user = numint(acting_user(call, "ivyid"));
    int64_t code = read_code(call.data["scode"]);
    // Unlike in reg_setqrprocess, a missing code is no refusal here: the call then just lists what
    // waits. A code that is given but unknown refuses the whole call with -3, without a list.
    if (code > 0 && user > 0) {
        Scan scan = find_scan(call.node.db, code, user);
        if (scan.refusal != 0) return invitation_refusal(scan.refusal);
        record_scan(call.node.db, scan.code_row, user);
        // Sent only after the scan is recorded; reg_setqrprocess records in the same way but sends
        // no message.
        send_invitation_message(call.node, numint(scan.code_row["vyid"]), user, request_text(scan.code_row["batchid"]));
    }
    return pending_invitations(call.node, user, own_credential(call, user, "sphone"),
                               own_credential(call, user, "smail"));
}

}  // namespace vy
