/*
 * Serves the homepage functions on rows of dapp_homepageindex and its content tables. `add` and
 * `copy` pass the same checks, build their insert statements around one fresh sid and hand them to
 * `create_page`, which commits them together and only then stores the audience scope. `edit`
 * rewrites the page texts and the organisation's address in one transaction, then stores the scope
 * the same way. `list` joins each item with its organisation's address, and `info` gathers one
 * page with its visible columns and scope.
 */
#include "org/homepage_pages.h"

#include <map>
#include <stdexcept>
#include <vector>

#include "content/list_item.h"
#include "core/lib/call.h"
#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/scope.h"
#include "core/lib/sql_text.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"
#include "org/homepage_content.h"

namespace vy {

namespace {

// Stored as `itype` when the request gives none.
constexpr int64_t kDefaultPageKind = 1;
// This text is data, written as the name of the column a newly added page starts with; it is
// Chinese for "home page". Changing it affects later pages only, since existing rows keep the name
// they were given.
constexpr const char* kHomeColumn = "首页";
constexpr int64_t kHomeColumnKind = 2;
constexpr const char* kDefaultBanner = "/img/homepage/defaultbanner.png";

// The page texts a client sets on add, copy and edit.
constexpr const char* kPageTexts[] = {"title",      "descritption", "keyword", "logo",
                                      "background", "srclist",      "styleid", "color"};


// Success is result 0 here, while `info` answers 1 on success, so a caller cannot test both the
// same way.
Value saved(const std::string& sid, const Value& constraints) {
    return Value::of({{"result", 0}, {"status", true}, {"sid", sid}, {"constraints", constraints}});
}


// `list` reads through this description and `remove` deletes through it, so both agree on which
// table and key columns make up a page.
const ItemTable kPages{"dapp_homepageindex", "sid", "appid"};

// `orgid` has to stay among the added fields: `with_page_addresses` reads it from every item to
// find the address.
const ListItemShape kPageItem{.cmd = "homepage",
                              .caption_column = "title",
                              .abstract_column = "descritption",
                              .itype_column = "itype",
                              .with_readcount = false,
                              .added = {{"logo", "logo"}, {"orgid", "orgid"}}};

// `list` and `page_row` take `appid` from this record, so a page is listed under the app whose
// permissions came with the request that created it.
const Value& permissions_of(const Call& call) { return require_permissions(call.data); }

// Runs after the page rows are committed. Its result travels back to the client as `constraints`
// and does not undo the page.
Value save_scope(Call& call, const std::string& sid, int64_t vyid, const Value& permissions) {
    return save_protocol3_scope(call.node.db, sid, vyid, permissions, call.data["constraints"], caller_is_admin(call));
}

// Each item's `url`: its organisation's address, empty when unset, absent without the row.
Value with_page_addresses(Database& db, const Value& glist) {
    // Collecting the ids first lets one query serve the whole list instead of one per item. Two
    // items of the same organisation only repeat an id inside the IN list, which changes nothing.
    std::vector<Value> orgids;
    for (size_t i = 1; i <= glist.seq_len(); ++i) orgids.emplace_back(numint(glist[int64_t(i)]["orgid"]));
    std::map<int64_t, std::string> addresses;
    // An empty list must skip the query, because it would leave `IN ()` with no placeholder
    // between the brackets.
    if (!orgids.empty())
        for (const Value& org : db.rowsa("SELECT orgid, homepage FROM orgreg WHERE orgid IN (" +
                                             placeholders(orgids.size()) + ")",
                                         orgids))
            addresses.emplace(numint(org["orgid"]), request_text(org["homepage"]));
    // The items are rebuilt into a new record in their old order; positions run from 1 to
    // `seq_len()`, hence the loop bounds.
    Value items = Value::record();
    for (size_t i = 1; i <= glist.seq_len(); ++i) {
        Value item = glist[int64_t(i)];
        if (auto address = addresses.find(numint(item["orgid"])); address != addresses.end())
            item.set("url", address->second);
        items.push(std::move(item));
    }
    return items;
}

// Covers the same fields that `page_row` and `edit` write, so a text added to `kPageTexts` is
// limited and stored without further change. One field over the limit refuses the whole request.
bool page_texts_exceed(const Call& call) {
    int64_t limit = client_text_limit(call.node.settings);
    for (const char* field : kPageTexts)
        if (exceeds(call.data[field], limit)) return true;
    return false;
}

// Asked twice while a page is created: before the insert to refuse early, and after a failed
// transaction to tell a page made meanwhile from another database error.
bool org_has_page(Database& db, int64_t orgid) {
    return first_row_or_throw(db, "SELECT id FROM dapp_homepageindex WHERE orgid = ? LIMIT 1", {orgid}).is_present();
}

// Both callers turn away a vyid of 0 before asking, so an anonymous user is not compared with the
// organisation's creator.
bool is_creator(Database& db, int64_t orgid, int64_t vyid) {
    return numint(getorginfo(db, orgid)["createvyid"]) == vyid;
}

// The checks add and copy share, in their order: acting user and organisation (-1), the
// organisation's creator (-3), no page yet (-4). 0 when they pass.
int64_t new_page_check(Database& db, int64_t vyid, int64_t orgid) {
    if (vyid == 0 || orgid == 0) return -1;
    if (!is_creator(db, orgid, vyid)) return -3;
    if (org_has_page(db, orgid)) return -4;
    return 0;
}

// Columns, marks and parameters grow in step: six fixed ones plus the eight of `kPageTexts` give
// 14 of each. The field names are joined into the SQL, which is why they come from the constant
// list, while the values are bound. Each name must match its column letter for letter,
// "descritption" included.
Statement page_row(const Call& call, const std::string& sid, int64_t vyid, int64_t orgid, const Value& permissions) {
    std::vector<Value> params{
        sid, vyid, orgid, numint(call.data["itype"], kDefaultPageKind), request_text(permissions["appid"]), now_text()};
    std::string columns = "sid, vyid, orgid, itype, appid, createdate";
    std::string marks = "?, ?, ?, ?, ?, ?";
    for (const char* field : kPageTexts) {
        columns += std::string(", ") + field;
        marks += ", ?";
        params.push_back(request_text(call.data[field]));
    }
    return {"INSERT INTO dapp_homepageindex (" + columns + ") VALUES (" + marks + ")", params};
}

// The address depends only on the host setting and the orgid. Writing it again on edit therefore
// changes it only if the setting has changed since, or the column held something else.
Statement address_row(const Settings& settings, int64_t orgid) {
    return {"UPDATE orgreg SET homepage = ? WHERE orgid = ?", {homepage_address(settings, orgid), orgid}};
}

// Status 0 is what makes the column appear in `info`, which selects on it, and orderid 0 puts it
// ahead of columns with a higher order.
Statement home_column_row(const std::string& pageid) {
    return {
        "INSERT INTO dapp_homepagemenu (sid, pageid, sname, itype, modid, styleid, orderid, appid, status, surl, "
        "opentype) VALUES (?, ?, ?, ?, '', '', 0, '', 0, '', 0)",
        {vycuuid(), pageid, kHomeColumn, kHomeColumnKind}};
}

// Gives an added page a banner from the start. A copied page does not get this row, as it takes
// over the banners of its source.
Statement default_banner_row(const std::string& pageid) {
    return {
        "INSERT INTO dapp_homepagebanner (sid, pageid, itype, jumptype, orderid, opentype, url, appid, spic) "
        "VALUES (?, ?, 0, 0, 0, 0, '', '', ?)",
        {vycuuid(), pageid, kDefaultBanner}};
}

// The copied page's banners, columns, modules and detail row, each under the new page.
std::vector<Statement> copied_rows(Database& db, const std::string& from, const std::string& to) {
    // Only reads and collects; nothing is written until the caller's transaction runs. Each
    // banner, column and module gets a sid of its own, since the source rows keep theirs, and only
    // the pageid points to the new page.
    std::vector<Statement> rows;
    for (const Value& banner : db.rowsa("SELECT * FROM dapp_homepagebanner WHERE pageid = ?", {from}))
        rows.push_back(
            {"INSERT INTO dapp_homepagebanner (sid, pageid, itype, jumptype, orderid, opentype, url, appid, "
             "spic) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {vycuuid(), to, banner["itype"], banner["jumptype"], banner["orderid"], banner["opentype"], banner["url"],
              banner["appid"], banner["spic"]}});
    // There is no filter on status, so hidden columns are copied too and stay hidden under the new
    // page.
    for (const Value& menu : db.rowsa("SELECT * FROM dapp_homepagemenu WHERE pageid = ?", {from}))
        rows.push_back(
            {"INSERT INTO dapp_homepagemenu (sid, pageid, sname, itype, modid, styleid, orderid, appid, "
             "status, surl, opentype) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {vycuuid(), to, menu["sname"], menu["itype"], menu["modid"], menu["styleid"], menu["orderid"],
              menu["appid"], menu["status"], menu["surl"], menu["opentype"]}});
    for (const Value& module : db.rowsa("SELECT * FROM dapp_homepagemodule WHERE pageid = ?", {from}))
        rows.push_back(
            {"INSERT INTO dapp_homepagemodule (sid, pageid, sname, styleid, orderid, appid, status) "
             "VALUES (?, ?, ?, ?, ?, ?, ?)",
             {vycuuid(), to, module["sname"], module["styleid"], module["orderid"], module["appid"],
              module["status"]}});
    // The detail row has no sid and hangs on the pageid alone. A source without one is no error:
    // the copy then has none either.
    Value detail = first_row_or_throw(db, "SELECT * FROM dapp_homepagedetial WHERE pageid = ? LIMIT 1", {from});
    if (detail.is_present())
        rows.push_back(
            {"INSERT INTO dapp_homepagedetial (pageid, srvconsulting, srvtel, srvemail, srvwx, srvweibo, "
             "srvdisplay, orgname, orgtel, orgfax, orgaddress, orgemail, orgrecord, orgdisplay) VALUES "
             "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             {to, detail["srvconsulting"], detail["srvtel"], detail["srvemail"], detail["srvwx"], detail["srvweibo"],
              numint(detail["srvdisplay"]), detail["orgname"], detail["orgtel"], detail["orgfax"], detail["orgaddress"],
              detail["orgemail"], detail["orgrecord"], numint(detail["orgdisplay"])}});
    return rows;
}

