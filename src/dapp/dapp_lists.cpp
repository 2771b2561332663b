/*
 * Answers the dapp list calls by turning request fields into SQL text and a parameter vector built
 * side by side, then reading and decorating the rows. Placeholders are positional, so parameters
 * of a visibility fragment go in ahead of those of the WHERE clause, and limit and offset come
 * last. Paged lists read twice, once for the page and once to count the same FROM and WHERE
 * without a limit. Listing rows gain their client page fields in list_row, and grouped wraps them
 * for the clients that expect groups. The handlers that write turn a failed statement into a reply
 * with its message. Access for administrators is attached only in the function table at the end.
 */
#include "dapp/dapp_lists.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/paging.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "core/lib/scope.h"
#include "core/lib/text_limits.h"
#include "dapp/dapp_rows.h"
#include "dapp/pkg.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

constexpr const char* kGroupTitle = "我的应用";
constexpr int64_t kDefaultPageSize = 10;
constexpr int64_t kNoKeyword = -10;
// The edittype of dapp_user that removes a link; every other value there adds one, including
// values dapp_set would refuse.
constexpr int64_t kRemoveLink = 2;

// Shortcuts, other users' dapps, an organisation's.
constexpr int64_t kShortcuts = 0;
constexpr int64_t kOthersDapps = 1;
constexpr int64_t kOrganisationDapps = 2;

// The client page of a dapp's style, as the list shows it and as the node looks for it.
constexpr const char* kClientPagePrefix = "../app/html/ext/";
// Starts with a slash because it is joined straight onto the folder name.
constexpr const char* kClientPage = "/main.js";

int64_t acting_vyid(const Call& call) { return numint(acting_user(call, "vyid")); }

// A request's paging, worked out once and shared by the query and the reply. An absent offset
// makes page_rows skip its query, while the count still runs. The served number is zero-based even
// where the request counts from 1.
struct ListPage {
    int64_t size = 0;
    std::optional<int64_t> offset;  // none: an empty page
    int64_t served = 0;             // the page number the reply names
};

// The fallback passes through the same bound as an asked size, so a default cannot exceed the
// configured maximum.
int64_t asked_size(const Call& call, int64_t fallback) {
    return bounded_page_size(call.node.settings, numint(call.data["pagesize"], fallback));
}

ListPage page_from_zero(const Call& call, int64_t fallback_size) {
    ListPage page;
    page.size = asked_size(call, fallback_size);
    // Kept as asked, so a page past the end is still named in the reply, with no rows.
    page.served = numint(call.data["page"]);
    page.offset = page_offset(page.served, page.size);
    return page;
}

// Pages counted from 1; 0 or absent is the first.
ListPage page_from_one(const Call& call) {
    ListPage page;
    // There is no default size here: a request without one gets an empty page and the real counts.
    page.size = asked_size(call, 0);
    // Clamping comes before the subtraction, so 0, 1 and negative pages all become 0 and the
    // result cannot go below it. Page 3 becomes 2.
    page.served = std::max<int64_t>(numint(call.data["page"]), 1) - 1;
    page.offset = page_offset(page.served, page.size);
    return page;
}

// Takes the text from FROM onwards, with parameters for exactly the placeholders in it. Callers
// must therefore count before adding limit and offset, or from a vector that never receives them.
int64_t count_of(Database& db, const std::string& from, const std::vector<Value>& params) {
    return numint(first_row_or_throw(db, "SELECT COUNT(*) AS n " + from, params)["n"]);
}

// The rows of `select` (ending in its ORDER BY) on the page.
std::vector<Value> page_rows(Database& db, const std::string& select, std::vector<Value> params, const ListPage& page) {
    if (!page.offset) return {};
    // Size and offset go last because their placeholders end the statement. The vector is this
    // function's own copy, so the caller can hand the same parameters to count_of.
    params.emplace_back(page.size);
    params.emplace_back(*page.offset);
    return db.rowsa(select + " LIMIT ? OFFSET ?", params);
}

// At most the rows a list without pages shows.
std::vector<Value> bounded_rows(const Call& call, const std::string& select, std::vector<Value> params) {
    params.emplace_back(max_list_rows(call.node.settings));
    return call.node.db.rowsa(select + " LIMIT ?", params);
}

// The order of the arguments must match the order in which their placeholders appear in the SQL.
std::vector<Value> joined(const std::vector<Value>& first, const std::vector<Value>& second) {
    std::vector<Value> all = first;
    all.insert(all.end(), second.begin(), second.end());
    return all;
}

