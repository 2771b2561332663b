/*
 * Keeps the dapp registry tables through one handler per request function, all reached through the
 * table that dapp_maintenance_functions returns. A write handler checks text lengths where it
 * stores texts, then ownership or number clashes where they apply, runs its statement and lets
 * `written` turn the result into the reply. Handlers for an app's own rows call keeps_app or
 * keeps_row themselves, while the purely administrative ones rely on the admins_only wrapper in
 * the table. Reads go through read_one and read_list, which share the reply shape and turn the
 * listed columns into numbers.
 */
#include "dapp/maintenance.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "dapp/archiver.h"
#include "messaging/listing.h"

namespace vy {

namespace {

constexpr int64_t kTaken = -1;  // a default category number or base operation code in use
// Answered by adddappappgtypelist when the request leaves the app id or the module empty.
constexpr int64_t kNoAppOrModule = -2;
constexpr int64_t kAddRow = 0;  // `itype` of setdappoperation: anything else edits

// The parentheses matter because this is spliced between AND conditions. AND binds tighter than
// OR, so without them rows of other modules would match as well.
constexpr const char* kDefaultCategory = "(appid IS NULL OR appid = '')";

Value done() { return Value::of({{"result", 1}, {"status", true}}); }
Value refused(int64_t code) { return Value::of({{"result", code}, {"status", false}}); }

// The reply of a write: success, or the statement's own error.
Value written(const DbResult& result) {
    // Only the success of the statement counts, not the number of rows it touched: an update or
    // delete whose key matches no row is also answered as done.
    if (result.ok) return done();
    return Value::of({{"result", 0}, {"status", false}, {"msg", result.error}});
}

std::string text_of(const Call& call, const char* field) { return request_text(call.data[field]); }

// The caller keeps the app: an administrator, or the owner of the dapp with that app id.
bool keeps_app(Call& call, const std::string& appid) {
    if (caller_is_admin(call)) return true;
    int64_t vyid = numint(acting_user(call, "vyid"));
    // Without an app id or a user there is nothing to own, so the query is skipped. Administrators
    // have already passed, even with an empty app id.
    if (appid.empty() || vyid == 0) return false;
    Value owned = first_row_or_throw(call.node.db, "SELECT vyid FROM dapp WHERE appid = ? AND vyid = ? LIMIT 1", {appid, vyid});
    return owned.is_present();
}

// The caller keeps the row `sid` of `table` (a category or map row): it keeps the row's own
// app. A row without an app (a default category) or with no such row is for administrators.
bool keeps_row(Call& call, const std::string& table, const std::string& sid) {
    if (caller_is_admin(call)) return true;
    // The app id comes from the stored row and not from the request, so naming one's own app gives
    // no access to another app's row. The table name is joined into the SQL because a name cannot
    // be bound as a parameter; callers must pass a literal, as all of them here do.
    Value row = first_row_or_throw(call.node.db, "SELECT appid FROM " + table + " WHERE sid = ? LIMIT 1", {sid});
    return keeps_app(call, request_text(row["appid"]));
}

bool row_exists(Database& db, const std::string& sql, const std::vector<Value>& params) {
    Value found = first_row_or_throw(db, sql, params);
    return found.is_present();
}

// One row by its key, its numbers as numbers, under `member` of the reply; absent when none.
Value read_one(Call& call, const std::string& sql, const Value& key, const char* member,
               std::initializer_list<const char*> numbers) {
    // A missing row is not an error: the reply still has result 1 and status true, and the client
    // recognises it by the absent member.
    Value found = first_row_or_throw(call.node.db, sql, {key});
    Value reply = done();
    if (found.is_present()) reply.set(member, with_numbers(found, numbers));
    return reply;
}

// Runs the query and puts all its rows under `member`, each with the columns in `numbers`
// converted. No match gives a successful reply with no rows in it.
Value read_list(Call& call, const std::string& sql, const std::vector<Value>& params, const char* member,
                std::initializer_list<const char*> numbers) {
    std::vector<Value> rows = call.node.db.rowsa(sql, params);
    for (Value& row : rows) row = with_numbers(row, numbers);
    return done().set(member, row_list(rows));
}

// Modules

Value setdappmodule(Call& call) {
    // The client chooses the module's key: `modid` is stored as sid, so its length is checked
    // here, while updatedappmodule only searches by it.
    if (fields_exceed(call.node.settings, call.data, {"modid", "modname", "typename", "appname", "mobileappname"}))
        return text_too_long();
    return written(call.node.db.exec(
        "INSERT INTO dapp_module (sid, sname, stype, appname, mobileappname, orderid) VALUES (?, ?, ?, ?, ?, ?)",
        {text_of(call, "modid"), text_of(call, "modname"), text_of(call, "typename"), text_of(call, "appname"),
         text_of(call, "mobileappname"), numint(call.data["orderid"])}));
}

Value updatedappmodule(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"modname", "typename", "appname", "mobileappname"}))
        return text_too_long();
    // All five columns are written on every call, not just those the request carries, so a client
    // has to send the whole module. The key `modid` is bound last, for the WHERE clause.
    return written(call.node.db.exec(
        "UPDATE dapp_module SET sname = ?, stype = ?, appname = ?, mobileappname = ?, orderid = ? WHERE sid = ?",
        {text_of(call, "modname"), text_of(call, "typename"), text_of(call, "appname"), text_of(call, "mobileappname"),
         numint(call.data["orderid"]), text_of(call, "modid")}));
}