// Writes a new page with its first rows in one transaction, then its scope. The organisation's
// one page is decided by its unique key: a page made meanwhile answers -4 and this one writes
// nothing.
Value create_page(Call& call, int64_t vyid, int64_t orgid, const Value& permissions, std::vector<Statement> rows,
                  const std::string& sid) {
    Database& db = call.node.db;
    TransactionResult written = db.transaction(rows);
    if (!written.committed) {
        if (org_has_page(db, orgid)) return refusal_code(-4);
        return write_failed(written.error);
    }
    // The scope is saved under the new sid only after the commit, so a page that was not written
    // leaves no scope behind.
    return saved(sid, save_scope(call, sid, vyid, permissions));
}

// The checks come first and the text limit after them, so a user who may not create the page gets
// that code even with overlong texts. The sid is made before the statements because the page, its
// first column and its banner all carry it.
Value add(Call& call) {
    const Value& permissions = permissions_of(call);
    Database& db = call.node.db;
    int64_t vyid = numint(acting_user(call, "vyid"));
    int64_t orgid = numint(call.data["orgid"]);
    // A non-zero code counts as true here, so the branch is taken for -1, -3 and -4 and skipped
    // for 0.
    if (int64_t refused = new_page_check(db, vyid, orgid)) return refusal_code(refused);
    if (page_texts_exceed(call)) return text_too_long();
    std::string sid = vycuuid();
    return create_page(call, vyid, orgid, permissions,
                       {page_row(call, sid, vyid, orgid, permissions), address_row(call.node.settings, orgid),
                        home_column_row(sid), default_banner_row(sid)},
                       sid);
}