// `sp` names the style's client page as clients open it; `fileexists` says whether the node
// has it under its dapp root. A folder that leads out of the root has none.
bool client_page_exists(const Settings& settings, const std::string& folder) {
    const std::string root = pkg::dapp_root(settings);
    std::optional<std::string> page = path_within(root, root + "/" + folder + kClientPage);
    // The disk is asked only about a path that path_within accepted. A folder such as "../x"
    // reports no page without a lookup.
    return page && file_exists(*page);
}

// Whether list_row passes the row through with_decoded_source; of the lists here, only
// dapp_getlist asks for it.
enum class Source { AsStored, Decoded };

Value list_row(const Settings& settings, Value row, Source source) {
    row = dapp_numbers(std::move(row));
    const std::string folder = request_text(row["folder"]);
    // For the folder "chess" this gives "../app/html/ext/chess/main.js". It is set even when the
    // file is missing, so clients need fileexists to tell the difference.
    row.set("sp", kClientPagePrefix + folder + kClientPage);
    row.set("fileexists", client_page_exists(settings, folder) ? 1 : 0);
    return source == Source::Decoded ? with_decoded_source(std::move(row)) : row;
}

// Every row costs a file lookup, so the row limits of the queries also bound the disk work.
Value list_rows(const Call& call, const std::vector<Value>& rows, Source source) {
    Value list = Value::record();
    for (const Value& row : rows) list.push(list_row(call.node.settings, row, source));
    return list;
}

// The rows as the group titled `title`, once per `dapptype` row.
Value grouped(Database& db, const std::string& title, const Value& children) {
    // Only the number of dapptype rows matters, not their contents. Three rows give three
    // identical groups; an empty table gives no group at all, even when dapps were found.
    int64_t groups = count_of(db, "FROM dapptype", {});
    Value funlist = Value::record();
    for (int64_t i = 0; i < groups; ++i) funlist.push(Value::of({{"title", title}, {"children", children}}));
    return funlist;
}

// A left join keeps dapps whose owner has no userreg row. The count queries leave it out because
// they need no name, which holds as long as userreg has one row per vyid.
constexpr const char* kOwnerName = " LEFT JOIN userreg u ON u.vyid = a.vyid";
// The owner when the owner keeps the dapp on the owner's own shortcut list, else 0.
constexpr const char* kOwnerKeepsIt =
    "CASE WHEN EXISTS (SELECT 1 FROM dapp_user k WHERE k.vyid = a.vyid AND k.sid = a.sid) THEN a.vyid ELSE 0 END";

// One page of rows together with the number of all matching rows, from which the reply derives its
// page count.
struct Listed {
    std::vector<Value> rows;
    int64_t count = 0;
};

// The category filter of the lists of types 0 and 1.
void add_category(const Call& call, std::string& where, std::vector<Value>& params) {
    // The added text begins with AND, so the clause must already hold a condition. The parameter
    // goes at the end, so this must run after the other WHERE parameters are in place.
    int64_t ftype = numint(call.data["ftype"]);
    if (ftype == 0) return;
    where += " AND a.apptype = ?";
    params.emplace_back(ftype);
}

// The inner join drops links whose dapp no longer exists. The visibility fragment is spliced in
// right after the join condition, ahead of the WHERE clause.
Listed shortcuts(const Call& call, int64_t vyid, const ListPage& page) {
    SqlFragment visible = getconstraintandmore(call.node.db, vyid, call.data["permissions"], call.data["constraints"]);
    const std::string from = "FROM dapp_user s INNER JOIN dapp a ON a.sid = s.sid" + visible.sql;
    std::string where = " WHERE s.vyid = ?";
    // With fragment parameters [p], user 7 and ftype 3 the vector becomes [p, 7, 3]; page_rows
    // then adds size and offset to its copy.
    std::vector<Value> params = joined(visible.params, {vyid});
    add_category(call, where, params);
    return {page_rows(call.node.db,
                      "SELECT a.*, u.svyname AS svyname, a.vyid AS dappuser " + from + kOwnerName + where +
                          " ORDER BY s.lasttime DESC, s.id DESC",
                      params, page),
            count_of(call.node.db, from + where, params)};
}