// The module's dapps, map rows and categories are copies of their own, so they stay.
Value deldappmodule(Call& call) {
    return written(call.node.db.exec("DELETE FROM dapp_module WHERE sid = ?", {text_of(call, "sid")}));
}

Value getdappmodule(Call& call) {
    return read_one(call, "SELECT * FROM dapp_module WHERE sid = ? LIMIT 1", text_of(call, "sid"), "modinfo",
                    {"orderid"});
}

// Categories

constexpr std::initializer_list<const char*> kCategoryNumbers = {"itype", "orderid", "status"};

// Lists only the module's defaults; categories that apps added under the same module are left out
// by kDefaultCategory.
Value getdappmodulegtypelist(Call& call) {
    return read_list(
        call,
        std::string("SELECT * FROM dapp_glisttype WHERE moduleid = ? AND ") + kDefaultCategory + " ORDER BY orderid",
        {text_of(call, "modid")}, "dappgtypelist", kCategoryNumbers);
}

// An empty app id names no app (it would name the modules' defaults).
Value getdappappgtypelist(Call& call) {
    std::string appid = text_of(call, "appid");
    if (appid.empty()) return done().set("dappgtypelist", Value::record());
    return read_list(call, "SELECT * FROM dapp_glisttype WHERE appid = ? ORDER BY orderid", {appid}, "dappgtypelist",
                     kCategoryNumbers);
}

// Another default category of the module has the number (`sid` the one being edited, if any).
bool default_number_taken(Database& db, const std::string& module, int64_t itype, const std::string& sid) {
    // For an add, `sid` is empty and so excludes no stored key. For an edit it excludes the row
    // itself: saving category 3 again as number 3 is no clash, but moving it to a number that
    // another default of the module holds is.
    return row_exists(db,
                      std::string("SELECT sid FROM dapp_glisttype WHERE moduleid = ? AND ") + kDefaultCategory +
                          " AND itype = ? AND sid <> ? LIMIT 1",
                      {module, itype, sid});
}

Value adddappmodulegtypelist(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"sname", "modid"})) return text_too_long();
    std::string module = text_of(call, "modid");
    // A request without a number asks for 1, which is refused like any other number if the module
    // already has it.
    int64_t itype = numint(call.data["itype"], 1);
    if (default_number_taken(call.node.db, module, itype, "")) return refused(kTaken);
    // The number is the one checked above, and the key is generated here. The statement names no
    // appid column, unlike the insert for an app's own category.
    return written(
        call.node.db.exec("INSERT INTO dapp_glisttype (sid, sname, itype, moduleid, orderid) VALUES (?, ?, ?, ?, ?)",
                          {vycuuid(), text_of(call, "sname"), itype, module, numresult(call.data["orderid"])}));
}

// The app's categories are numbered one above its greatest, in the insert itself.
Value adddappappgtypelist(Call& call) {
    std::string appid = text_of(call, "appid"), module = text_of(call, "modid");
    // An empty app id is refused before keeps_app, which would let an administrator through with
    // it.
    if (appid.empty() || module.empty()) return refused(kNoAppOrModule);
    if (fields_exceed(call.node.settings, call.data, {"sname", "modid", "appid"})) return text_too_long();
    if (!keeps_app(call, appid)) return permission_denied();
    // MAX without GROUP BY gives exactly one row even when the app has no category, so the first
    // gets 0 + 1 = 1, and an app whose greatest is 4 gets 5. The numbering runs over all modules
    // of the app, and a greatest number that was deleted is given out again. The app id is bound
    // twice: as the new row's value and for the WHERE clause.
    return written(
        call.node.db.exec("INSERT INTO dapp_glisttype (sid, sname, itype, moduleid, orderid, appid, status) "
                          "SELECT ?, ?, COALESCE(MAX(itype), 0) + 1, ?, ?, ?, ? FROM dapp_glisttype WHERE appid = ?",
                          {vycuuid(), text_of(call, "sname"), module, numresult(call.data["orderid"]), appid,
                           numint(call.data["status"]), appid}));
}