// Only the content rows come from the page named by `copysid`. The title, logo and other texts of
// the new page are taken from the request, as in `add`, and so is its `itype`.
Value copy(Call& call) {
    const Value& permissions = permissions_of(call);
    Database& db = call.node.db;
    int64_t vyid = numint(acting_user(call, "vyid"));
    int64_t orgid = numint(call.data["orgid"]);
    std::string from = request_text(call.data["copysid"]);
    if (from.empty()) return refusal_code(-1);
    if (int64_t refused = new_page_check(db, vyid, orgid)) return refusal_code(refused);
    // Checked before the texts and before any row is read for copying: a `copysid` that names no
    // page answers -5 instead of producing a page without content.
    if (first_row_or_throw(db, "SELECT id FROM dapp_homepageindex WHERE sid = ? LIMIT 1", {from}).is_absent())
        return refusal_code(-5);
    if (page_texts_exceed(call)) return text_too_long();
    std::string sid = vycuuid();
    // No default column or banner is added here, or the copy would show them next to the ones
    // taken from its source.
    std::vector<Statement> rows{page_row(call, sid, vyid, orgid, permissions), address_row(call.node.settings, orgid)};
    for (Statement& copied : copied_rows(db, from, sid)) rows.push_back(std::move(copied));
    return create_page(call, vyid, orgid, permissions, std::move(rows), sid);
}

