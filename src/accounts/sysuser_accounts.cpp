/*
 * Serves account registration, back-office maintenance and the registration pre-check over the
 * tables userreg (the account), userregsub (its further fields) and userauth (its credentials).
 * Registration settles permission, phone and code first, then takes a user number, writes the
 * account rows and last adds the named credentials, which need an account to belong to.
 * Maintenance needs an administrator and branches on edittype. The pre-check writes nothing: it
 * turns phone, WeChat login and mail into owner numbers and maps the three to one verdict.
 */
#include "accounts/sysuser_accounts.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "accounts/account_admin.h"
#include "accounts/codes.h"
#include "accounts/user_numbers.h"
#include "core/lib/helpers.h"
#include "core/lib/password.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

// The registration types that name a rule of their own (1 and 3 only add credentials).
enum RegType : int64_t { kOrdinary = 0, kPhoneOnly = 2, kWithIdentityCard = 4, kWithoutCode = 9 };

enum EditType : int64_t { kAdd = 0, kEdit = 1, kRetire = 2 };

enum AccountStatus : int64_t { kCreated = 0, kEdited = 1, kRetired = 2 };


Value failure(int64_t code, const char* msg) { return Value::of({{"result", code}, {"status", false}, {"msg", msg}}); }

struct NewUser {
    int64_t regtype;
    std::string sphone, scode, password, svyname, company, wxopenid, smail, identitycard, avatar, cardbackground;

    bool adds_credentials() const { return !wxopenid.empty() || !smail.empty() || !identitycard.empty(); }
    // Types 1 and 3 are left out because they may name a phone that has an account already, to
    // which they add credentials. An unlisted type such as 7 takes that same path and still needs
    // a code.
    bool checks_phone_in_use() const {
        return regtype == kOrdinary || regtype == kPhoneOnly || regtype == kWithIdentityCard || regtype == kWithoutCode;
    }
};

// The braces fill NewUser by position, so the order here must follow the order of its fields;
// nearly all are strings, and a swapped pair would still compile.
NewUser read_new_user(const Value& d) {
    return {numint(d["regtype"]),
            request_text(d["sphone"]),
            request_text(d["scode"]),
            request_text(d["password"]),
            request_text(d["svyname"]),
            request_text(d["company"]),
            request_text(d["wxopenid"]),
            request_text(d["smail"]),
            request_text(d["identitycard"]),
            text_or_default(d["avatar"], kUserAvatar),
            text_or_default(d["cardbackground"], kCardBackground)};
}

bool has_row(Database& db, std::string_view sql, const std::vector<Value>& params) {
    return db.first(sql, params).row.is_present();
}

// The status is not looked at, so a retired account still holds its phone and an ordinary
// registration with it gets -2.
bool phone_has_account(Database& db, const std::string& phone) {
    return has_row(db, "SELECT vyid FROM userreg WHERE sphone = ? LIMIT 1", {phone});
}

bool account_exists(Database& db, int64_t vyid) {
    return has_row(db, "SELECT vyid FROM userreg WHERE vyid = ?", {vyid});
}

bool phone_credential_bound(Database& db, const std::string& phone) {
    return has_row(db, "SELECT vyid FROM userauth WHERE certtype = ? AND certitem = ? AND vyid <> 0",
                   {int64_t(kCertPhone), phone});
}

// Neither the type nor the owner is compared: an item stored as a mail address also blocks the
// same text as an identity card, and an account cannot add an item it already holds.
bool item_is_credential(Database& db, const std::string& item) {
    return has_row(db, "SELECT vyid FROM userauth WHERE certitem = ? LIMIT 1", {item});
}

// The phone's code guards every registration except the internal one, and any addition of
// credentials to an account that exists already.
bool needs_code(Database& db, const NewUser& r) {
    if (r.regtype != kWithoutCode) return true;
    // Type 9 with a mail address and an unknown phone passes without a code; the same request for
    // a phone with an account or a bound credential needs one. The first operand spares both
    // queries when no credential is named.
    return r.adds_credentials() && (phone_has_account(db, r.sphone) || phone_credential_bound(db, r.sphone));
}