Value editdappmodulegtypelist(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"sname"})) return text_too_long();
    std::string sid = text_of(call, "sid");
    int64_t itype = numint(call.data["itype"], 1);
    // Passing the row's own `sid` lets a category keep its number while its name or order changes.
    if (default_number_taken(call.node.db, text_of(call, "modid"), itype, sid)) return refused(kTaken);
    return written(call.node.db.exec("UPDATE dapp_glisttype SET sname = ?, itype = ?, orderid = ? WHERE sid = ?",
                                     {text_of(call, "sname"), itype, numresult(call.data["orderid"]), sid}));
}

// An app's category keeps its number.
Value editdappappgtypelist(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"sname"})) return text_too_long();
    std::string sid = text_of(call, "sid");
    // This handler is not wrapped in admins_only, so the check must come before the update.
    if (!keeps_row(call, "dapp_glisttype", sid)) return permission_denied();
    return written(
        call.node.db.exec("UPDATE dapp_glisttype SET sname = ?, orderid = ?, status = ? WHERE sid = ?",
                          {text_of(call, "sname"), numresult(call.data["orderid"]), numint(call.data["status"]), sid}));
}

// A default category or an app's own.
Value delappmodulegtypelist(Call& call) {
    std::string sid = text_of(call, "sid");
    // One handler serves both kinds of category. A default has no app id, so keeps_row lets only
    // administrators delete it; an app's own category can also be deleted by the owner of that
    // app.
    if (!keeps_row(call, "dapp_glisttype", sid)) return permission_denied();
    return written(call.node.db.exec("DELETE FROM dapp_glisttype WHERE sid = ?", {sid}));
}

// Styles

bool style_too_long(const Call& call) {
    // Shared by add and edit so that both apply the same limits. `sid` is included because
    // setdappstyle stores it as the key of the new row.
    return fields_exceed(call.node.settings, call.data, {"sid", "sname", "sinfo", "spic", "folder"});
}

Value setdappstyle(Call& call) {
    if (style_too_long(call)) return text_too_long();
    return written(call.node.db.exec(
        "INSERT INTO dapp_style (sid, sname, itype, sinfo, spic, folder, orderid) VALUES (?, ?, ?, ?, ?, ?, ?)",
        {text_of(call, "sid"), text_of(call, "sname"), numint(call.data["itype"]), text_of(call, "sinfo"),
         text_of(call, "spic"), text_of(call, "folder"), numint(call.data["orderid"])}));
}

Value updatedappstyle(Call& call) {
    if (style_too_long(call)) return text_too_long();
    // The values are bound by position, and itype comes after orderid here, whereas the insert has
    // it third. A change to the column list has to be made in the values too.
    return written(call.node.db.exec(
        "UPDATE dapp_style SET sname = ?, sinfo = ?, spic = ?, folder = ?, orderid = ?, itype = ? WHERE sid = ?",
        {text_of(call, "sname"), text_of(call, "sinfo"), text_of(call, "spic"), text_of(call, "folder"),
         numint(call.data["orderid"]), numint(call.data["itype"]), text_of(call, "sid")}));
}

// Dapps made with the style keep their copy of its folder.
Value deldappstyle(Call& call) {
    return written(call.node.db.exec("DELETE FROM dapp_style WHERE sid = ?", {text_of(call, "sid")}));
}

Value getdappstyle(Call& call) {
    return read_one(call, "SELECT * FROM dapp_style WHERE sid = ? LIMIT 1", text_of(call, "sid"), "styinfo",
                    {"itype", "orderid"});
}

// Base operations

Value setoperation(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"opername", "operalias"})) return text_too_long();
    int64_t opercode = numint(call.data["opercode"]);
    // Operation codes are chosen by the caller and have to be unique, so a code already in the
    // table is refused with kTaken and its row stays as it was.
    if (row_exists(call.node.db, "SELECT opercode FROM operations WHERE opercode = ? LIMIT 1", {opercode}))
        return refused(kTaken);
    // `isshow` is 1 when the request does not give it, so a new operation is marked as shown by
    // default.
    return written(call.node.db.exec(
        "INSERT INTO operations (opercode, opername, operalias, orderid, isshow) VALUES (?, ?, ?, ?, ?)",
        {opercode, text_of(call, "opername"), text_of(call, "operalias"), numresult(call.data["orderid"]),
         numint(call.data["isshow"], 1)}));
}