// Changes the texts, the address and the scope; `itype`, `appid` and the page's `vyid` stay as
// they were when it was created.
Value edit(Call& call) {
    const Value& permissions = permissions_of(call);
    Database& db = call.node.db;
    int64_t vyid = numint(acting_user(call, "vyid"));
    int64_t orgid = numint(call.data["orgid"]);
    std::string sid = request_text(call.data["sid"]);
    if (vyid == 0 || orgid == 0) return refusal_code(-1);
    if (!is_creator(db, orgid, vyid)) return refusal_code(-3);
    // The creator check above covers only the orgid sent by the client. This one ties the sid to
    // that organisation; without it, the creator of one organisation could edit another's page by
    // naming its sid. A missing page gets the same -3.
    Value page = first_row_or_throw(db, "SELECT orgid FROM dapp_homepageindex WHERE sid = ? LIMIT 1", {sid});
    if (page.is_absent() || numint(page["orgid"]) != orgid) return refusal_code(-3);
    if (page_texts_exceed(call)) return text_too_long();

    std::string sets;
    std::vector<Value> params;
    for (const char* field : kPageTexts) {
        // The first field gets no leading comma. Every text column is set on each edit, not just
        // those present in the request, so a client has to send unchanged texts along.
        sets += std::string(sets.empty() ? "" : ", ") + field + " = ?";
        params.push_back(request_text(call.data[field]));
    }
    // The sid must be pushed last, as its placeholder stands in the WHERE clause after all the SET
    // ones.
    params.push_back(sid);
    TransactionResult written = db.transaction(
        {{"UPDATE dapp_homepageindex SET " + sets + " WHERE sid = ?", params}, address_row(call.node.settings, orgid)});
    if (!written.committed) return write_failed(written.error);
    return saved(sid, save_scope(call, sid, vyid, permissions));
}

// The page goes with its plugin rows and content; the organisation's address, staff and the
// page's linked dapps stay.
Value remove(Call& call) {
    Database& db = call.node.db;
    std::string sid = request_text(call.data["sid"]);
    if (sid.empty()) return refusal_code(-1);
    int64_t orgid = homepage_org(db, sid);
    // No page: nothing is deleted, above all no other item's plugin rows of that id.
    if (orgid == 0) return Value::of({{"result", 0}, {"status", true}, {"sid", sid}});
    if (!may_edit_homepage(call, db, orgid)) return permission_denied();
    std::vector<Statement> content;
    // Each of these tables is keyed by `pageid`. A new content table has to be added here and in
    // `copied_rows`, or its rows would outlive the page and be left out of copies.
    for (const char* table : {"dapp_homepagebanner", "dapp_homepagemenu", "dapp_homepagemodule", "dapp_homepagedetial"})
        content.push_back({std::string("DELETE FROM ") + table + " WHERE pageid = ?", {sid}});
    return delete_item(db, kPages, sid, {}, content).set("sid", sid);
}