// Here the fragment supplies the whole FROM part, and the owner join, the filters and the ordering
// rely on it naming the dapp table `a`. A dapp with a null owner is left out too, since a
// comparison with null is not true in SQL.
Listed others_dapps(const Call& call, int64_t vyid, const ListPage& page) {
    SqlFragment from = visible_dapps(call.node.db, vyid, call.data["permissions"], call.data["constraints"]);
    std::string where = " WHERE a.vyid <> ?";
    std::vector<Value> params = joined(from.params, {vyid});
    add_category(call, where, params);
    return {page_rows(call.node.db,
                      "SELECT a.*, u.svyname AS svyname, " + std::string(kOwnerKeepsIt) + " AS dappuser " + from.sql +
                          kOwnerName + where + " ORDER BY a.createdate DESC, a.id DESC",
                      params, page),
            count_of(call.node.db, from.sql + where, params)};
}

Listed organisation_dapps(const Call& call, int64_t vyid) {
    SqlFragment visible = getconstraintandmore(call.node.db, vyid, call.data["permissions"], call.data["constraints"]);
    std::string from = "FROM orgdapp o INNER JOIN dapp a ON a.sid = o.dappid" + visible.sql + " WHERE o.orgid = ?";
    std::vector<Value> params = joined(visible.params, {numint(call.data["orgid"])});
    // The row limit applies to the rows but not to the count, so the count can be larger than the
    // list. The request's page fields are echoed in the reply without choosing rows here.
    return {bounded_rows(call, "SELECT a.* " + from + " ORDER BY o.id", params), count_of(call.node.db, from, params)};
}

// With 21 rows and a size of 10, total is 3 and totalrecord is 21. The resulttag goes back as it
// came, so a client can match the reply to its request.
Value user_reply(const Call& call, const Value& funlist, const ListPage& page, int64_t count) {
    return Value::of({{"funlist", funlist},
                      {"page", page.served},
                      {"pagesize", page.size},
                      {"total", page_count(count, page.size)},
                      {"totalrecord", count},
                      {"resulttag", call.data["resulttag"]}});
}

Value text_field(const Call& call, const char* name) { return Value(request_text(call.data[name])); }

constexpr int64_t kAddDapp = 0;
constexpr int64_t kEditDapp = 1;
constexpr int64_t kDeleteDapp = 2;

// Expects edittype to have been checked by the caller, because whatever is neither add nor edit
// reaches the DELETE at the end.
DbResult write_dapp(Call& call, int64_t edittype, const std::string& sid) {
    Database& db = call.node.db;
    auto text = [&](const char* name) { return text_field(call, name); };
    // Version 1 and status 0 are literals in the statement, so the creation time is the last
    // parameter although status is the last column. The acting user becomes the owner.
    if (edittype == kAddDapp)
        return db.exec(
            "INSERT INTO dapp (sid, cmd, orgid, vyid, apptype, appinfo, title, folder, appname, mobileappname, "
            "appicon, "
            "appdownload, version, createdate, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?, 0)",
            {sid, text("cmd"), numint(call.data["orgid"]), acting_vyid(call), numint(call.data["apptype"]),
             text("appinfo"), text("title"), text("folder"), text("appname"), text("mobileappname"), text("appicon"),
             text("appdownload"), now_text()});
    // Every listed column is overwritten, also those the request leaves out, while owner and
    // organisation stay as they were. Rounding to one decimal keeps repeated additions of 0.1 from
    // drifting: 1.9 becomes 2.0. The parameters follow this statement's order, which differs from
    // the insert's.
    if (edittype == kEditDapp)
        return db.exec(
            "UPDATE dapp SET apptype = ?, title = ?, folder = ?, appinfo = ?, appname = ?, mobileappname = ?, "
            "appicon = ?, appdownload = ?, version = ROUND(version + 0.1, 1), editdate = ?, status = 1, cmd = ? "
            "WHERE sid = ?",
            {numint(call.data["apptype"]), text("title"), text("folder"), text("appinfo"), text("appname"),
             text("mobileappname"), text("appicon"), text("appdownload"), now_text(), text("cmd"), sid});
    // Names only the dapp table; shortcut links are not part of this statement.
    return db.exec("DELETE FROM dapp WHERE sid = ?", {sid});
}

}  // namespace

Value dapp_getlist(Call& call) {
    const int64_t vyid = acting_vyid(call);
    const int64_t type = numint(call.data["type"]);
    const ListPage page = page_from_zero(call, kDefaultPageSize);
    Listed listed;
    // Each branch fills the same Listed, so the reply is built once below. An unknown type returns
    // before any list query runs.
    if (type == kShortcuts) listed = shortcuts(call, vyid, page);
    else if (type == kOthersDapps) listed = others_dapps(call, vyid, page);
    else if (type == kOrganisationDapps) listed = organisation_dapps(call, vyid);
    else return user_reply(call, Value::record(), page, 0);
    return user_reply(call, grouped(call.node.db, kGroupTitle, list_rows(call, listed.rows, Source::Decoded)), page,
                      listed.count);
}

