/*
 * Turns requests about dapps into rows of `dapp` and its dependent tables, and answers with the
 * row as stored. dapp_new, dapp_copy and dapp_update run their checks first and return at the
 * first that fails, so a refused request has written nothing. They then write the dapp row, read
 * it back through written_dapp and save its scope in saved_reply, which needs the stored sid and
 * owner. A new or copied dapp gets its operation map and categories between the write and the
 * read. Map and categories hang on the appid, scope and plugin rows on the sid.
 */
#include "dapp/registry.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/random.h"
#include "core/lib/request_fields.h"
#include "core/lib/scope.h"
#include "core/lib/text_limits.h"
#include "dapp/item_query.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

// These continue the codes -2 to -6 of missing_field. The numbers do not give the order at the
// end: the item query (-10) is tested before anything is written, so -9 is the last failure a
// request can meet.
constexpr int kNoModule = -7;
constexpr int kNoStyle = -8;
constexpr int kNotWritten = -9;
constexpr int kNoItemQuery = -10;

// The fields of a dapp that `dapp_new` and `dapp_update` take from the request.
struct DappFields {
    // read_dapp_fields fills this struct by position, so a field moved or added here must move
    // there too, or texts land silently in the wrong column.
    std::string title, appinfo, appicon, istyle, dappmodule, cmd, dappsql, url;
    int64_t apptype = 0;
};

DappFields read_dapp_fields(const Value& data) {
    return {request_text(data["title"]),   request_text(data["appinfo"]),    request_text(data["appicon"]),
            request_text(data["istyle"]),  request_text(data["dappmodule"]), request_text(data["cmd"]),
            request_text(data["dappsql"]), request_text(data["url"]),        numint(data["apptype"])};
}

// The client texts a dapp write stores.
bool dapp_texts_exceed(const Call& call) {
    // Measures the raw request by field name, not the DappFields already read. A text field added
    // to DappFields must also be listed here, or it reaches the database unmeasured.
    return fields_exceed(call.node.settings, call.data,
                         {"title", "appinfo", "appicon", "istyle", "dappmodule", "cmd", "dappsql", "url"});
}

// -2 … -6 in the order of the checks, else 0.
int missing_field(const DappFields& fields) {
    // The first gap decides the code: a request with neither title nor icon gets -2, and -3 only
    // shows once the title is filled. No code is 0, so callers can test the result as a condition.
    if (fields.title.empty()) return -2;
    if (fields.appicon.empty()) return -3;
    if (fields.istyle.empty()) return -4;
    if (fields.dappmodule.empty()) return -5;
    if (fields.apptype == 0) return -6;
    return 0;
}

Value failure(int code) { return Value::of({{"result", code}, {"status", false}}); }

// What a dapp takes from its module and style: the client names and the style's folder.
struct Template {
    // When the code is not 0 the three names are empty, so callers must test it before they use
    // them.
    int code = 0;  // -7 no module, -8 no style
    std::string appname, mobileappname, folder;
};

Template read_template(Database& db, const DappFields& fields) {
    // The module is looked up before the style, so a request with both unknown gets -7 and the
    // style is never queried.
    Value module =
        first_row_or_throw(db, "SELECT appname, mobileappname FROM dapp_module WHERE sid = ? LIMIT 1", {fields.dappmodule});
    if (module.is_absent()) return {kNoModule, {}, {}, {}};
    Value style = first_row_or_throw(db, "SELECT folder FROM dapp_style WHERE sid = ? LIMIT 1", {fields.istyle});
    if (style.is_absent()) return {kNoStyle, {}, {}, {}};
    return {0, request_text(module["appname"]), request_text(module["mobileappname"]), request_text(style["folder"])};
}

// An empty item query stands for none; any other must be one the readers accept.
bool acceptable_item_query(const std::string& dappsql) { return dappsql.empty() || dapp_item_statement(dappsql); }

// The column holds a JSON record, not the bare address: the url "a" is stored as {"url":"a"}.
// dapp_get unwraps it again for its `url` field.
std::string dappsrc_text(const std::string& url) { return json_write(Value::of({{"url", url}})); }

