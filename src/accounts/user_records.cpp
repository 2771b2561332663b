/*
 * Serves the back-office lists and dashboard and the changes users make to a profile, name, avatar
 * or password, over the account row in `userreg` and its extension in `userregsub`. The list and
 * dashboard handlers test for an administrator before they query, and their rows pass through
 * page_of and listed, where the password is dropped. The profile, name and avatar handlers test
 * text lengths first, then ask account_acted_on whose row to write. Expected refusals come back as
 * reply records, while an unknown list kind or broken stored data throws. user_record_functions
 * binds the handlers to their command names.
 */
#include "accounts/user_records.h"

#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_admin.h"
#include "accounts/codes.h"
#include "accounts/login.h"
#include "accounts/throttle.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/password.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"

namespace vy {

namespace {

// The `istatus` that update_account_row and updateusername write along with their change; the
// avatar and password updates leave the status alone.
constexpr int64_t kEdited = 1;
constexpr int64_t kFirstRowsListed = 200;  // the whole of list type 1
// Spliced into the SELECT as SQL text, so it must stay a constant and never take in request data.
constexpr const char* kListColumns = "vyid, sphone, svyname, gender, company, job";
// Shared by the enriched and the plain user record, so that both hand the same extension columns
// to with_numbers.
constexpr std::initializer_list<const char*> kProfileNumbers{"vyid", "iversion", "issyspic", "pictype"};

// The rows as a list; an account row never carries its password.
Value listed(const std::vector<Value>& rows) {
    // Starting from an empty record makes a query without rows answer with an empty list instead
    // of an absent value.
    Value list = Value::record();
    for (Value row : rows) {
        // list_accounts takes its column list from the caller, so the password is removed here
        // whatever was selected. The loop works on a copy of each row because of this change.
        row.remove("svypassword");
        list.push(with_numbers(row, {"id", "vyid", "istatus", "firstlogin"}));
    }
    return list;
}

// One page of the statement's rows; an empty page when the page or its size is out of range.
Value page_of(Database& db, const std::string& sql, std::vector<Value> params, int64_t page, int64_t size) {
    // Pages count from 0 here; callers whose clients count from 1 must subtract first. Without a
    // valid offset no statement is run.
    std::optional<int64_t> offset = page_offset(page, size);
    if (!offset) return Value::record();
    // The size and offset go last because their placeholders are appended to the end of the
    // statement, after those of the condition. `params` is this function's own copy, so the
    // caller's list stays as it was.
    params.push_back(size);
    params.push_back(*offset);
    return listed(db.rowsa(sql + " LIMIT ? OFFSET ?", params));
}

// The statement must name its result `n` and be an aggregate without GROUP BY: that yields one row
// even over an empty table, which front() relies on.
int64_t count_of(Database& db, const std::string& sql, const std::vector<Value>& params = {}) {
    return numint(db.rowsa(sql, params).front()["n"]);
}

// The kinds of the back-office list: which accounts, newest first by which time. Retired
// accounts (`istatus` 2) are listed in kind 4 only.
struct ListKind {
    std::string condition;  // with one `?` for today's date where `dated`
    // Spliced in after ORDER BY. The `id` behind the time breaks ties, so rows with equal times
    // keep one order from page to page.
    const char* order;
    // Must be true exactly when the condition holds a `?`, since kind_params binds one value or
    // none by this flag alone.
    bool dated;
};

// The dashboard counts kinds 2, 3 and 4 through the same table, so a changed condition here
// changes both the list and the dashboard figure. The date is bound as a parameter; the rest is
// fixed SQL text. The strict `>` suffices because the bound text is a bare date, which is a prefix
// of any time on that day and so sorts before it.
ListKind list_kind(int64_t type) {
    switch (type) {
    case 1: return {"istatus <> 2", "createdate DESC, id DESC", false};
    case 2: return {"istatus <> 2 AND createdate > ?", "createdate DESC, id DESC", true};
    case 3: return {"istatus <> 2 AND lastlogindate > ?", "lastlogindate DESC, id DESC", true};
    case 4: return {"istatus = 2 AND lastlogindate > ?", "lastlogindate DESC, id DESC", true};
    default: throw std::runtime_error("sys_user_getlist_forback knows the kinds 1 to 4");
    }
}

// Today's local date; a time of today sorts after it.
std::string today() { return now_text().substr(0, 10); }

std::vector<Value> kind_params(const ListKind& kind) {
    if (!kind.dated) return {};
    return {today()};
}

// Uses the same condition and parameters as the list itself, so the page total fits the rows that
// can be paged through.
int64_t kind_count(Database& db, const ListKind& kind) {
    return count_of(db, "SELECT COUNT(*) AS n FROM userreg WHERE " + kind.condition, kind_params(kind));
}

// The sum over a table's column as a number; absent over no rows.
Value column_sum(Database& db, const char* table, const char* column) {
    // SUM over an empty table still gives one row, holding NULL, so front() has a row to read.
    // Table and column names cannot be bound as parameters and are spliced in, so they must be
    // constants.
    return stored_number(db.rowsa(std::string("SELECT SUM(") + column + ") AS n FROM " + table).front()["n"]);
}

// A record field of the profile as the JSON text it is kept in; empty when not given.
std::string json_field(const Value& field) {
    // Nothing given is stored as truly empty text, not as the JSON text of an empty string;
    // decoded_profile tests for that empty text before it parses.
    if (field.is_absent() || (field.is_text() && field.as_text().empty())) return "";
    return json_write(field);
}

// Writes all the listed columns on each call, whether or not the client sent the field. The values
// stand in the order of the placeholders, with `vyid` last for the WHERE clause.
DbResult update_account_row(Database& db, const Value& d, int64_t vyid) {
    return db.exec(
        "UPDATE userreg SET svyname = ?, sarea = ?, stel = ?, avatar = ?, signature = ?, gender = ?, company = ?, "
        "stoken = ?, job = ?, istatus = ? WHERE vyid = ?",
        {request_text(d["svyname"]), request_text(d["sarea"]), request_text(d["stel"]), request_text(d["avatar"]),
         request_text(d["signature"]), request_text(d["gender"]), request_text(d["company"]), request_text(d["stoken"]),
         request_text(d["job"]), kEdited, vyid});
}

// The three `...info` fields go through json_field because decoded_profile later parses those
// columns as JSON; the others are plain text. As in the account row update, the order of the
// values must follow the column list.
DbResult update_area_extension(Database& db, const Value& d, int64_t vyid) {
    return db.exec(
        "UPDATE userregsub SET editdate = ?, area_code = ?, industry_code = ?, area_name = ?, industry_name = ?, "
        "areainfo = ?, industryinfo = ?, home_code = ?, homeinfo = ?, home_name = ?, school_code = ?, "
        "school_name = ?, areaaddress = ?, homeaddress = ? WHERE vyid = ?",
        {now_text(), request_text(d["area_code"]), request_text(d["industry_code"]), request_text(d["area_name"]),
         request_text(d["industry_name"]), json_field(d["areainfo"]), json_field(d["industryinfo"]),
         request_text(d["home_code"]), json_field(d["homeinfo"]), request_text(d["home_name"]),
         request_text(d["school_code"]), request_text(d["school_name"]), request_text(d["areaaddress"]),
         request_text(d["homeaddress"]), vyid});
}

// The status tells which step failed: -1 no account to act on, -2 the account row, -3 the main
// extension fields, -4 the area fields.
Value setsub_failure(int64_t status) { return Value::of({{"result", false}, {"status", status}}); }

// The stored JSON fields of the profile as records; an empty one as empty text. A stored
// text that is not JSON throws.
Value decoded_profile(Value sub) {
    // These are the fields update_area_extension writes with json_field; a further JSON column has
    // to be added in both places. `sub` is a copy, so decoding changes only the reply.
    for (const char* field : {"areainfo", "industryinfo", "homeinfo"}) {
        std::string text = sub[field].as_text();
        if (text.empty()) {
            sub.set(field, "");
            continue;
        }
        Parsed parsed = json_read(text);
        if (!parsed.ok()) throw std::runtime_error(std::string("the stored ") + field + " is not JSON: " + parsed.error);
        sub.set(field, parsed.value);
    }
    return with_numbers(sub, kProfileNumbers);
}

Value org_membership(Database& db, int64_t vyid, int64_t orgid) {
    Value row = db.first("SELECT orgid, vyid, userid, vyname, usertype, orderid, createdate, edittype, searchtype, "
                         "isencode, firstlogin, job, jobtime FROM orguser WHERE orgid = ? AND vyid = ?",
                         {orgid, vyid})
                    .row;
    return with_numbers(row, {"orgid", "vyid", "usertype", "orderid", "edittype", "searchtype", "isencode", "firstlogin"});
}

// The head image of the account's last WeChat login.
Value wechat_head_image(Database& db, int64_t vyid) {
    return db.first("SELECT w.headimgurl FROM userauth a JOIN wxlogintmp w ON w.openid = a.certitem "
                    "WHERE a.vyid = ? AND a.certtype = 2 LIMIT 1",
                    {vyid})
        .row["headimgurl"];
}

// A password or avatar that could not be written.
Value write_failure() { return Value::of({{"result", -1}, {"status", false}}); }

}  // namespace

// Names the text fields of all three profile updates, and sys_user_setsub tests them whatever
// `type` was sent. A text field added to one of the updates needs its name here too, or its length
// goes unchecked.
bool profile_too_long(const Call& call) {
    return fields_exceed(call.node.settings, call.data,
                         {"svyname", "sarea", "stel", "avatar", "signature", "gender", "company", "stoken", "job",
                          "platformver", "email", "spic", "syspic", "picpath", "address", "homepage", "fax", "age",
                          "vocation", "location", "notes", "cardbackground", "area_code", "industry_code", "area_name",
                          "industry_name", "areainfo", "industryinfo", "home_code", "homeinfo", "home_name",
                          "school_code", "school_name", "areaaddress", "homeaddress", "birthday"});
}

DbResult update_main_extension(Database& db, const Value& d, int64_t vyid, const ExtensionForm& form) {
    // Taken once, so that the edit date and a defaulted age hold the same time.
    const std::string now = now_text();
    std::vector<Value> values{now,
                              std::to_string(numint(d["platform"])),
                              request_text(d["platformver"]),
                              request_text(d["email"]),
                              numint(d["issyspic"]),
                              request_text(d["spic"]),
                              numint(d["pictype"]),
                              request_text(d["syspic"]),
                              request_text(d["picpath"]),
                              request_text(d["address"]),
                              request_text(d["homepage"]),
                              request_text(d["fax"]),
                              text_or_default(d[form.age_field], now),
                              request_text(d["job"]),
                              request_text(d["vocation"]),
                              request_text(d["location"]),
                              request_text(d["notes"])};
    // The card background must be pushed between `notes` and `vyid`, because its placeholder is
    // appended after that of `notes` and before the WHERE clause. Both tests of the flag have to
    // agree, or the values shift against their columns.
    if (form.writes_card_background) values.push_back(text_or_default(d["cardbackground"], kCardBackground));
    values.push_back(vyid);
    // The database raises `iversion` within the statement, so no earlier read of it can go stale.
    // COALESCE covers a row that has none yet: NULL becomes 1, and 4 becomes 5.
    return db.exec(
        std::string("UPDATE userregsub SET editdate = ?, platform = ?, iversion = COALESCE(iversion, 0) + 1, "
                    "platformver = ?, email = ?, issyspic = ?, spic = ?, pictype = ?, syspic = ?, "
                    "picpath = ?, address = ?, homepage = ?, fax = ?, age = ?, job = ?, vocation = ?, "
                    "location = ?, notes = ?") +
            (form.writes_card_background ? ", cardbackground = ?" : "") + " WHERE vyid = ?",
        values);
}

Value sys_user_getlist(Call& call) { return list_accounts(call, {kListColumns, true}); }

Value list_accounts(Call& call, const AccountListForm& form) {
    if (!caller_is_admin(call)) return permission_denied();
    Database& db = call.node.db;
    const Value& d = call.data;
    // The fixed order by `id` keeps the pages from overlapping while the table is unchanged.
    // `form.columns` becomes SQL text and must come from code, not from the request.
    const std::string active = std::string("SELECT ") + form.columns + " FROM userreg WHERE istatus <> 2 ORDER BY id";
    int64_t count = count_of(db, "SELECT COUNT(*) AS n FROM userreg WHERE istatus <> 2");
    // This short form ignores the page and page size sent and leaves both out of its reply. Its
    // `total` is the constant 200, while in the paged reply `total` is a number of pages;
    // `totaltmp` is the count of accounts in both.
    if (form.admin_paging && numint(d["type"]) == 1)
        return Value::of({{"userlist", page_of(db, active, {}, 0, kFirstRowsListed)},
                          {"total", kFirstRowsListed},
                          {"totaltmp", count}});
    int64_t page = numint(d["page"]);
    if (form.admin_paging && page == 1) page = 0;
    // The size sent is only a wish; the reply's `pagesize` and page total are worked out from the
    // bounded one.
    int64_t size = bounded_account_page(call.node.settings, numint(d["pagesize"]));
    return Value::of({{"userlist", page_of(db, active, {}, page, size)},
                      {"page", page},
                      {"pagesize", size},
                      {"total", page_count(count, size)},
                      {"totaltmp", count}});
}

Value sys_user_getlist_forback(Call& call) {
    if (!caller_is_admin(call)) return permission_denied();
    Database& db = call.node.db;
    const Value& d = call.data;
    // A request without a page is an error and throws, whereas a page that is out of range is
    // answered with an empty list.
    if (d["page"].is_absent()) throw std::runtime_error("sys_user_getlist_forback needs a page");
    // An unknown `type` throws here, before any query is run.
    ListKind kind = list_kind(numint(d["type"]));
    // Clients count from 1, page_of from 0. The reply carries the lowered number: a request for
    // page 3 is answered with `page` 2.
    int64_t page = numint(d["page"]) - 1;
    int64_t size = bounded_account_page(call.node.settings, numint(d["pagesize"]));
    int64_t count = kind_count(db, kind);
    const std::string sql = std::string("SELECT ") + kListColumns + ", createdate, lastlogindate FROM userreg WHERE " +
                            kind.condition + " ORDER BY " + kind.order;
    return Value::of({{"userlist", page_of(db, sql, kind_params(kind), page, size)},
                      {"page", page},
                      {"pagesize", size},
                      {"total", page_count(count, size)},
                      {"totaltmp", count}});
}

Value sys_user_getinfo(Call& call) {
    if (!caller_is_admin(call)) return permission_denied();
    Database& db = call.node.db;
    // `usercount` takes in retired accounts, but the new and active counts come from kinds 2 and
    // 3, which leave them out. `deleteusercount` is kind 4, so it covers just the retired accounts
    // that logged in today.
    return Value::of({{"usercount", count_of(db, "SELECT COUNT(*) AS n FROM userreg")},
                      {"msgcount", count_of(db, "SELECT COUNT(*) AS n FROM message")},
                      {"roommsgcount", count_of(db, "SELECT COUNT(*) AS n FROM roommessage")},
                      {"intcount", column_sum(db, "integralaccount", "debits")},
                      {"intsubcount", column_sum(db, "integralsub", "debits")},
                      {"newusercount", kind_count(db, list_kind(2))},
                      {"activeusercount", kind_count(db, list_kind(3))},
                      {"deleteusercount", kind_count(db, list_kind(4))}});
}

Value sys_user_setsub(Call& call) {
    if (profile_too_long(call)) return text_too_long();
    Database& db = call.node.db;
    const Value& d = call.data;
    int64_t vyid = account_acted_on(call);
    if (vyid == 0) return setsub_failure(-1);
    int64_t type = numint(d["type"]);
    // The updates run in the order account row, main fields, area fields, and the first failure
    // ends the call without undoing what was written before. With type 0, a status of -3 means
    // that the account row was updated and the area fields were not tried.
    if ((type == 0 || type == 1 || type == 4) && !update_account_row(db, d, vyid).ok) return setsub_failure(-2);
    if ((type == 0 || type == 2 || type == 4) && !update_main_extension(db, d, vyid, {"age", true}).ok)
        return setsub_failure(-3);
    if ((type == 0 || type == 3) && !update_area_extension(db, d, vyid).ok) return setsub_failure(-4);
    return Value::of({{"result", 1}, {"status", true}, {"vyid", vyid}});
}

Value sys_user_getuserinfo(Call& call) { return user_record(call, RecordDetail::Enriched); }

// Reads the account row, then its extension, and builds the reply from both. The detail level
// decides three things: the fallback avatar, the decoding of the JSON columns and the added
// `orguser` entry.
Value user_record(Call& call, RecordDetail detail) {
    Database& db = call.node.db;
    int64_t vyid = numint(call.data["vyid"]);
    if (vyid == 0) return Value::of({{"result", false}, {"status", -1}});
    Value account = db.first("SELECT * FROM userreg WHERE vyid = ?", {vyid}).row;
    if (account.is_absent()) return Value::of({{"result", false}, {"status", -1}, {"vyid", vyid}});
    // SELECT * brings the password along, so it has to be removed before the row goes into a
    // reply.
    account.remove("svypassword");
    const bool enriched = detail == RecordDetail::Enriched;
    // The fallback image is set in the reply only; the stored avatar stays empty.
    if (enriched && account["avatar"].as_text().empty()) account.set("avatar", wechat_head_image(db, vyid));
    Value sub = db.first("SELECT * FROM userregsub WHERE vyid = ?", {vyid}).row;
    // An account without its extension row counts as broken data and throws, unlike an unknown
    // `vyid`, which gets an ordinary failure reply.
    if (sub.is_absent()) throw std::runtime_error("the account has no profile extension");
    Value reply = Value::of({{"result", true},
                             {"status", 0},
                             {"vyid", vyid},
                             {"userinfo", with_numbers(account, {"id", "vyid", "istatus", "firstlogin"})},
                             {"usersub", enriched ? decoded_profile(sub) : with_numbers(sub, kProfileNumbers)}});
    if (enriched) reply.set("orguser", org_membership(db, vyid, numint(call.data["orgid"])));
    return reply;
}

Value updateusername(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"vyname"})) return text_too_long();
    int64_t vyid = account_acted_on(call);
    const std::string name = request_text(call.data["vyname"]);
    DbResult updated =
        call.node.db.exec("UPDATE userreg SET svyname = ?, istatus = ? WHERE vyid = ?", {name, kEdited, vyid});
    // `result` is the number of rows the statement reports on success and -1 on failure; the
    // account number and the requested name are added in both cases.
    Value reply = updated.ok ? Value::of({{"result", updated.count}, {"status", true}})
                             : Value::of({{"result", -1}, {"status", false}});
    reply.set("vyid", vyid);
    reply.set("vyname", name);
    return reply;
}