Value dapp_getlistforback(Call& call) {
    Database& db = call.node.db;
    const ListPage page = page_from_one(call);
    std::vector<Value> rows =
        page_rows(db,
                  std::string("SELECT a.*, u.svyname AS svyname, a.vyid AS dappuser FROM dapp a") + kOwnerName +
                      " ORDER BY a.createdate DESC, a.id DESC",
                  {}, page);
    return user_reply(call, grouped(db, kGroupTitle, list_rows(call, rows, Source::AsStored)), page,
                      count_of(db, "FROM dapp", {}));
}

Value dapp_user_getlist(Call& call) {
    Database& db = call.node.db;
    const int64_t vyid = acting_vyid(call);
    const ListPage page = page_from_zero(call, 0);
    // A subquery rather than a join, so a dapp appears once however many link rows match it.
    const std::string where = " WHERE a.sid IN (SELECT s.sid FROM dapp_user s WHERE s.vyid = ?)";
    std::vector<Value> rows = page_rows(db,
                                        std::string("SELECT a.*, u.svyname AS svyname FROM dapp a") + kOwnerName +
                                            where + " ORDER BY a.createdate DESC, a.id DESC",
                                        {vyid}, page);
    // Every row here is on the acting user's shortcut list, so the value needs no lookup.
    for (Value& row : rows) row.set("dappuser", vyid);
    int64_t count = count_of(db, "FROM dapp a" + where, {vyid});
    return Value::of({{"funlist", list_rows(call, rows, Source::AsStored)},
                      {"page", page.served},
                      {"pagesize", page.size},
                      {"total", page_count(count, page.size)}});
}

Value dapp_getlistall(Call& call) {
    const int64_t vyid = acting_vyid(call);
    // The user is bound three times: in the shortcut test, as the value it yields, and in the
    // owner filter.
    std::vector<Value> rows = bounded_rows(
        call,
        std::string("SELECT a.*, u.svyname AS svyname, CASE WHEN EXISTS (SELECT 1 FROM dapp_user k WHERE k.vyid = ? "
                    "AND k.sid = a.sid) THEN ? ELSE 0 END AS dappuser FROM dapp a") +
            kOwnerName + " WHERE a.vyid = ? ORDER BY a.createdate DESC, a.id DESC",
        {vyid, vyid, vyid});
    return Value::of({{"funlist", list_rows(call, rows, Source::AsStored)}, {"vyid", vyid}});
}

Value dapp_search(Call& call) {
    Database& db = call.node.db;
    const std::string keyword = request_text(call.data["keyword"]);
    if (keyword.empty()) return Value::of({{"result", kNoKeyword}, {"status", false}});
    // Both keyword checks come before any query, so an empty or overlong keyword costs no table
    // scan.
    if (exceeds(keyword, search_text_limit(call.node.settings))) return text_too_long();
    const ListPage page = page_from_one(call);
    const SqlFragment match = dapp_text_match(keyword);
    // The fragment follows an AND, so it must hold together as a single condition for the owner
    // filter to apply to all of it.
    const std::string from = "FROM dapp a WHERE a.vyid <> ? AND " + match.sql;
    const std::vector<Value> params = joined({acting_vyid(call)}, match.params);
    std::vector<Value> rows =
        page_rows(db, "SELECT a.* " + from + " ORDER BY a.createdate DESC, a.id DESC", params, page);
    Value children = Value::record();
    // Search rows get only their numbers converted, not the client page fields that list_row adds.
    for (const Value& row : rows) children.push(dapp_numbers(row));
    int64_t count = count_of(db, from, params);
    return Value::of({{"funlist", grouped(db, keyword, children)},
                      {"page", page.served},
                      {"pagesize", page.size},
                      {"total", page_count(count, page.size)}});
}