// The dapp row as stored, numbers as numbers; absent when there is none.
Value stored_dapp(Database& db, const std::string& appid) {
    // Several callers rely on the absent result to tell an unknown app id from a failed read,
    // which throws.
    Value row = first_row_or_throw(db, "SELECT * FROM dapp WHERE appid = ? LIMIT 1", {appid});
    if (row.is_absent()) return row;
    return with_numbers(
        row, {"id", "vyid", "orgid", "apptype", "itype", "version", "status", "fromvyid", "dappgood", "dapphot"});
}

// The row with `dappsrc` decoded into its record; an empty or unreadable one stays as it is.
Value with_decoded_source(Value row) {
    // The row is taken by value, so the caller's own row keeps the stored text. Only a JSON record
    // replaces it; a source that parses to a list or a number stays text.
    const std::string source = request_text(row["dappsrc"]);
    if (source.empty()) return row;
    Parsed parsed = json_read(source);
    if (parsed.ok() && parsed.value.is_record()) row.set("dappsrc", parsed.value);
    return row;
}

// Map rows {opercode, modulename, functionname} under the new app id. A row not written
// leaves the dapp as it is.
void add_operation_rows(Database& db, const std::string& appid, const std::vector<Value>& rows) {
    // Each row gets its own new sid, while the operation code and the function it leads to are
    // carried over unchanged. The result of each insert is dropped, so one failed row does not
    // stop the rest.
    for (const Value& row : rows)
        db.exec("INSERT INTO dapp_operation (sid, appid, opercode, modulename, functionname) VALUES (?, ?, ?, ?, ?)",
                {vycuuid(), appid, numint(row["opercode"]), request_text(row["modulename"]),
                 request_text(row["functionname"])});
}

// The aliases rename the columns of dapp_function to those of dapp_operation, so
// add_operation_rows can take a module's defaults and another dapp's map alike.
std::vector<Value> module_operations(Database& db, const std::string& module) {
    return db.rowsa(
        "SELECT funcode AS opercode, modname AS modulename, funname AS functionname FROM dapp_function "
        "WHERE modcode = ?",
        {module});
}

// Both category queries select these columns because add_categories reads them by name. The
// closing space lets a WHERE be appended directly.
constexpr const char* kCategoryColumns = "SELECT itype, sname, orderid, moduleid, status FROM dapp_glisttype ";

// Copies made for a dapp keep their moduleid, so the module alone does not single out the
// templates. Without the test for a missing appid, a new dapp would also receive the categories of
// each earlier dapp of that module.
std::vector<Value> module_categories(Database& db, const std::string& module) {
    return db.rowsa(
        std::string(kCategoryColumns) + "WHERE moduleid = ? AND (appid IS NULL OR appid = '') ORDER BY orderid",
        {module});
}

std::vector<Value> app_categories(Database& db, const std::string& appid) {
    return db.rowsa(std::string(kCategoryColumns) + "WHERE appid = ? ORDER BY orderid", {appid});
}

// Only the sid and appid are new. The moduleid stays that of the template, which is why
// module_categories has to filter on the appid.
void add_categories(Database& db, const std::string& appid, const std::vector<Value>& rows) {
    for (const Value& row : rows)
        db.exec(
            "INSERT INTO dapp_glisttype (sid, itype, sname, orderid, moduleid, status, appid) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {vycuuid(), numint(row["itype"]), request_text(row["sname"]), numresult(row["orderid"], 0),
             request_text(row["moduleid"]), numint(row["status"]), appid});
}

// The dapp is itself an item: its scope, release and review under the request's app id.
Value save_scope(const Call& call, const Value& dapp) {
    // The user passed on is the stored owner, not the caller, so an administrator's edit still
    // saves the scope in the owner's name. The sid used here is the one dapp_get reads the scope
    // by.
    return setconstraintandmore(call.node.db, request_text(dapp["sid"]), numint(dapp["vyid"]), call.data["permissions"],
                                call.data["constraints"]);
}

// The reply of a dapp written and read back.
Value saved_reply(const Call& call, const Value& dapp) {
    // The dapp must already be stored, since its sid and owner come from the row read back.
    Value constraints = save_scope(call, dapp);
    return Value::of({{"result", 1},
                      {"status", true},
                      {"sid", dapp["sid"]},
                      {"appid", dapp["appid"]},
                      {"dappinfo", with_decoded_source(dapp)},
                      {"constraints", constraints}});
}