Value sys_user_editava(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"avatar"})) return text_too_long();
    DbResult updated = call.node.db.exec("UPDATE userreg SET avatar = ? WHERE vyid = ?",
                                         {request_text(call.data["avatar"]), account_acted_on(call)});
    if (!updated.ok) return write_failure();
    return Value::of({{"result", 0}, {"status", true}});
}

Value sys_user_setpassword(Call& call) {
    Database& db = call.node.db;
    // The account is found by phone number, because the operation runs before login and the
    // verification code takes the place of a session.
    const std::string phone = request_text(call.data["sphone"]);
    const std::string password = request_text(call.data["password"]);
    if (password.empty())
        return Value::of({{"result", -1}, {"status", false}, {"sphone", phone}, {"msg", "password is empty"}});
    // The code is checked after the empty password has been refused and before anything is
    // written; the configured limit of wrong codes goes along with it.
    CodeCheck check = check_sms_code(db, phone, request_text(call.data["scode"]), std::time(nullptr), true,
                                     account_limits(call.node.settings).wrong_codes);
    if (!check.ok()) return Value::of({{"result", -1}, {"status", false}, {"sphone", phone}, {"msg", check.message()}});
    Value reply =
        statement_outcome(db.exec("UPDATE userreg SET svypassword = ? WHERE sphone = ?", {password_hash(password), phone}));
    reply.set("sphone", phone);
    return reply;
}

