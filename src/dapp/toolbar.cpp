/*
 * Lists and edits the rows of `dapptoolbar`. toolbar_set validates the request, settles the
 * entry's sid and leaves the statement to write_entry, which builds its values with entry_fields.
 * Each add or edit resolves the dapp to an app id and stores it, and toolbar_getlist later uses
 * that id to find the dapp's module and style.
 */
#include "dapp/toolbar.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"

namespace vy {

namespace {

enum EditType : int64_t { kAdd = 0, kEdit = 1, kDelete = 2 };

// The app id of the dapp an entry opens, named by the dapp's sid or its own app id.
std::string app_of_dapp(Database& db, const std::string& dappid) {
    // The sid is tried first, so it wins if the same text is one dapp's sid and another's app id.
    if (dappid.empty()) return "";
    for (const char* column : {"sid", "appid"}) {
        Value dapp = first_row_or_throw(db, std::string("SELECT appid FROM dapp WHERE ") + column + " = ? LIMIT 1", {dappid});
        if (dapp.is_present()) return request_text(dapp["appid"]);
    }
    return "";
}

std::string text_of(const Call& call, const char* field) { return request_text(call.data[field]); }

// The entry's fields in the order the add and the edit write them, its dapp's app id last.
std::vector<Value> entry_fields(Call& call) {
    // The order is a contract with both statements in write_entry. The time falls on `createdate`
    // in an add and on `editdate` in an edit.
    std::string dappid = text_of(call, "dappid");
    return {numint(call.data["itype"]),
            dappid,
            text_of(call, "dappicon"),
            text_of(call, "dappname"),
            text_of(call, "dapplink"),
            text_of(call, "mobiledapplink"),
            numint(call.data["orderid"]),
            text_of(call, "dappcmd"),
            now_text(),
            app_of_dapp(call.node.db, dappid)};
}

DbResult write_entry(Call& call, int64_t edittype, const std::string& sid) {
    Database& db = call.node.db;
    if (edittype == kDelete) return db.exec("DELETE FROM dapptoolbar WHERE sid = ?", {sid});
    std::vector<Value> fields = entry_fields(call);
    // The sid comes last because it is the UPDATE's final placeholder; the INSERT lists its
    // columns to suit.
    fields.push_back(sid);
    if (edittype == kAdd)
        return db.exec(
            "INSERT INTO dapptoolbar (itype, dappid, dappicon, dappname, dapplink, mobiledapplink, orderid, dappcmd, "
            "createdate, appid, sid, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
            fields);
    return db.exec(
        "UPDATE dapptoolbar SET itype = ?, dappid = ?, dappicon = ?, dappname = ?, dapplink = ?, mobiledapplink = ?, "
        "orderid = ?, dappcmd = ?, editdate = ?, appid = ?, status = 1 WHERE sid = ?",
        fields);
}

}  // namespace

Value toolbar_getlist(Call& call) {
    Value dappcmd = call.data["dappcmd"];
    // Subqueries with LIMIT 1 keep one row per entry; a join would repeat an entry if two dapps
    // shared an app id, which the index on it does not forbid.
    std::vector<Value> entries = call.node.db.rowsa(
        "SELECT t.*, (SELECT d.dappmodule FROM dapp d WHERE d.appid = t.appid LIMIT 1) AS dappmodule, "
        "(SELECT d.istyle FROM dapp d WHERE d.appid = t.appid LIMIT 1) AS dappstyle "
        "FROM dapptoolbar t WHERE t.dappcmd = ? ORDER BY t.orderid, t.createdate",
        {request_text(dappcmd)});
    for (Value& entry : entries) entry = with_numbers(entry, {"itype", "orderid", "status"});
    return Value::of({{"toolbarlist", row_list(entries)}, {"dappcmd", dappcmd}});
}

Value toolbar_set(Call& call) {
    int64_t edittype = numint(call.data["edittype"]);
    // write_entry treats whatever is neither add nor delete as an edit, so other values must stop
    // here.
    if (edittype != kAdd && edittype != kEdit && edittype != kDelete)
        throw std::runtime_error("edittype must be 0, 1 or 2");
    if (fields_exceed(call.node.settings, call.data,
                      {"sid", "dappcmd", "dappid", "dappicon", "dappname", "dapplink", "mobiledapplink"}))
        return text_too_long();
    std::string sid = edittype == kAdd ? uuid() : text_of(call, "sid");
    DbResult result = write_entry(call, edittype, sid);
    // `result` is a number on success and a text on failure, so callers should test `status`
    // first.
    return Value::of({{"result", result.ok ? Value(result.count) : Value(result.error)},
                      {"status", result.ok},
                      {"sid", sid},
                      {"edittype", edittype}});
}

}  // namespace vy