// Reads a dapp written just now; a row gone meanwhile is an error, not a success.
Value written_dapp(Database& db, const std::string& appid) {
    Value dapp = stored_dapp(db, appid);
    if (dapp.is_absent()) throw std::runtime_error("the dapp " + appid + " is gone");
    return dapp;
}

// Callers take 0 to mean that there is no acting user: dapp_new and dapp_delete refuse it, and
// may_edit never matches it to an owner.
int64_t acting_vyid(const Call& call) { return numint(acting_user(call, "vyid")); }

// The test for 0 matters: without it, a caller with no user would pass as the owner of a dapp
// whose vyid is 0.
bool may_edit(const Call& call, const Value& dapp) {
    if (caller_is_admin(call)) return true;
    int64_t user = acting_vyid(call);
    return user != 0 && numint(dapp["vyid"]) == user;
}

// A placeholder can bind a value but not a table name, so the table is joined into the statement.
// Pass only fixed names, as dapp_delete does.
bool names_appid(Database& db, const char* table, const std::string& appid) {
    return first_row_or_throw(db, std::string("SELECT appid FROM ") + table + " WHERE appid = ? LIMIT 1", {appid})
        .is_present();
}

// What a dapp is born with: its categories and its operation map.
void delete_born_rows(Database& db, const std::string& appid) {
    // The app id must not be empty. Module templates may carry an empty appid, and this statement
    // would then delete them for all modules; both callers refuse an empty id first.
    db.exec("DELETE FROM dapp_glisttype WHERE appid = ?", {appid});
    db.exec("DELETE FROM dapp_operation WHERE appid = ?", {appid});
}

std::string display_name(Database& db, const Value& vyid) {
    return request_text(
        first_row_or_throw(db, "SELECT svyname FROM userreg WHERE vyid = ? LIMIT 1", {numint(vyid)})["svyname"]);
}

}  // namespace

// At the time 1700000123 the reversed digits are 3210000071, of which 3210000 is kept. Reversing
// first puts the fast-changing digits in front, so the cut drops the three leading ones that
// hardly ever change.
std::string new_appid() {
    std::string time_digits = std::to_string(std::time(nullptr));
    std::reverse(time_digits.begin(), time_digits.end());
    return md5_hex(vycappid() + time_digits.substr(0, 7) + std::to_string(random_between(1000, 9999)));
}

Value dapp_new(Call& call) {
    Database& db = call.node.db;
    const int64_t owner = acting_vyid(call);
    const DappFields fields = read_dapp_fields(call.data);
    // The user is checked ahead of the fields, so a request without one gets -1 however incomplete
    // it is.
    if (owner == 0) return failure(-1);
    if (int code = missing_field(fields)) return failure(code);
    if (dapp_texts_exceed(call)) return text_too_long();
    const Template made_from = read_template(db, fields);
    if (made_from.code != 0) return failure(made_from.code);
    if (!acceptable_item_query(fields.dappsql)) return failure(kNoItemQuery);

    const std::string sid = vycuuid();
    const std::string appid = new_appid();
    // The literals give a new dapp itype 0, no download, version 1 and status 0. The folder and
    // both client names are copied from style and module, so later changes to those rows do not
    // reach this dapp until it is updated.
    DbResult inserted = db.exec(
        "INSERT INTO dapp (sid, vyid, apptype, appinfo, title, folder, itype, appname, mobileappname, appicon, "
        "appdownload, version, createdate, status, appid, istyle, dappmodule, dappsql, dappsrc, cmd) "
        "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?, '', 1, ?, 0, ?, ?, ?, ?, ?, ?)",
        {sid, owner, fields.apptype, fields.appinfo, fields.title, made_from.folder, made_from.appname,
         made_from.mobileappname, fields.appicon, now_text(), appid, fields.istyle, fields.dappmodule, fields.dappsql,
         dappsrc_text(fields.url), fields.cmd});
    if (!inserted.ok) return failure(kNotWritten);

    // Both copies wait for the insert to succeed, so a failed one leaves no map or categories
    // under an app id that no dapp has.
    add_operation_rows(db, appid, module_operations(db, fields.dappmodule));
    add_categories(db, appid, module_categories(db, fields.dappmodule));
    Value reply = saved_reply(call, written_dapp(db, appid));
    reply.set("edittype", 0);
    return reply;
}