// False when the account row could not be written: a registration of the same phone at the
// same moment took the number first (its UNIQUE key), and nothing else is written.
bool insert_account_rows(Database& db, int64_t vyid, const NewUser& r) {
    const std::string now = now_text();
    DbResult account =
        db.exec("INSERT INTO userreg (vyid, svypassword, sphone, svyname, company, istatus, avatar, createdate) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                {vyid, stored_password_hash(r.password), r.sphone, r.svyname, r.company, int64_t(kCreated), r.avatar,
                 now});
    if (!account.ok) return false;
    db.exec("INSERT INTO userregsub (vyid, regdate, email, cardbackground) VALUES (?, ?, ?, ?)",
            {vyid, now, r.smail, r.cardbackground});
    return true;
}

bool insert_credential(Database& db, int64_t vyid, int64_t certtype, const std::string& item) {
    return db.exec("INSERT INTO userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, ?, ?, 0, ?)",
                   {vyid, certtype, item, now_text()})
        .ok;
}

// The WeChat credential from the temporary login row; absent when it is added.
Value add_wechat_credential(Database& db, int64_t vyid, const std::string& loginid) {
    // The request's wxopenid is a login id, matched here against vywxloginid; the credential that
    // gets stored is the row's openid column.
    DbFirst login = db.first("SELECT openid, headimgurl FROM wxlogintmp WHERE vywxloginid = ? LIMIT 1", {loginid});
    std::string unionid = login.row["openid"].as_text();
    if (unionid.empty()) return failure(-4, "vywxloginid not found");
    if (item_is_credential(db, unionid)) return failure(-5, "unionid for userauth is used");
    if (!insert_credential(db, vyid, kCertWechat, unionid)) return failure(-6, "unionid insert userauth failure");
    // Runs only once the credential is stored, and replaces the avatar that registration wrote or
    // that an existing account had.
    db.exec("UPDATE userreg SET avatar = ? WHERE vyid = ?", {login.row["headimgurl"].as_text(), vyid});
    return Value();
}

struct PlainCredential {
    int64_t certtype;
    int64_t used_code;
    const char* used_msg;
    int64_t failed_code;
    const char* failed_msg;
};
// The codes go on from the -4 to -6 of add_wechat_credential, so each number from -4 to -10 names
// one failed step.
constexpr PlainCredential kMailCredential{kCertMail, -7, "mail for userauth is used", -8, "mail insert userauth failure"};
constexpr PlainCredential kCardCredential{kCertIdentityCard, -9, "identitycard for userauth is used", -10,
                                          "identitycard insert userauth failure"};

// The credential added to the account; absent when it is added.
Value add_plain_credential(Database& db, int64_t vyid, const PlainCredential& kind, const std::string& item) {
    if (item_is_credential(db, item)) return failure(kind.used_code, kind.used_msg);
    if (!insert_credential(db, vyid, kind.certtype, item)) return failure(kind.failed_code, kind.failed_msg);
    return Value();
}

// The first failure among the credentials the request names; absent when all are added.
Value add_credentials(Database& db, int64_t vyid, const NewUser& r) {
    // Stays absent while things go well, and each later step runs only then. With a good WeChat
    // login and a mail address in use the result is -7: the WeChat credential stays written and
    // the identity card is not tried.
    Value failed;
    if (!r.wxopenid.empty()) failed = add_wechat_credential(db, vyid, r.wxopenid);
    if (failed.is_absent() && !r.smail.empty()) failed = add_plain_credential(db, vyid, kMailCredential, r.smail);
    if (failed.is_absent() && !r.identitycard.empty())
        failed = add_plain_credential(db, vyid, kCardCredential, r.identitycard);
    return failed;
}

// The column list and its placeholders for an insert.
struct InsertColumns {
    std::string names, marks;
    std::vector<Value> values;
    // Keeps the three members in step: after two calls marks is "?, ?" and values holds two
    // entries in the order of names. The name goes into the SQL text itself, so it must be a fixed
    // literal and never request text.
    void add(const char* name, Value value) {
        names += std::string(names.empty() ? "" : ", ") + name;
        marks += marks.empty() ? "?" : ", ?";
        values.push_back(std::move(value));
    }
};

