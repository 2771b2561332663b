/*
 * Edits and reads the parts of an organisation's homepage: banners, menus, modules, user dapps,
 * two detail blocks and service staff. Column lists describe what each table takes from a request,
 * and shared builders turn them into inserts, updates, text checks and detail reads. A writer
 * finds the owning organisation, asks for the right to edit it, checks the text lengths where it
 * stores texts, and then runs its statement. Readers answer for one page or organisation, and
 * `gethomepagelocal` runs several of them to compose a whole page.
 */
#include "org/homepage_content.h"

#include <stdexcept>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"
#include "org/members.h"
#include "org/service_desk.h"

namespace vy {

namespace {

// The request value that asks for shown rows. `status_filter` writes the matching stored value
// into its SQL as a literal 0, so the two must change together.
constexpr int64_t kShown = 0;

// Decides how a request field becomes a column value: Text is read as text and held to the client
// text limit, Number goes through `numint`, and Order may be fractional and rejects what is not a
// number.
enum class FieldKind { Text, Number, Order };

struct Field {
    // Both the request field and the column. It is spliced into SQL, so it must be a literal from
    // the tables below and never come from a request.
    const char* name;
    FieldKind kind;
};

// A content table and the request fields its rows take, beside `sid` and the owner column.
struct ContentTable {
    const char* table;
    // Columns and parameters are both generated in this order, which keeps them paired.
    std::vector<Field> fields;
};

// Has no `status` field, which is why `getbanner` applies no status filter.
const ContentTable kBanners{"dapp_homepagebanner",
                            {{"itype", FieldKind::Number},
                             {"jumptype", FieldKind::Number},
                             {"opentype", FieldKind::Number},
                             {"url", FieldKind::Text},
                             {"spic", FieldKind::Text},
                             {"appid", FieldKind::Text},
                             {"orderid", FieldKind::Order}}};
const ContentTable kMenus{"dapp_homepagemenu",
                          {{"sname", FieldKind::Text},
                           {"modid", FieldKind::Text},
                           {"styleid", FieldKind::Text},
                           {"appid", FieldKind::Text},
                           {"surl", FieldKind::Text},
                           {"itype", FieldKind::Number},
                           {"opentype", FieldKind::Number},
                           {"orderid", FieldKind::Order},
                           {"status", FieldKind::Number}}};
const ContentTable kModules{"dapp_homepagemodule",
                            {{"sname", FieldKind::Text},
                             {"appid", FieldKind::Text},
                             {"styleid", FieldKind::Text},
                             {"orderid", FieldKind::Order},
                             {"status", FieldKind::Number}}};
// `listuserdapp` spells this table name in its own query, so the two must stay alike.
const ContentTable kUserDapps{"dapp_homepgaeuserapp",
                              {{"sname", FieldKind::Text},
                               {"appid", FieldKind::Text},
                               {"opentype", FieldKind::Number},
                               {"orderid", FieldKind::Order},
                               {"status", FieldKind::Number}}};
// These rows belong to an organisation, not to a page: their owner column is `orgid`, and
// `staff_org` finds their owner instead of `row_org`.
const ContentTable kStaff{"orgservice",
                          {{"vyid", FieldKind::Number},
                           {"sname", FieldKind::Text},
                           {"orderid", FieldKind::Order},
                           {"type", FieldKind::Number},
                           {"status", FieldKind::Number}}};
// Shares one row per page with `kFooterBlock`. The two field lists do not overlap, so that
// updating one block leaves the other alone.
const ContentTable kServiceBlock{"dapp_homepagedetial",
                                 {{"srvconsulting", FieldKind::Text},
                                  {"srvtel", FieldKind::Text},
                                  {"srvemail", FieldKind::Text},
                                  {"srvwx", FieldKind::Text},
                                  {"srvweibo", FieldKind::Text},
                                  {"srvdisplay", FieldKind::Number}}};
const ContentTable kFooterBlock{"dapp_homepagedetial",
                                {{"orgname", FieldKind::Text},
                                 {"orgtel", FieldKind::Text},
                                 {"orgaddress", FieldKind::Text},
                                 {"orgfax", FieldKind::Text},
                                 {"orgemail", FieldKind::Text},
                                 {"orgrecord", FieldKind::Text},
                                 {"orgdisplay", FieldKind::Number}}};

// Zero and above count as success: `reply(1)` has status true, `reply(-1)` status false.
Value reply(int64_t result) { return Value::of({{"result", result}, {"status", result >= 0}}); }
Value done() { return reply(1); }

// A position is a number; absent reads as 0, anything else fails the request.
double order_of(const Value& field) {
    if (field.is_absent()) return 0;
    if (field.is_integer()) return double(field.as_integer());
    if (field.is_float()) return field.as_float();
    throw std::invalid_argument("orderid is not a number");
}

Value field_value(const Value& data, const Field& field) {
    switch (field.kind) {
        case FieldKind::Text: return request_text(data[field.name]);
        case FieldKind::Number: return numint(data[field.name]);
        case FieldKind::Order: return order_of(data[field.name]);
    }
    // Reached only by a value outside the enumeration, as the cases above all return.
    return Value();
}

// Only Text fields are measured; the limit is read once for the whole row.
bool texts_exceed(const Settings& settings, const Value& data, const ContentTable& content) {
    int64_t limit = client_text_limit(settings);
    for (const Field& field : content.fields)
        if (field.kind == FieldKind::Text && exceeds(data[field.name], limit)) return true;
    return false;
}

// Names, placeholders and parameters grow together, starting with a freshly generated `sid` and
// the owner. For `kUserDapps` that makes 2 + 5 = 7 of each. The owner is a separate argument, so
// it is the one the caller has checked and not something reread from `data`.
Statement insert_row(const ContentTable& content, const char* owner_column, const Value& owner, const Value& data) {
    std::string columns = std::string("sid, ") + owner_column;
    std::string marks = "?, ?";
    std::vector<Value> params{vycuuid(), owner};
    for (const Field& field : content.fields) {
        columns += std::string(", ") + field.name;
        marks += ", ?";
        params.push_back(field_value(data, field));
    }
    return {std::string("INSERT INTO ") + content.table + " (" + columns + ") VALUES (" + marks + ")", params};
}

// Sets every listed field, so one left out of the request is overwritten with empty text or 0: an
// edit has to send the whole row. The owner column is not in the lists, so an edit cannot move a
// row to another page or organisation.
Statement update_row(const ContentTable& content, const char* key_column, const Value& key, const Value& data) {
    std::string sets;
    std::vector<Value> params;
    for (const Field& field : content.fields) {
        sets += std::string(sets.empty() ? "" : ", ") + field.name + " = ?";
        params.push_back(field_value(data, field));
    }
    // Must come last, since the key's placeholder stands in the WHERE clause after all the SET
    // ones.
    params.push_back(key);
    return {std::string("UPDATE ") + content.table + " SET " + sets + " WHERE " + key_column + " = ?", params};
}

// `done_unless_refused` relies on the `status` of this record to tell success from failure.
Value run(Database& db, const Statement& statement) { return statement_reply(db.exec(statement.sql, statement.params)); }

// The organisation owning the page of a content row; 0 when the row or its page is missing.
int64_t row_org(Database& db, const ContentTable& content, const std::string& sid) {
    // The owner comes from the stored row and its page, so a `pageid` or `orgid` sent with an edit
    // has no say in whose permission is checked. The inner join makes a row with a lost page read
    // as 0.
    return numint(first_row_or_throw(db,
                                     std::string("SELECT p.orgid FROM ") + content.table +
                                         " r JOIN dapp_homepageindex p ON p.sid = r.pageid WHERE r.sid = ? LIMIT 1",
                                     {sid})["orgid"]);
}

// The row carries its organisation itself, so no page is joined; an unknown `sid` gives 0.
int64_t staff_org(Database& db, const std::string& sid) {
    return numint(first_row_or_throw(db, "SELECT orgid FROM orgservice WHERE sid = ? LIMIT 1", {sid})["orgid"]);
}

// The refusal for a caller who may not change the organisation's page, or for a row that names
// none; absent when the write may go ahead.
Value refusal_for(const Call& call, int64_t orgid) {
    // Testing 0 first means the permission question is asked only about a found organisation.
    // Callers get the same refusal for an unknown row as for a lacking right.
    if (orgid == 0 || !may_edit_homepage(call, call.node.db, orgid)) return permission_denied();
    return Value();
}

// Adds a row to the page that `pageid` names: the insert's own outcome.
Value add_to_page(Call& call, const ContentTable& content) {
    Database& db = call.node.db;
    // Read once and used for both the permission check and the insert, so the row lands on the
    // page that was checked.
    std::string pageid = request_text(call.data["pageid"]);
    if (Value refused = refusal_for(call, homepage_org(db, pageid)); refused.is_present()) return refused;
    if (texts_exceed(call.node.settings, call.data, content)) return text_too_long();
    return run(db, insert_row(content, "pageid", pageid, call.data));
}

// Changes the page row that `sid` names.
Value edit_on_page(Call& call, const ContentTable& content) {
    Database& db = call.node.db;
    // The same `sid` selects the row for the permission check and for the update.
    std::string sid = request_text(call.data["sid"]);
    if (Value refused = refusal_for(call, row_org(db, content, sid)); refused.is_present()) return refused;
    if (texts_exceed(call.node.settings, call.data, content)) return text_too_long();
    return run(db, update_row(content, "sid", sid, call.data));
}

// Stores no request text, so it skips the length check of the add and edit paths.
Value delete_from_page(Call& call, const ContentTable& content) {
    Database& db = call.node.db;
    std::string sid = request_text(call.data["sid"]);
    if (Value refused = refusal_for(call, row_org(db, content, sid)); refused.is_present()) return refused;
    return run(db, {std::string("DELETE FROM ") + content.table + " WHERE sid = ?", {sid}});
}

// The writers that answer success whatever their statement gave, once it ran.
Value done_unless_refused(const Value& outcome) { return outcome["status"].as_bool() ? done() : outcome; }

// Treats an absent field and an empty text alike.
bool missing(const Value& field) { return request_text(field).empty(); }

// The empty check comes before the permission check, so a request without `pageid` gets -1 whoever
// sends it. A successful insert is then answered with result 1, not with the insert's own result.
Value addbanner(Call& call) {
    if (missing(call.data["pageid"])) return reply(-1);
    return done_unless_refused(add_to_page(call, kBanners));
}
Value editbanner(Call& call) {
    if (missing(call.data["sid"])) return reply(-1);
    return done_unless_refused(edit_on_page(call, kBanners));
}
Value delbanner(Call& call) { return done_unless_refused(delete_from_page(call, kBanners)); }

// Gives the insert's own outcome. There is no separate check of `pageid`: one that names no page
// ends in the permission refusal.
Value addmenu(Call& call) { return add_to_page(call, kMenus); }
Value editmenu(Call& call) {
    // A missing `sid` is -2 here and in `edituserdapp`, but -1 in `editbanner`.
    if (missing(call.data["sid"])) return reply(-2);
    return done_unless_refused(edit_on_page(call, kMenus));
}
Value delmenu(Call& call) { return done_unless_refused(delete_from_page(call, kMenus)); }

Value addmodule(Call& call) {
    // The required field is `appid`. A `pageid` that names no page is left to the owner lookup,
    // which ends in the permission refusal.
    if (missing(call.data["appid"])) return reply(-1);
    return add_to_page(call, kModules);
}
Value editmodule(Call& call) {
    // Checks `appid`, as the add does; a `sid` that matches no row is refused through `row_org`.
    if (missing(call.data["appid"])) return reply(-1);
    return done_unless_refused(edit_on_page(call, kModules));
}
Value delmodule(Call& call) { return done_unless_refused(delete_from_page(call, kModules)); }

Value adduserdapp(Call& call) { return add_to_page(call, kUserDapps); }
Value edituserdapp(Call& call) {
    if (missing(call.data["sid"])) return reply(-2);
    return done_unless_refused(edit_on_page(call, kUserDapps));
}
// Passes on the delete's own outcome, unlike the banner, menu and module deletes, which answer a
// fixed result 1.
Value deluserdapp(Call& call) { return delete_from_page(call, kUserDapps); }

// The detail row is made on first use, then the block's fields are set; the other block keeps
// its values. Both steps are one transaction, so a failure leaves no half-made row.
Value edit_detail_block(Call& call, const ContentTable& block) {
    Database& db = call.node.db;
    std::string pageid = request_text(call.data["pageid"]);
    if (pageid.empty()) return reply(-1);
    if (Value refused = refusal_for(call, homepage_org(db, pageid)); refused.is_present()) return refused;
    if (texts_exceed(call.node.settings, call.data, block)) return text_too_long();
    // The insert must run first so that the update has a row to change. It is skipped for an
    // existing row only if `pageid` is unique in the table; without that constraint each edit
    // would add another row.
    TransactionResult written = db.transaction(
        {{insert_ignore(db.dialect()) + " dapp_homepagedetial (pageid) VALUES (?)", {pageid}},
         update_row(block, "pageid", pageid, call.data)});
    // On failure `result` carries the error text instead of a number.
    if (!written.committed) return Value::of({{"result", written.error}, {"status", false}});
    return done();
}

Value editservice(Call& call) { return edit_detail_block(call, kServiceBlock); }
Value editorginfo(Call& call) { return edit_detail_block(call, kFooterBlock); }

Value addserviceonline(Call& call) {
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    // An id with no organisation behind it becomes 0, which `refusal_for` turns down, so no staff
    // row is attached to an organisation that does not exist.
    if (Value refused = refusal_for(call, organisation_exists(db, orgid) ? orgid : 0); refused.is_present())
        return refused;
    if (texts_exceed(call.node.settings, call.data, kStaff)) return text_too_long();
    return run(db, insert_row(kStaff, "orgid", orgid, call.data));
}
Value editserviceonline(Call& call) {
    Database& db = call.node.db;
    std::string sid = request_text(call.data["sid"]);
    // The right is checked against the organisation stored in the row, so an `orgid` in the
    // request is ignored.
    if (Value refused = refusal_for(call, staff_org(db, sid)); refused.is_present()) return refused;
    if (texts_exceed(call.node.settings, call.data, kStaff)) return text_too_long();
    return run(db, update_row(kStaff, "sid", sid, call.data));
}
Value delserviceonline(Call& call) {
    Database& db = call.node.db;
    std::string sid = request_text(call.data["sid"]);
    if (Value refused = refusal_for(call, staff_org(db, sid)); refused.is_present()) return refused;
    return run(db, {"DELETE FROM orgservice WHERE sid = ?", {sid}});
}

// ---- Readers ----

// The status rule of every list: 0 (the default) shows only the rows shown, anything else all.
std::string status_filter(const Value& data, const char* alias) {
    // Goes straight after an existing WHERE condition, hence the leading AND. A request without
    // `status` gives " AND r.status = 0" for alias "r"; status 1 gives an empty text and so all
    // rows.
    return numint(data["status"]) == kShown ? std::string(" AND ") + alias + ".status = 0" : "";
}

// A dapp's column for a row's appid; several dapp rows may share one app id.
std::string dapp_column(const char* column, const char* as) {
    // A scalar subquery instead of a join: joining would repeat the content row for each dapp
    // sharing its app id. When no dapp matches, the row stays and the column is null. The
    // enclosing query must name its content table `r`.
    return std::string("(SELECT d.") + column + " FROM dapp d WHERE d.appid = r.appid LIMIT 1) AS " + as;
}

// `select` must name its table `r`, hold exactly one placeholder, for the page id, and end inside
// its WHERE clause, because the order and the limit are appended to it. `r.sid` settles equal
// positions, so the order is stable between calls.
std::vector<Value> page_rows(Call& call, const std::string& select, const std::string& pageid,
                             std::initializer_list<const char*> numbers) {
    std::vector<Value> rows = call.node.db.rowsa(select + " ORDER BY r.orderid, r.sid LIMIT ?",
                                                 {pageid, max_list_rows(call.node.settings)});
    for (Value& row : rows) row = with_numbers(row, numbers);
    return rows;
}

// An empty list is still a success, with result 1.
Value list_reply(const char* key, const std::vector<Value>& rows) {
    return Value::of({{key, row_list(rows)}, {"result", 1}, {"status", true}});
}

Value getbanner(Call& call) {
    std::string pageid = request_text(call.data["pageid"]);
    if (pageid.empty()) return reply(-1);
    return list_reply("slist", page_rows(call,
                                         "SELECT r.*, " + dapp_column("apptype", "apptype") +
                                             " FROM dapp_homepagebanner r WHERE r.pageid = ?",
                                         pageid, {"itype", "jumptype", "orderid", "opentype", "apptype"}));
}

Value getmenulist(Call& call) {
    // The page's id arrives as `sid` in this reader and in `getmodulelist`, but as `pageid` in the
    // others that read a page; `gethomepagelocal` fills in whichever name each one reads.
    std::string pageid = request_text(call.data["sid"]);
    if (pageid.empty()) return reply(-1);
    return list_reply("menulist", page_rows(call,
                                            "SELECT r.*, " + dapp_column("apptype", "apptype") +
                                                " FROM dapp_homepagemenu r WHERE r.pageid = ?" +
                                                status_filter(call.data, "r"),
                                            pageid, {"itype", "orderid", "status", "opentype", "apptype"}));
}

Value getmodulelist(Call& call) {
    std::string pageid = request_text(call.data["sid"]);
    if (pageid.empty()) return reply(-1);
    // The key is `modulel`, so in the whole-page reply the rows sit at `modulelist.modulel`.
    return list_reply("modulel",
                      page_rows(call,
                                "SELECT r.*, " + dapp_column("apptype", "apptype") + ", " +
                                    dapp_column("dappsrc", "dappsrc") +
                                    ", (SELECT s.sname FROM dapp_style s WHERE s.sid = r.styleid LIMIT 1) AS stylename"
                                    " FROM dapp_homepagemodule r WHERE r.pageid = ?" +
                                    status_filter(call.data, "r"),
                                pageid, {"orderid", "status", "apptype"}));
}

Value listuserdapp(Call& call) {
    std::string pageid = request_text(call.data["pageid"]);
    if (pageid.empty()) return reply(-1);
    return list_reply("slist", page_rows(call,
                                         "SELECT r.*, " + dapp_column("apptype", "apptype") + ", " +
                                             dapp_column("appicon", "appicon") +
                                             " FROM dapp_homepgaeuserapp r WHERE r.pageid = ?" +
                                             status_filter(call.data, "r"),
                                         pageid, {"orderid", "status", "opentype", "apptype"}));
}

// One block of the page's detail row under `srvinfo`, absent when the page has none.
Value detail_block(Call& call, const ContentTable& block) {
    std::string pageid = request_text(call.data["pageid"]);
    if (pageid.empty()) return reply(-1);
    std::string columns = "pageid";
    // Selecting by the block's own list keeps the other block's columns out of the reply, though
    // both live in the same row.
    for (const Field& field : block.fields) columns += std::string(", ") + field.name;
    Value found =
        first_row_or_throw(call.node.db, "SELECT " + columns + " FROM dapp_homepagedetial WHERE pageid = ? LIMIT 1", {pageid});
    Value answer = done();
    // One list of number columns serves both blocks; a row read here holds just one of the two.
    // Both blocks also use the key `srvinfo`.
    if (found.is_present()) answer.set("srvinfo", with_numbers(found, {"srvdisplay", "orgdisplay"}));
    return answer;
}

Value getservice(Call& call) { return detail_block(call, kServiceBlock); }
Value getorginfo(Call& call) { return detail_block(call, kFooterBlock); }

Value listserviceonline(Call& call) {
    int64_t orgid = numint(call.data["orgid"]);
    if (orgid == 0) return reply(-1);
    // Selects by organisation and not by page, so it builds its own query with the same order and
    // row limit as `page_rows`. `vyname` is null when the staff member has no `orguser` row in
    // that organisation.
    std::vector<Value> rows = call.node.db.rowsa(
        "SELECT r.*, (SELECT u.vyname FROM orguser u WHERE u.orgid = r.orgid AND u.vyid = r.vyid LIMIT 1) AS vyname "
        "FROM orgservice r WHERE r.orgid = ?" +
            status_filter(call.data, "r") + " ORDER BY r.orderid, r.sid LIMIT ?",
        {orgid, max_list_rows(call.node.settings)});
    for (Value& row : rows) row = with_numbers(row, {"orgid", "vyid", "orderid", "type", "status"});
    return list_reply("slist", rows);
}

// A reader run as one handler runs another: no link, only the fields.
Value run_reader(Call& call, Operation reader, Value fields) {
    // The inner call carries just the given fields. As `gethomepagelocal` passes no `status`, the
    // menus, modules and user dapps it collects are limited to shown rows, whatever `status` the
    // outer request had.
    Call inner{call.node, Road::Internal, "homepage", "", std::move(fields)};
    return reader(inner);
}

}  // namespace

// Gives 0 when no page has that id, which `refusal_for` treats as a refusal.
int64_t homepage_org(Database& db, const std::string& pageid) {
    return numint(first_row_or_throw(db, "SELECT orgid FROM dapp_homepageindex WHERE sid = ? LIMIT 1", {pageid})["orgid"]);
}

// The one rule for changing homepage content: the writers above reach it through `refusal_for`, so
// a change here applies to all of them.
bool may_edit_homepage(const Call& call, Database& db, int64_t orgid) { return may_own_org(call, db, orgid); }

Value gethomepagelocal(Call& call) {
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    if (orgid == 0) return reply(-1);
    // The parameter acts as a precondition: its absence answers -2 and text that is not JSON
    // throws, but its content is not used in the reply.
    Value parameter =
        first_row_or_throw(db, "SELECT paramvalue FROM sys_parameter WHERE paramname = ? LIMIT 1", {"homepageapp"});
    if (parameter.is_absent()) return reply(-2);
    if (!json_read(request_text(parameter["paramvalue"])).ok())
        throw std::invalid_argument("the homepageapp parameter is not JSON");
    Value page = first_row_or_throw(db, "SELECT * FROM dapp_homepageindex WHERE orgid = ? LIMIT 1", {orgid});
    // Together with the checks above, -1 means no organisation was given, -2 no parameter and -3
    // no page for the organisation.
    if (page.is_absent()) return reply(-3);

    Value pageid = page["sid"];
    Value answer = done();
    answer.set("pageinfo", with_numbers(page, {"id", "vyid", "orgid", "itype"}));
    // Each part is a complete reply with its own `result` and `status`, so clients find the
    // banners at `bannerlist.slist`. The outer result stays 1 whatever a part answers, while an
    // exception from a reader is not caught here and ends the whole request.
    answer.set("bannerlist", run_reader(call, getbanner, Value::of({{"pageid", pageid}})));
    answer.set("menulist", run_reader(call, getmenulist, Value::of({{"sid", pageid}})));
    answer.set("modulelist", run_reader(call, getmodulelist, Value::of({{"sid", pageid}})));
    answer.set("bottominfo", run_reader(call, getorginfo, Value::of({{"pageid", pageid}})));
    answer.set("serviceinfo", run_reader(call, getservice, Value::of({{"pageid", pageid}})));
    answer.set("dapplist", run_reader(call, listuserdapp, Value::of({{"pageid", pageid}})));
    // The staff part is keyed by organisation, not page, and comes from the service desk instead
    // of the `listserviceonline` handler above.
    answer.set("listserviceonline", org_service_desk_internal(call.node, Value::of({{"orgid", orgid}})));
    return answer;
}

// `gethomepagelocal` calls its readers as functions and not through these names, so renaming a key
// here does not affect it.
FunctionTable homepage_content_functions() {
    return {{"addbanner", addbanner},
            {"editbanner", editbanner},
            {"delbanner", delbanner},
            {"addmenu", addmenu},
            {"editmenu", editmenu},
            {"delmenu", delmenu},
            {"addmodule", addmodule},
            {"editmodule", editmodule},
            {"delmodule", delmodule},
            {"editservice", editservice},
            {"editorginfo", editorginfo},
            {"addserviceonline", addserviceonline},
            {"editserviceonline", editserviceonline},
            {"delserviceonline", delserviceonline},
            {"adduserdapp", adduserdapp},
            {"edituserdapp", edituserdapp},
            {"deluserdapp", deluserdapp},
            {"getbanner", getbanner},
            {"getmenulist", getmenulist},
            {"getmodulelist", getmodulelist},
            {"getservice", getservice},
            {"getorginfo", getorginfo},
            {"listserviceonline", listserviceonline},
            {"listuserdapp", listuserdapp},
            {"gethomepagelocal", gethomepagelocal}};
}

}  // namespace vy