Value dapp_copy(Call& call) {
    Database& db = call.node.db;
    const std::string source_appid = request_text(call.data["srcappid"]);
    const Value source = stored_dapp(db, source_appid);
    if (source.is_absent()) return failure(-1);
    // Only these three texts come from the request; the others are copied from the source row, so
    // they are not measured again.
    if (fields_exceed(call.node.settings, call.data, {"title", "appinfo", "appicon"})) return text_too_long();
    int64_t apptype = numint(call.data["apptype"]);
    if (apptype == 0) apptype = 1;

    const std::string sid = vycuuid();
    const std::string appid = new_appid();
    // Title, description, icon, type and owner are the request's, while module, style, names and
    // item query are the source's. `copyfrom` keeps the source's app id. Version and status start
    // over at 1 and 0, whatever the source had reached.
    DbResult inserted = db.exec(
        "INSERT INTO dapp (sid, cmd, vyid, apptype, appinfo, title, appicon, folder, itype, appname, mobileappname, "
        "appdownload, dappsrc, istyle, dappmodule, dappsql, version, createdate, status, fromvyid, copyfrom, appid) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 0, ?, ?, ?)",
        {sid,
         request_text(source["cmd"]),
         acting_vyid(call),
         apptype,
         request_text(call.data["appinfo"]),
         request_text(call.data["title"]),
         request_text(call.data["appicon"]),
         request_text(source["folder"]),
         numint(source["itype"]),
         request_text(source["appname"]),
         request_text(source["mobileappname"]),
         request_text(source["appdownload"]),
         request_text(source["dappsrc"]),
         request_text(source["istyle"]),
         request_text(source["dappmodule"]),
         request_text(source["dappsql"]),
         now_text(),
         numint(call.data["fromvyid"]),
         source_appid,
         appid});
    if (!inserted.ok) return failure(-2);

    // The map is taken from the source dapp and not from its module, so operations added to or
    // changed in the source carry over to the copy.
    add_operation_rows(
        db, appid,
        db.rowsa("SELECT opercode, modulename, functionname FROM dapp_operation WHERE appid = ?", {source_appid}));
    std::vector<Value> categories = app_categories(db, source_appid);
    // A source without categories of its own falls back on its module's templates. If it has even
    // one, only its own are copied and the templates are left out.
    if (categories.empty()) categories = module_categories(db, request_text(source["dappmodule"]));
    add_categories(db, appid, categories);
    Value reply = saved_reply(call, written_dapp(db, appid));
    // Replaces the 1 set by saved_reply with the row count the insert reported.
    reply.set("result", inserted.count);
    return reply;
}

Value dapp_update(Call& call) {
    Database& db = call.node.db;
    const std::string appid = request_text(call.data["appid"]);
    const DappFields fields = read_dapp_fields(call.data);
    if (appid.empty()) return failure(-1);
    if (int code = missing_field(fields)) return failure(code);
    if (dapp_texts_exceed(call)) return text_too_long();
    const Template made_from = read_template(db, fields);
    if (made_from.code != 0) return failure(made_from.code);
    if (!acceptable_item_query(fields.dappsql)) return failure(kNoItemQuery);
    const Value dapp = stored_dapp(db, appid);
    // An unknown dapp shares -9 with a failed write. This must precede may_edit, which compares
    // the caller with the owner in the row.
    if (dapp.is_absent()) return failure(kNotWritten);
    if (!may_edit(call, dapp)) return permission_denied();

    // Version 1 becomes 1.1, and 1.9 becomes 2; rounding to one decimal keeps binary fractions
    // from piling up over many edits. Folder and client names are taken afresh from the module and
    // style given. The operation map and categories are not touched, even when the module changes.
    DbResult updated = db.exec(
        "UPDATE dapp SET apptype = ?, title = ?, folder = ?, appinfo = ?, appname = ?, mobileappname = ?, "
        "appicon = ?, appdownload = '', version = ROUND(version + 0.1, 1), editdate = ?, status = 1, "
        "dappmodule = ?, istyle = ?, dappsql = ?, dappsrc = ? WHERE appid = ?",
        {fields.apptype, fields.title, made_from.folder, fields.appinfo, made_from.appname, made_from.mobileappname,
         fields.appicon, now_text(), fields.dappmodule, fields.istyle, fields.dappsql, dappsrc_text(fields.url),
         appid});
    if (!updated.ok) return failure(kNotWritten);
    // An update that matches no row can still succeed as a statement. Reading the dapp back turns
    // one deleted in the meantime into an error.
    return saved_reply(call, written_dapp(db, appid));
}