Value add_account(Database& db, const Value& d, const AccountForm& form) {
    Value certtype = numresult(d["certtype"]);
    int64_t type = certtype.as_integer();
    if (!certtype.is_integer() || type < kCertPhone || type > kCertIdentityCard)
        throw std::runtime_error("sys_user_set needs a credential type from 1 to 4 to add an account");
    int64_t vyid = form.number_for(db, type, request_text(d["certitem"]));
    const std::string now = now_text();
    db.exec("INSERT INTO userregsub (vyid, regdate) VALUES (?, ?)", {vyid, now});
    InsertColumns row;
    row.add("vyid", vyid);
    row.add("svypassword", stored_password_hash(request_text(d["password"])));
    for (const char* field : {"sphone", "svyname", "sarea", "stel", "gender", "company", "stoken"})
        row.add(field, request_text(d[field]));
    row.add("istatus", int64_t(kCreated));
    if (form.writes_profile_extras) {
        row.add("signature", request_text(d["signature"]));
        row.add("avatar", text_or_default(d["avatar"], kUserAvatar));
        row.add("createdate", now);
    }
    Value reply =
        statement_outcome(db.exec("INSERT INTO userreg (" + row.names + ") VALUES (" + row.marks + ")", row.values));
    // Set whatever the outcome, so a failed insert also reports the number that was taken for it.
    reply.set("vyid", vyid);
    return reply;
}

Value edit_account(Database& db, const Value& d, int64_t vyid, const AccountForm& form) {
    const std::string signature = form.writes_profile_extras ? ", signature = ?" : "";
    // The order of values must follow the placeholders: five fields, the optional signature,
    // stoken, the status, and vyid last for the WHERE. Each of these columns is overwritten on
    // every edit, and the status becomes 1 even for a retired account. Phone and password are not
    // touched here.
    std::vector<Value> values{request_text(d["svyname"]), request_text(d["sarea"]), request_text(d["stel"]),
                              request_text(d["gender"]), request_text(d["company"])};
    if (form.writes_profile_extras) values.push_back(request_text(d["signature"]));
    values.push_back(request_text(d["stoken"]));
    values.push_back(int64_t(kEdited));
    values.push_back(vyid);
    return statement_outcome(db.exec("UPDATE userreg SET svyname = ?, sarea = ?, stel = ?, gender = ?, company = ?" +
                                         signature + ", stoken = ?, istatus = ? WHERE vyid = ?",
                                     values));
}

// A field counts when it is given, not empty and not the text "nil".
std::string counted_field(const Value& field) {
    std::string text = request_text(field);
    return text == "nil" ? "" : text;
}

// The account whose credential is the item, whatever its type: 0 for none, -1 when the
// field does not count.
int64_t credential_owner(Database& db, const std::string& item) {
    if (item.empty()) return -1;
    return numint(db.first("SELECT vyid FROM userauth WHERE certitem = ? LIMIT 1", {item}).row["vyid"]);
}

struct PrecheckVerdict {
    int64_t result;
    bool status;
    int64_t vyid = 0;  // 0: no vyid in the reply
};

// p, w, m: the accounts of phone, WeChat login and mail (-1 not given, 0 none).
PrecheckVerdict precheck_verdict(int64_t p, int64_t w, int64_t m) {
    // Order matters below, as the later tests rely on the cases already returned. Result 0 comes
    // with status false here and with status true at the end, so a caller has to read both.
    if (p == -1 && w == -1 && m == -1) return {0, false};
    // Accounts 5 and 5 give -1, and 5 and 7 give -2; the mail is not considered.
    if (p > 0 && w > 0) return {p == w ? -1 : -2, false};
    if (p > 0 && w == -1 && m == -1) return {-3, false};
    // A known phone with an unbound WeChat login succeeds with the phone's account: p = 5, w = 0
    // gives result 1 and vyid 5 whatever the mail's owner is.
    if (p > 0 && w == 0) return {1, true, p};
    if (p == -1 && w > 0) return {-4, false};
    if (p == 0 && w > 0) return {2, true, w};
    // With p above 0, only w = -1 can still reach this line, and m is 0 or more.
    if (p > 0 && m > 0) return {p == m ? -6 : -7, false};
    if (p == -1 && m > 0) return {-8, false};
    if (p > 0 && m == 0) return {3, true, p};
    if (p == 0 && m > 0) return {4, true};
    // Reached only when no owner is above 0, for instance with an unregistered phone alone, p = 0.
    return {0, true};
}

}  // namespace

Value getvyid(Call& call) { return allocate_vyid(call.node.db); }