Value deloperation(Call& call) {
    // Only the row in `operations` goes. Rows of dapp_operation that carry the same opercode are
    // not touched by this statement.
    return written(call.node.db.exec("DELETE FROM operations WHERE opercode = ?", {numint(call.data["opercode"])}));
}

// Operation maps

Value getdappoperation(Call& call) {
    // The query sets no order, so clients should not rely on the sequence of the rows.
    return read_list(call, "SELECT * FROM dapp_operation WHERE appid = ?", {text_of(call, "appid")}, "dappoperation",
                     {"opercode"});
}

Value setdappoperation(Call& call) {
    if (fields_exceed(call.node.settings, call.data,
                      {"appid", "modname", "funname", "opername", "operinfo", "operdemo"}))
        return text_too_long();
    int64_t edittype = numint(call.data["itype"]);
    // These six values have the same order in both statements. The insert puts the new key and the
    // app id in front, which makes 8 values for 8 placeholders; the update appends the key, which
    // makes 7. A new column must be added here and in both SQL texts at the same position.
    std::vector<Value> fields{numint(call.data["opercode"]), text_of(call, "modname"),  text_of(call, "funname"),
                              text_of(call, "opername"),     text_of(call, "operinfo"), text_of(call, "operdemo")};
    DbResult result;
    if (edittype == kAddRow) {
        std::string appid = text_of(call, "appid");
        // For an add there is no row yet, so the app named by the request is the one that must
        // belong to the caller.
        if (!keeps_app(call, appid)) return permission_denied();
        fields.insert(fields.begin(), {vycuuid(), appid});
        result = call.node.db.exec(
            "INSERT INTO dapp_operation (sid, appid, opercode, modulename, functionname, opername, operinfo, operdemo) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            fields);
    } else {
        std::string sid = text_of(call, "sid");
        // For an edit the app is taken from the stored row. An `appid` in the request is ignored,
        // so an edit cannot move a row to another app.
        if (!keeps_row(call, "dapp_operation", sid)) return permission_denied();
        fields.push_back(sid);
        result = call.node.db.exec(
            "UPDATE dapp_operation SET opercode = ?, modulename = ?, functionname = ?, opername = ?, operinfo = ?, "
            "operdemo = ? WHERE sid = ?",
            fields);
    }
    // The edit type is echoed even when the statement failed, so the client can tell which action
    // the reply belongs to. Length and permission refusals return earlier and do not carry it.
    return written(result).set("edittype", edittype);
}

Value deldappoperation(Call& call) {
    std::string sid = text_of(call, "sid");
    // The check reads the row that is about to be deleted, so it has to run first; afterwards
    // there would be no app id left to compare.
    if (!keeps_row(call, "dapp_operation", sid)) return permission_denied();
    return written(call.node.db.exec("DELETE FROM dapp_operation WHERE sid = ?", {sid}));
}

}  // namespace

// The handlers have internal linkage, so this table is their way out to the dispatcher. A new
// write entry needs either the admins_only wrapper or its own keeps_app or keeps_row call, since a
// bare entry gets no check from this table.
FunctionTable dapp_maintenance_functions() {
    return {// Templates and base operations: administrators
            {"setdappmodule", admins_only<setdappmodule>},
            {"updatedappmodule", admins_only<updatedappmodule>},
            {"deldappmodule", admins_only<deldappmodule>},
            {"adddappmodulegtypelist", admins_only<adddappmodulegtypelist>},
            {"editdappmodulegtypelist", admins_only<editdappmodulegtypelist>},
            {"setdappstyle", admins_only<setdappstyle>},
            {"updatedappstyle", admins_only<updatedappstyle>},
            {"deldappstyle", admins_only<deldappstyle>},
            {"setoperation", admins_only<setoperation>},
            {"deloperation", admins_only<deloperation>},
            {"dapp_7zip", admins_only<dapp_7zip>},
            // An app's own categories and map: its owner or administrators, checked per row
            {"adddappappgtypelist", adddappappgtypelist},
            {"editdappappgtypelist", editdappappgtypelist},
            {"delappmodulegtypelist", delappmodulegtypelist},
            {"setdappoperation", setdappoperation},
            {"deldappoperation", deldappoperation},
            // Reads: open
            {"getdappmodule", getdappmodule},
            {"getdappmodulegtypelist", getdappmodulegtypelist},
            {"getdappappgtypelist", getdappappgtypelist},
            {"getdappstyle", getdappstyle},
            {"getdappoperation", getdappoperation}};
}

}  // namespace vy