Value dapp_delete(Call& call) {
    Database& db = call.node.db;
    const std::string appid = request_text(call.data["appid"]);
    const int64_t owner = acting_vyid(call);
    if (appid.empty()) return failure(-1);
    if (owner == 0) return failure(-2);
    // Asking for id and owner together gives -3 both for an unknown dapp and for someone else's.
    // Being an administrator makes no difference here; dapp_deletemaster is the way for that.
    const Value dapp = first_row_or_throw(db, "SELECT sid FROM dapp WHERE appid = ? AND vyid = ? LIMIT 1", {appid, owner});
    if (dapp.is_absent()) return failure(-3);
    if (names_appid(db, "orgdapp", appid)) return failure(-4);
    if (names_appid(db, "dapptoolbar", appid)) return failure(-5);

    // The plugin tables know the dapp by its sid, in their `dappuuid` column, so the sid is read
    // before the row goes. The dapp row is deleted last: a run cut short before that leaves a dapp
    // its owner can still find and delete again.
    const std::string sid = request_text(dapp["sid"]);
    delete_born_rows(db, appid);
    for (const char* table : {"plugin_comments", "plugin_constraint", "plugin_extension"})
        db.exec(std::string("DELETE FROM ") + table + " WHERE dappuuid = ?", {sid});
    db.exec("DELETE FROM dapp WHERE appid = ? AND vyid = ?", {appid, owner});
    return Value::of({{"result", 1}, {"status", true}});
}

Value dapp_deletemaster(Call& call) {
    if (!caller_is_admin(call)) return permission_denied();
    Database& db = call.node.db;
    const std::string appid = request_text(call.data["appid"]);
    // This reply is built by hand because it also returns the appid, which failure() has no place
    // for. Stopping here also keeps delete_born_rows away from templates with an empty appid.
    if (appid.empty()) return Value::of({{"result", -1}, {"status", false}, {"appid", appid}});
    delete_born_rows(db, appid);
    db.exec("DELETE FROM dapp WHERE appid = ?", {appid});
    return Value::of({{"result", 1}, {"status", true}, {"appid", appid}});
}

Value dapp_get(Call& call) {
    Database& db = call.node.db;
    const std::string appid = request_text(call.data["appid"]);
    if (appid.empty()) return failure(-1);
    Value dapp = stored_dapp(db, appid);
    if (dapp.is_absent()) return failure(-2);
    dapp.set("svyname", display_name(db, dapp["vyid"]));
    dapp.set("fromsvyname", display_name(db, dapp["fromvyid"]));
    // Decoding works on a copy, so `dappinfo` still returns `dappsrc` as the stored text, with the
    // address beside it in `url`. A source that is empty or no record gives an empty `url`.
    const Value source = with_decoded_source(dapp)["dappsrc"];
    dapp.set("url", source.is_record() ? request_text(source["url"]) : std::string());
    dapp.set("ext", getconstraintscope(db, request_text(dapp["sid"])));
    return Value::of({{"result", 1}, {"status", true}, {"dappinfo", dapp}});
}

Value dapp_getappid(Call&) { return Value(new_appid()); }

// The names must match those that kRegistryFunctionSeeds in the schema gives to operation codes,
// so a rename has to be made in both places. dapp_deletemaster has no code there.
FunctionTable dapp_registry_functions() {
    return {{"dapp_new", dapp_new},
            {"dapp_copy", dapp_copy},
            {"dapp_update", dapp_update},
            {"dapp_delete", dapp_delete},
            {"dapp_deletemaster", dapp_deletemaster},
            {"dapp_get", dapp_get},
            {"dapp_getappid", dapp_getappid}};
}

}  // namespace vy