Value dapp_getinfo(Call& call) {
    Database& db = call.node.db;
    const std::string sid = request_text(call.data["sid"]);
    const std::string appid = request_text(call.data["appid"]);
    Value reply = Value::of({{"status", true}});
    // With neither id given, the lookup is skipped and the reply carries no dappinfo.
    if (!sid.empty() || !appid.empty()) {
        // When the two ids match different dapps, the lowest row id wins: a sid matching row 9 and
        // an appid matching row 4 give the card of row 4.
        Value dapp = first_row_or_throw(
            db,
            "SELECT a.*, u.svyname AS svyname, f.svyname AS fromsvyname FROM dapp a LEFT JOIN userreg u ON u.vyid = "
            "a.vyid LEFT JOIN userreg f ON f.vyid = a.fromvyid WHERE (a.sid = ? AND a.sid <> '') OR (a.appid = ? AND "
            "a.appid <> '') ORDER BY a.id LIMIT 1",
            {sid, appid});
        if (dapp.is_present()) reply.set("dappinfo", dapp_numbers(dapp));
    }
    // Looked up by the request's sid, even when the dapp was found through its appid or not found.
    reply.set("constraintlist", getconstraintscope(db, sid));
    return reply;
}

Value dapp_user(Call& call) {
    Database& db = call.node.db;
    const int64_t vyid = acting_vyid(call);
    const Value sid = text_field(call, "sid");
    // Read ahead of the existence check because removal skips it: a link to a dapp that has since
    // been deleted can still be taken away.
    const int64_t edittype = numint(call.data["edittype"]);
    // Shortcuts are kept only to dapps that exist, so made-up ids add no rows.
    if (edittype != kRemoveLink && first_row_or_throw(db, "SELECT id FROM dapp WHERE sid = ? LIMIT 1", {sid}).is_absent())
        return Value::of({{"result", 0}, {"status", false}, {"msg", "no such dapp"}});
    // The ignoring insert skips a row that clashes with a unique key, so adding an existing link
    // ends with a count of 0 instead of an error.
    DbResult written = edittype == kRemoveLink
                           ? db.exec("DELETE FROM dapp_user WHERE vyid = ? AND sid = ?", {vyid, sid})
                           : db.exec(insert_ignore(db.dialect()) + " dapp_user (sid, vyid, lasttime) VALUES (?, ?, ?)",
                                     {sid, vyid, now_text()});
    if (!written.ok) return Value::of({{"result", 0}, {"status", false}, {"msg", written.error}});
    if (edittype == kRemoveLink) return Value::of({{"result", written.count}, {"status", true}});
    // The existing link keeps its old lasttime, so adding it again does not move it up in the
    // shortcut list.
    if (written.count == 0) return Value::of({{"result", 0}, {"status", true}, {"sid", sid}, {"edittype", edittype}});
    return Value::of({{"result", 1}, {"status", true}});
}

Value dapp_getdappmenuindex(Call& call) {
    std::vector<Value> rows = bounded_rows(call, "SELECT * FROM dappindex ORDER BY orderid, id", {});
    for (Value& row : rows) row = with_numbers(row, {"id", "orderid"});
    return Value::of({{"dappindex", row_list(rows)}, {"status", true}});
}

Value dapp_set(Call& call) {
    const int64_t edittype = numint(call.data["edittype"]);
    // This check must stay ahead of write_dapp, which would treat an unknown edit type as a
    // delete.
    if (edittype != kAddDapp && edittype != kEditDapp && edittype != kDeleteDapp) return Value();
    if (fields_exceed(
            call.node.settings, call.data,
            {"sid", "cmd", "title", "folder", "appname", "mobileappname", "appinfo", "appicon", "appdownload"}))
        return text_too_long();
    // An insert ignores any sid in the request and uses a fresh one, which the reply returns so
    // the client can address the new row. An edit or delete of an unknown sid still has status
    // true, with result 0.
    const std::string sid = edittype == kAddDapp ? uuid() : request_text(call.data["sid"]);
    DbResult written = write_dapp(call, edittype, sid);
    if (!written.ok) return Value::of({{"result", 0}, {"status", false}, {"msg", written.error}});
    return Value::of({{"result", written.count}, {"status", true}, {"sid", sid}, {"edittype", edittype}});
}

// The administrator check lives in the wrapper used here, not in the handlers, so calling dapp_set
// or dapp_getlistforback directly would skip it. A new restricted function needs the same wrapper.
FunctionTable dapp_list_functions() {
    return {{"dapp_getlist", dapp_getlist},
            {"dapp_getlistforback", admins_only<dapp_getlistforback>},
            {"dapp_user_getlist", dapp_user_getlist},
            {"dapp_getlistall", dapp_getlistall},
            {"dapp_search", dapp_search},
            {"dapp_getinfo", dapp_getinfo},
            {"dapp_user", dapp_user},
            {"dapp_getdappmenuindex", dapp_getdappmenuindex},
            {"dapp_set", admins_only<dapp_set>}};
}

}  // namespace vy