// The pages of the request's app that the acting user may see, newest first. A page size of
// 0 or below gives an empty page with the real count.
Value list(Call& call) {
    const Value& permissions = permissions_of(call);
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    std::string appid = request_text(permissions["appid"]);
    // These values stand only for a page size of 0 or below; for anything larger, `read_list_page`
    // replaces them. A request without `pagesize` counts as 10 and so takes that second path.
    ListPage page{numint(call.data["page"]), numint(call.data["pagesize"], 10), std::nullopt};
    if (page.pagesize > 0) page = read_list_page(call.node.settings, call.data, 10);
    // The audience filter and the app condition go into the same query, so the record count covers
    // just the pages this viewer can see in this app.
    ItemListQuery query{kPages,
                        protocol3_list_filter(db, viewer, permissions, call.data["constraints"], "sid"),
                        {"a.appid = ?", {appid}}};
    ItemPage rows = read_item_page(db, query, page);
    ListContext context{viewer, request_text(permissions["modid"]), appid};
    Value glist = with_page_addresses(db, fill_list_items(db, kPages, kPageItem, context, rows.rows));
    return glist_reply(page, std::move(glist), rows.recordcount);
}

// Either the sid or the orgid is enough to find the page. Result -1 means no page, or no dapp row
// for its app; -2 means its organisation has no row.
Value info(Call& call) {
    Database& db = call.node.db;
    Value page = first_row_or_throw(db, "SELECT * FROM dapp_homepageindex WHERE sid = ? OR orgid = ? LIMIT 1",
                                    {request_text(call.data["sid"]), numint(call.data["orgid"])});
    Value not_found = Value::of({{"result", -1}, {"status", false}, {"total", 0}});
    if (page.is_absent()) return not_found;
    // The dapp row is needed for `modid`, which the page table does not supply.
    Value dapp = first_row_or_throw(db, "SELECT dappmodule FROM dapp WHERE appid = ? LIMIT 1", {page["appid"]});
    if (dapp.is_absent()) return not_found;
    int64_t orgid = numint(page["orgid"]);
    Value org = first_row_or_throw(db, "SELECT homepage FROM orgreg WHERE orgid = ? LIMIT 1", {orgid});
    if (org.is_absent()) return refusal_code(-2);

    std::string sid = request_text(page["sid"]);
    // Only columns with status 0 are returned. The sid breaks ties between equal orderids, so the
    // menu keeps the same order from one call to the next.
    std::vector<Value> menu =
        db.rowsa("SELECT * FROM dapp_homepagemenu WHERE pageid = ? AND status = 0 ORDER BY orderid, sid LIMIT ?",
                 {sid, max_list_rows(call.node.settings)});
    for (Value& column : menu) column = with_numbers(column, {"itype", "orderid", "status", "opentype"});
    Value sinfo = with_numbers(page, {"id", "vyid", "orgid", "itype"});
    sinfo.set("modid", request_text(dapp["dappmodule"]));
    sinfo.set("constraintlist", getconstraintscope(db, sid));
    return Value::of({{"sinfo", sinfo},
                      {"menulist", row_list(menu)},
                      {"homepage", request_text(org["homepage"])},
                      {"result", 1},
                      {"status", true}});
}

}  // namespace

// Without a `server.host` setting the host part is empty, so the setting has to be in place before
// pages are added; the address is stored, not computed on reading.
std::string homepage_address(const Settings& settings, int64_t orgid) {
    return "https://" + settings.text("server", "host", "") + "/homepage.html#/?id=" + std::to_string(orgid) +
           "&type=1";
}

// The delete handler is called `remove` because `delete` is a reserved word in C++; clients still
// call it by "delete".
FunctionTable homepage_page_functions() {
    return {{"list", list}, {"info", info}, {"add", add}, {"copy", copy}, {"edit", edit}, {"delete", remove}};
}

}  // namespace vy