Value sys_user_updatepassword(Call& call) {
    Database& db = call.node.db;
    const std::string password = request_text(call.data["newpass"]);
    if (password.empty()) return write_failure();
    int64_t vyid = account_acted_on(call);
    Value account = db.first("SELECT vyid, svypassword FROM userreg WHERE vyid = ?", {vyid}).row;
    // The absent row is tested first, so password_holds gets a real row. An unknown account and a
    // wrong old password give the same reply, which does not tell the caller which it was.
    if (account.is_absent() || !password_holds(call.node, account, call.data["oldpass"], client_address(call)))
        return write_failure();
    if (!db.exec("UPDATE userreg SET svypassword = ? WHERE vyid = ?", {password_hash(password), vyid}).ok)
        return write_failure();
    return Value::of({{"result", 0}, {"status", true}});
}

// list_accounts and user_record are left out: they need a form or detail level that code chooses,
// and clients reach them through the handlers that fill it in.
FunctionTable user_record_functions() {
    return {{"sys_user_getlist", sys_user_getlist},
            {"sys_user_getlist_forback", sys_user_getlist_forback},
            {"sys_user_getinfo", sys_user_getinfo},
            {"sys_user_setsub", sys_user_setsub},
            {"sys_user_getuserinfo", sys_user_getuserinfo},
            {"updateusername", updateusername},
            {"sys_user_editava", sys_user_editava},
            {"sys_user_setpassword", sys_user_setpassword},
            {"sys_user_updatepassword", sys_user_updatepassword}};
}

}  // namespace vy