Value sys_user_new(Call& call) {
    Database& db = call.node.db;
    NewUser r = read_new_user(call.data);
    // Type 9 can register without a code, so a request from a client may not choose it.
    if (r.regtype == kWithoutCode && from_client(call))
        return permission_denied();
    if (r.sphone.empty()) return Value::of({{"result", -1}, {"status", false}, {"sphone", ""}, {"msg", "sphone is empty"}});
    if (needs_code(db, r)) {
        CodeCheck check = check_sms_code(db, r.sphone, r.scode, std::time(nullptr), true,
                                         account_limits(call.node.settings).wrong_codes);
        if (!check.ok())
            return Value::of({{"result", -1}, {"status", false}, {"sphone", r.sphone}, {"msg", check.message()}});
    }
    int64_t vyid = getnewvyid(db, kCertPhone, r.sphone);
    if (r.checks_phone_in_use()) {
        if (phone_has_account(db, r.sphone)) return failure(-2, "phone for userreg is used");
        // A failed insert lost the race when the number's row stands (the winner's); else the
        // statement itself failed.
        if (!insert_account_rows(db, vyid, r))
            return account_exists(db, vyid) ? failure(-2, "phone for userreg is used")
                                            : failure(-3, "userreg for vyid not found");
    }
    // Does nothing for the types checked above, whose rows stand by now. For others, such as 1 and
    // 3, it makes the account of a new phone; its result is not needed because the next line asks
    // for the row by number.
    if (!phone_has_account(db, r.sphone)) insert_account_rows(db, vyid, r);
    if (!account_exists(db, vyid)) return failure(-3, "userreg for vyid not found");
    if (Value failed = add_credentials(db, vyid, r); failed.is_present()) return failed;
    return Value::of({{"result", 0}, {"status", true}, {"vyid", std::to_string(vyid)}});
}

Value sys_user_set(Call& call) { return maintain_account(call, {getnewvyid, true}); }

// Dispatches on edittype after the administrator check, then gives the three branches a common
// reply with vyid and edittype. An unknown edittype writes nothing and yields an absent value.
Value maintain_account(Call& call, const AccountForm& form) {
    if (!caller_is_admin(call)) return permission_denied();
    Database& db = call.node.db;
    const Value& d = call.data;
    int64_t edittype = numint(d["edittype"]);
    int64_t vyid = numint(d["vyid"]);
    Value reply;
    if (edittype == kAdd) {
        reply = add_account(db, d, form);
    } else if (edittype == kEdit) {
        reply = edit_account(db, d, vyid, form);
    } else if (edittype == kRetire) {
        reply = statement_outcome(db.exec("UPDATE userreg SET istatus = ? WHERE vyid = ?", {int64_t(kRetired), vyid}));
    } else {
        return Value();
    }
    // An add has already set the new number; an edit or retire echoes the one in the request.
    if (!reply.has("vyid")) reply.set("vyid", vyid);
    reply.set("edittype", edittype);
    return reply;
}

Value checkphone(Call& call) {
    Database& db = call.node.db;
    int64_t p = credential_owner(db, counted_field(call.data["sphone"]));
    int64_t m = credential_owner(db, counted_field(call.data["smail"]));
    std::string wxcode = counted_field(call.data["wxcode"]);
    int64_t w = -1;
    Value wxinfo;
    if (!wxcode.empty()) {
        wxinfo = db.first("SELECT * FROM wxlogintmp WHERE vywxloginid = ? LIMIT 1", {wxcode}).row;
        std::string unionid = wxinfo["openid"].as_text();
        // A login code that counts never leaves w at -1: an unknown login or one without openid
        // gives 0, which the verdict reads as an unbound login.
        w = unionid.empty() ? 0 : std::max<int64_t>(credential_owner(db, unionid), 0);
    }
    PrecheckVerdict v = precheck_verdict(p, w, m);
    Value reply = Value::of({{"result", v.result}, {"status", v.status}});
    if (v.vyid > 0) reply.set("vyid", v.vyid);
    reply.set("wxinfo", wxinfo);
    return reply;
}

FunctionTable sysuser_account_functions() {
    return {{"getvyid", getvyid}, {"sys_user_new", sys_user_new}, {"sys_user_set", sys_user_set}, {"checkphone", checkphone}};
}

}  // namespace vy
