/*
 * Creates, edits, hands over, deletes and reads the rows of orgreg, and checks the SMS codes that
 * guard the hand-over and the deletion. Each entry point turns request fields into numbers and
 * texts, refuses what fails its checks before changing the organisation, then runs one statement
 * or one transaction whose outcome becomes the reply. Creation draws its number before the insert
 * and outside its transaction. The two SMS-guarded paths spend codes differently: the hand-over
 * checks without using up and deletes both codes in its own transaction, while deletion uses the
 * code up in the check itself.
 */
#include "org/registry.h"

#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/codes.h"
#include "accounts/throttle.h"
#include "core/lib/counter.h"
#include "core/lib/helpers.h"
#include "core/lib/password.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "org/members.h"

namespace vy {

namespace {

// Values of the request's `itype`. An omitted field reads as 0 and so means full creation; a value
// outside these three is refused with result 0.
enum SetOrgType : int64_t { kFullCreate = 0, kEdit = 1, kQuickCreate = 5 };

// The only code type the organisations accept for their own checks.
constexpr int64_t kOrgCodeType = 1;
// The `certtype` under which userauth keeps a phone; the hand-over accepts a phone only from a row
// of this kind.
constexpr int64_t kPhoneCredential = 1;
// What a member's job time says when none is given.
constexpr const char* kNoJobTime = "0000-00-00 00:00:00";
// Sent with result -1 and, for the new creator's text below, -2. Each covers a phone that is not
// the user's as well as a code that fails, so the reply does not tell the two apart.
constexpr const char* kOldCodeWrong = "原验证码错误！";
constexpr const char* kNewCodeWrong = "新验证码错误！";

// The profile an organisation's create and edit write, as the request gives it: an omitted
// text is empty, an omitted number 0.
constexpr const char* kProfileTexts[] = {
    "orgname",           "orgshortname", "orgtitle",       "homepage",     "companylogo",
    "companybackground", "companydesc",  "companyaddress", "companyemail", "postalcode",
    "telphone",          "province",     "city",           "area",         "street"};
constexpr const char* kProfileNumbers[] = {"orgtype", "orderid",       "firstlogin", "firsteditpass",
                                           "ispower", "iscolumnpower", "orggroup"};
// Kept out of kProfileTexts because they are hashed before storing and, in an edit, written only
// when given.
constexpr const char* kPasswords[] = {"managepass", "userpass"};
// Texts of the creator's membership.
constexpr const char* kMemberTexts[] = {"userid", "manager"};

using Columns = std::vector<std::pair<std::string, Value>>;

// Each name is both the request field and the orgreg column, so a name added to a list is read and
// written at once. Edits use the same lists: an edit that omits `homepage` stores an empty
// homepage, so the caller has to send the whole profile.
Columns profile_columns(const Value& data) {
    Columns columns;
    for (const char* name : kProfileTexts) columns.emplace_back(name, request_text(data[name]));
    for (const char* name : kProfileNumbers) columns.emplace_back(name, numint(data[name]));
    return columns;
}

// N is deduced from the array, which lets lists of 15 and of 2 names share one loop.
template <size_t N>
bool any_exceeds(const Value& data, const char* const (&fields)[N], int64_t limit) {
    for (const char* field : fields)
        if (exceeds(data[field], limit)) return true;
    return false;
}

// Measures the request's own texts, so a password is judged by its length as typed, not by the
// length of its hash.
bool texts_too_long(const Call& call) {
    int64_t limit = client_text_limit(call.node.settings);
    return any_exceeds(call.data, kProfileTexts, limit) || any_exceeds(call.data, kPasswords, limit) ||
           any_exceeds(call.data, kMemberTexts, limit);
}

// The password the request gives; absent or empty is none.
std::optional<std::string> given_password(const Value& data, const char* field) {
    // Treating an empty text as none is what lets an edit with a blank password field keep the
    // stored hash.
    std::string password = request_text(data[field]);
    if (password.empty()) return std::nullopt;
    return password;
}

// The hash a new organisation stores: of the given password, else of `defaultpassword`, whose
// absence stores the empty text that no password matches.
std::string new_password_hash(const Call& call, const char* field) {
    // Only creation falls back to the default password. An edit calls given_password itself, so
    // leaving the field out there changes nothing.
    std::optional<std::string> given = given_password(call.data, field);
    return stored_password_hash(given ? *given : default_member_password(call.node.settings));
}

// Builds names, marks and parameters in one pass so that they stay aligned: orgid and orgname give
// "(orgid, orgname) VALUES (?, ?)" with two parameters. Values are bound, but table and column
// names are pasted into the SQL and must therefore come from constants, not from the request.
Statement insert_row(const std::string& table, const Columns& columns) {
    std::string names, marks;
    std::vector<Value> params;
    for (const auto& [name, value] : columns) {
        names += (names.empty() ? "" : ", ") + name;
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(value);
    }
    return {"INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")", params};
}

Value setorg_reply(const Value& result, bool status, int64_t orgid) {
    return Value::of({{"result", result}, {"status", status}, {"orgid", orgid}});
}

// On success `result` is the row count, so a statement that ran without matching a row answers 0
// with status true; on failure it is the database's error.
Value statement_reply(const DbResult& done, int64_t orgid) {
    return setorg_reply(done.ok ? Value(done.count) : Value(done.error), done.ok, orgid);
}

int64_t acting_vyid(const Call& call) { return numint(acting_user(call, "vyid")); }
// Reads the token alone and gives 0 without one, so the hand-over compares the creator with the
// token's user and not with a `vyid` field of the request.
int64_t token_vyid(const Call& call) { return call.tokenuser ? numint((*call.tokenuser)["vyid"]) : 0; }

// The organisation row and, for a creator named, the creator's membership in the organisation
// itself, all or nothing.
Value create_in_full(Call& call, int64_t orgid) {
    Database& db = call.node.db;
    int64_t creator = acting_vyid(call);
    // Hashed once because the organisation row and the creator's membership both store it; a
    // second hashing would use another salt and give the two rows different texts.
    std::string managepass = new_password_hash(call, "managepass");
    Columns columns = profile_columns(call.data);
    // `examinestatus` is not among the columns, so the row takes the table's default of 1.
    columns.insert(columns.end(), {{"orgid", orgid},
                                   {"createvyid", creator},
                                   {"createdate", now_text()},
                                   {"managepass", managepass},
                                   {"userpass", new_password_hash(call, "userpass")}});
    std::vector<Statement> rows{insert_row("orgreg", columns)};
    // Without a creator the organisation row is written alone, with `createvyid` 0.
    if (creator != 0) {
        OrgMember member{orgid,
                         creator,
                         request_text(call.data["userid"]),
                         request_text(call.data["manager"]),
                         managepass,
                         org_role::kCreator,
                         0,
                         "",
                         kNoJobTime};
        rows.push_back(org_member_once_row(db.dialect(), member));
        // The empty department number links the creator to the organisation itself rather than to
        // a department.
        rows.push_back(department_link_row(db.dialect(), orgid, creator, ""));
    }
    TransactionResult done = db.transaction(rows);
    if (!done.committed) return setorg_reply(done.error, false, orgid);
    // The first result belongs to the orgreg insert, so the count leaves out the membership and
    // link rows.
    return setorg_reply(done.results.front().count, true, orgid);
}

// Writes six columns and leaves the others to their table defaults; no password is hashed and the
// creator gets no membership row.
Value create_quickly(Call& call, int64_t orgid) {
    const Value& data = call.data;
    Statement row = insert_row("orgreg", {{"orgid", orgid},
                                          {"orgname", request_text(data["orgname"])},
                                          {"orgtype", numint(data["orgtype"])},
                                          {"createvyid", acting_vyid(call)},
                                          {"createdate", now_text()},
                                          {"orgshortname", request_text(data["orgshortname"])}});
    return statement_reply(call.node.db.exec(row.sql, row.params), orgid);
}

// Rewrites the profile; the creator stays, and a password left out keeps its hash.
Value edit(Call& call, int64_t orgid) {
    Database& db = call.node.db;
    if (!may_manage_org(call, db, orgid)) return permission_denied();
    Columns columns = profile_columns(call.data);
    // Sets the review state back to 1, so an approved organisation waits for review again after an
    // edit.
    columns.insert(columns.end(), {{"editdate", now_text()}, {"examinestatus", 1}});
    for (const char* field : kPasswords)
        if (std::optional<std::string> given = given_password(call.data, field))
            columns.emplace_back(field, password_hash(*given));
    std::string sets;
    std::vector<Value> params;
    for (const auto& [name, value] : columns) {
        sets += (sets.empty() ? "" : ", ") + name + " = ?";
        params.push_back(value);
    }
    // Goes in last because the mark in the WHERE clause follows those of the SET list.
    params.push_back(orgid);
    return statement_reply(db.exec("UPDATE orgreg SET " + sets + " WHERE orgid = ?", params), orgid);
}

// The shared check's verdict in the organisations' numbers: 0 valid, -1 none, -2 aged.
int64_t code_status(Node& node, std::string_view phone, const std::string& code, std::optional<int64_t> codetype,
                    bool use_up) {
    // With `use_up` false a valid code stays for a later step; an empty `codetype` accepts a code
    // of any type. The limit on wrong tries comes from the account settings.
    CodeCheck check = check_sms_code(node.db, phone, code, std::time(nullptr), use_up,
                                     account_limits(node.settings).wrong_codes, codetype);
    switch (check.verdict) {
        case CodeVerdict::Valid: return 0;
        case CodeVerdict::Expired: return -2;
        case CodeVerdict::NotFound: break;
    }
    return -1;
}

// Codes come as numbers; the stored code is their decimal text.
std::string code_text(const Value& field) { return std::to_string(numint(field)); }

bool is_phone_of(Database& db, int64_t vyid, const std::string& phone) {
    return db
        .first("SELECT vyid FROM userauth WHERE vyid = ? AND certtype = ? AND certitem = ? LIMIT 1",
               {vyid, kPhoneCredential, phone})
        .row.is_present();
}

// The phone is the user's phone credential and the code a live code of type 1 sent to it.
bool phone_and_code_pass(Node& node, int64_t vyid, const std::string& phone, const std::string& code) {
    // The order matters: the shared check counts wrong tries per phone, so it runs only once the
    // phone is known to belong to the user. User 0 or an empty phone fails without a query.
    return vyid != 0 && !phone.empty() && is_phone_of(node.db, vyid, phone) &&
           code_status(node, phone, code, kOrgCodeType, false) == 0;
}

Value transfer_refused(int64_t result, const char* err) { return Value::of({{"result", result}, {"err", err}}); }

// The hand-over, conditioned on the organisation row it changes: of two hand-overs at the same
// moment only the one that moved the creator changes the roles.
std::vector<Statement> transfer_rows(int64_t orgid, int64_t from, int64_t to,
                                     const std::vector<std::pair<std::string, std::string>>& codes) {
    // Looks for the new creator in the organisation row, so it holds only after the first
    // statement has moved it. Moving organisation 7 from 10 to 20 sets `createvyid` to 20, and
    // both role updates then apply. A rival move from 10 to 30 that comes later matches no
    // organisation row, finds 20 instead of 30, and leaves the roles alone.
    const std::string moved = " AND EXISTS (SELECT 1 FROM orgreg WHERE orgid = ? AND createvyid = ?)";
    std::vector<Statement> rows{
        {"UPDATE orgreg SET createvyid = ? WHERE orgid = ? AND createvyid = ?", {to, orgid, from}},
        {"UPDATE orguser SET usertype = ? WHERE orgid = ? AND vyid = ?" + moved,
         {org_role::kMember, orgid, from, orgid, to}},
        {"UPDATE orguser SET usertype = ? WHERE orgid = ? AND vyid = ?" + moved,
         {org_role::kCreator, orgid, to, orgid, to}}};
    // Deleting the codes inside the transaction means a rollback leaves them usable for another
    // try.
    for (const auto& [phone, code] : codes)
        rows.push_back({"DELETE FROM smscode WHERE sphone = ? AND scode = ?", {phone, code}});
    return rows;
}

}  // namespace

int64_t allocate_orgid(Database& db) { return raise_counter(db, "maxorgid"); }

// Gives out a number without writing an organisation row. Creation through sys_org_setorg draws
// its own number and ignores an `orgid` in the request.
Value sys_org_getorgid(Call& call) { return allocate_orgid(call.node.db); }

Value sys_org_setorg(Call& call) {
    const Value& data = call.data;
    int64_t itype = numint(data["itype"]);
    int64_t orgid = itype == kEdit ? numint(data["orgid"]) : 0;
    // Tested before `itype`, so a request with no type answers -3 even when its `itype` is
    // unknown.
    if (numint(data["orgtype"]) == 0) return setorg_reply(-3, false, orgid);
    if (itype != kFullCreate && itype != kEdit && itype != kQuickCreate) return setorg_reply(0, false, orgid);
    // Comes before the counter is raised, so an over-long request spends no organisation number.
    if (texts_too_long(call)) return text_too_long();
    if (itype == kEdit) return edit(call, orgid);
    orgid = allocate_orgid(call.node.db);
    if (orgid == 0) return setorg_reply(-1, false, 0);
    return itype == kFullCreate ? create_in_full(call, orgid) : create_quickly(call, orgid);
}

// Changes the logo alone and, unlike a full edit, leaves `editdate` and the review state as they
// were. Success answers 0, not the row count.
Value sys_org_editava(Call& call) {
    int64_t orgid = numint(call.data["orgid"]);
    const Value& logo = call.data["companylogo"];
    if (exceeds(logo, client_text_limit(call.node.settings))) return text_too_long();
    if (!may_manage_org(call, call.node.db, orgid)) return permission_denied();
    DbResult done = call.node.db.exec("UPDATE orgreg SET companylogo = ? WHERE orgid = ?", {request_text(logo), orgid});
    if (!done.ok) return Value::of({{"result", done.error}, {"status", false}});
    return Value::of({{"result", 0}, {"status", true}});
}

Value sys_org_editcreatevyid(Call& call) {
    const Value& data = call.data;
    Node& node = call.node;
    int64_t orgid = numint(data["orgid"]);
    int64_t from = numint(data["fromvyid"]);
    int64_t to = numint(data["tovyid"]);
    // Three conditions must hold: the caller may own the organisation, `fromvyid` is its current
    // creator, and the token user is that creator. Only an administrator is excused from the last,
    // and still needs both phones and codes.
    if (!may_own_org(call, node.db, orgid) || !is_org_creator(node.db, orgid, from) ||
        (!caller_is_admin(call) && token_vyid(call) != from))
        return permission_denied();
    std::string fromphone = request_text(data["fromphone"]), tophone = request_text(data["tophone"]);
    std::string fromcode = code_text(data["fromcode"]), tocode = code_text(data["tocode"]);
    // The old creator's side is checked first, so when both sides fail the answer is -1 and the
    // new creator's code is not tried.
    if (!phone_and_code_pass(node, from, fromphone, fromcode)) return transfer_refused(-1, kOldCodeWrong);
    if (!phone_and_code_pass(node, to, tophone, tocode)) return transfer_refused(-2, kNewCodeWrong);
    TransactionResult done =
        node.db.transaction(transfer_rows(orgid, from, to, {{fromphone, fromcode}, {tophone, tocode}}));
    if (!done.committed) return Value::of({{"result", done.error}, {"status", false}});
    return Value::of({{"result", 0}});
}

int64_t sys_get_smscodestatussub(Node& node, int64_t code, std::string_view phone) {
    return code_status(node, phone, std::to_string(code), kOrgCodeType, false);
}

// Echoes `phone` and `code` as they were parsed, so a code field that is no plain number comes
// back as the number it was read as.
Value sys_get_smscodestatus(Call& call) {
    int64_t code = numint(call.data["code"]);
    std::string phone = request_text(call.data["phone"]);
    return Value::of({{"result", sys_get_smscodestatussub(call.node, code, phone)}, {"phone", phone}, {"code", code}});
}

Value sys_org_getorg(Call& call) {
    return Value::of(
        {{"result", 0}, {"status", true}, {"orginfo", getorginfo(call.node.db, numint(call.data["orgid"]))}});
}

Value sys_org_deleteorg(Call& call) {
    Database& db = call.node.db;
    int64_t creator = acting_vyid(call);
    int64_t orgid = numint(call.data["orgid"]);
    auto refused = [](int64_t result) { return Value::of({{"result", result}, {"status", false}}); };
    // Runs before the code check, so a caller who is not the creator cannot use up the creator's
    // code.
    if (!is_org_creator(db, orgid, creator)) return refused(-1);
    // The phone comes from the creator's membership row and not from the request; when it is
    // empty, no code can match and the answer is -2.
    std::string phone = request_text(
        db.first("SELECT userid FROM orguser WHERE orgid = ? AND vyid = ?", {orgid, creator}).row["userid"]);
    // The creator's only code goes with the check, so one code deletes once.
    int64_t status =
        phone.empty() ? -1 : code_status(call.node, phone, request_text(call.data["scode"]), std::nullopt, true);
    // Shifts the check's numbers down by one, since -1 already means not the creator: no code, -1,
    // becomes -2, and an aged code, -2, becomes -3.
    if (status != 0) return refused(status - 1);
    // Repeats the creator condition so that a hand-over landing after the check above makes this
    // match nothing and answer 0.
    DbResult done = db.exec("DELETE FROM orgreg WHERE orgid = ? AND createvyid = ?", {orgid, creator});
    return Value::of({{"result", done.ok ? Value(done.count) : Value(done.error)}, {"status", done.ok}});
}

// Maps request names to handlers. allocate_orgid and sys_get_smscodestatussub are absent because
// they do not take a Call; other code calls them directly.
FunctionTable org_registry_functions() {
    return {{"sys_org_getorgid", sys_org_getorgid},
            {"sys_org_setorg", sys_org_setorg},
            {"sys_org_editava", sys_org_editava},
            {"sys_org_editcreatevyid", sys_org_editcreatevyid},
            {"sys_get_smscodestatus", sys_get_smscodestatus},
            {"sys_org_getorg", sys_org_getorg},
            {"sys_org_deleteorg", sys_org_deleteorg}};
}

}  // namespace vy
