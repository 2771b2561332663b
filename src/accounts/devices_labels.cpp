/*
 * Keeps two per-account tables, devices and labels, behind one set of helpers: a KeptRows record
 * describes a table, and adding and editing build their SQL from it. The two set functions check
 * text lengths, resolve the account, read the column values and then branch on `edittype`; the get
 * and page functions read rows back for an account resolved the same way. Edits and deletes name
 * the account in their WHERE clause, so an `id` from the request reaches only that account's rows.
 */
#include "accounts/devices_labels.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/account_admin.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/listing.h"

namespace vy {

namespace {

enum EditType : int64_t { kAdd = 0, kEdit = 1, kDelete = 2 };

constexpr int64_t kDefaultRowsPerAccount = 100;

// `text` decides both how a value is read from the request (as text or as a number) and whether
// its length is checked.
struct KeptColumn {
    const char* name;
    bool text;
};

// A table of rows an account keeps: the columns a request edits, its numeric columns, the
// setting that bounds how many rows one account may keep, and the column, if any, that says
// whether a row was added (0) or edited (1).
struct KeptRows {
    // Table and column names are joined straight into the SQL text, so they must be constants of
    // the program and never come from a request.
    const char* table;
    // This order fixes the order of the bound values: column_values, add_row and edit_row all walk
    // the list the same way.
    std::vector<KeptColumn> columns;
    std::vector<const char*> numbers;
    const char* bound_key;
    // With nullptr, add_row and edit_row leave the column out of their statements.
    const char* state_column;
};

// `deviceid` must stay the first column, because deleting a device takes its value from
// `values[0]`.
const KeptRows kDevices{"userdevice",
                        {{"deviceid", true}, {"devicename", true}, {"devicepath", true}},
                        {"id", "vyid", "istatus"},
                        "max_devices",
                        "istatus"};
const KeptRows kLabels{"userlabel", {{"labeltype", false}, {"labelcontent", true}}, {"id", "vyid", "labeltype"},
                       "max_labels", nullptr};

std::vector<Value> column_values(const KeptRows& kind, const Value& d) {
    std::vector<Value> values;
    for (const KeptColumn& column : kind.columns)
        values.push_back(column.text ? Value(request_text(d[column.name])) : Value(numint(d[column.name])));
    return values;
}

// Only text columns are measured; the numeric ones are read through numint and have no length to
// bound.
bool texts_too_long(const Call& call, const KeptRows& kind) {
    for (const KeptColumn& column : kind.columns)
        if (column.text && fields_exceed(call.node.settings, call.data, {column.name})) return true;
    return false;
}

// The answer when no account can be acted on, or when an edit cannot tell which row is meant.
Value refused(int64_t vyid) { return Value::of({{"result", false}, {"status", -1}, {"vyid", vyid}}); }

Value edit_reply(const DbResult& r, int64_t vyid, int64_t edittype) {
    Value reply = statement_outcome(r);
    reply.set("vyid", vyid);
    reply.set("edittype", edittype);
    return reply;
}

// Adds the row unless the account keeps as many as the setting allows already; the count
// and the insert are one statement. A full account answers {result false, status -2, vyid}.
Value add_row(Call& call, const KeptRows& kind, int64_t vyid, const std::vector<Value>& values) {
    std::string columns = "vyid";
    std::string placeholders = "?";
    for (const KeptColumn& column : kind.columns) {
        columns += std::string(", ") + column.name;
        placeholders += ", ?";
    }
    // The state is a literal 0, not a bound value, so it adds no parameter. Devices get `vyid,
    // deviceid, devicename, devicepath, istatus` with `?, ?, ?, ?, 0`.
    if (kind.state_column) {
        columns += std::string(", ") + kind.state_column;
        placeholders += ", 0";
    }
    // Parameters follow the question marks from left to right: the new row's account and values,
    // then the account to count, then the bound.
    std::vector<Value> params{vyid};
    params.insert(params.end(), values.begin(), values.end());
    params.push_back(vyid);
    params.push_back(call.node.settings.number("accounts", kind.bound_key, kDefaultRowsPerAccount));
    // The COUNT(*) subquery yields one row even for an account that keeps nothing, so the SELECT
    // gives one row to insert or none. With a bound of 100, a count of 99 still inserts and a
    // count of 100 does not.
    DbResult added = call.node.db.exec("INSERT INTO " + std::string(kind.table) + " (" + columns + ") SELECT " +
                                           placeholders + " FROM (SELECT COUNT(*) AS n FROM " +
                                           kind.table + " WHERE vyid = ?) kept WHERE kept.n < ?",
                                       params);
    // Success with no row inserted means a full account; a failed statement goes on to edit_reply
    // and is reported there.
    if (added.ok && added.count == 0) return Value::of({{"result", false}, {"status", -2}, {"vyid", vyid}});
    return edit_reply(added, vyid, kAdd);
}

// The one row an edit without `id` may act on: the account's only row of the kind.
std::optional<int64_t> only_row(Database& db, const KeptRows& kind, int64_t vyid) {
    // Two rows are enough to tell a single row from several, so LIMIT 2 spares reading the rest.
    // With none or several the edit is refused instead of guessing.
    std::vector<Value> rows =
        db.rowsa("SELECT id FROM " + std::string(kind.table) + " WHERE vyid = ? ORDER BY id LIMIT 2", {vyid});
    if (rows.size() != 1) return std::nullopt;
    return numint(rows.front()["id"]);
}

// The row an edit acts on: the one `id` names, else the account's only one.
std::optional<int64_t> edited_row(Call& call, const KeptRows& kind, int64_t vyid) {
    // Whether this row belongs to the account is not checked here; the UPDATE does so through its
    // `vyid` condition.
    if (call.data["id"].is_present()) return numint(call.data["id"]);
    return only_row(call.node.db, kind, vyid);
}

// `values` is taken by value because the row id and the account are appended to it for the WHERE
// clause.
Value edit_row(Call& call, const KeptRows& kind, int64_t vyid, std::vector<Value> values) {
    std::optional<int64_t> id = edited_row(call, kind, vyid);
    if (!id) return refused(vyid);
    std::string set;
    // Sets every column of the kind, including those the request left out. For labels the text
    // becomes `labeltype = ?, labelcontent = ?`.
    for (const KeptColumn& column : kind.columns) set += std::string(set.empty() ? "" : ", ") + column.name + " = ?";
    if (kind.state_column) set += std::string(", ") + kind.state_column + " = 1";
    values.push_back(*id);
    values.push_back(vyid);
    return edit_reply(call.node.db.exec("UPDATE " + std::string(kind.table) + " SET " + set + " WHERE id = ? AND vyid = ?",
                                        values),
                      vyid, kEdit);
}

Value list_rows(Database& db, const KeptRows& kind, const std::string& sql, const std::vector<Value>& params) {
    Value list = Value::record();
    for (Value row : db.rowsa(sql, params)) {
        for (const char* column : kind.numbers) row.set(column, stored_number(row[column]));
        list.push(row);
    }
    return list;
}

}  // namespace

Value sys_user_setdevice(Call& call) {
    if (texts_too_long(call, kDevices)) return text_too_long();
    int64_t vyid = account_acted_on(call);
    if (vyid == 0) return refused(vyid);
    int64_t edittype = numint(call.data["edittype"]);
    std::vector<Value> values = column_values(kDevices, call.data);
    switch (edittype) {
    case kAdd: return add_row(call, kDevices, vyid, values);
    case kEdit: return edit_row(call, kDevices, vyid, values);
    case kDelete:
        // `values[0]` is the `deviceid`; the request's `id` plays no part in deleting a device.
        return edit_reply(call.node.db.exec("DELETE FROM userdevice WHERE vyid = ? AND deviceid = ?", {vyid, values[0]}),
                          vyid, edittype);
    // An unknown `edittype` gets an empty value, and no device statement has run.
    default: return Value();
    }
}

Value sys_user_getdevice(Call& call) {
    if (call.data["page"].is_absent()) throw std::runtime_error("sys_user_getdevice needs a page");
    // Requests count pages from 1 and device_page from 0, so page 1 becomes 0.
    return device_page(call, numint(call.data["page"]) - 1);
}

Value device_page(Call& call, int64_t page) {
    return account_rows_page(call, kDevices.table, kDevices.numbers, account_acted_on(call), page);
}

Value label_page(Call& call, int64_t page) {
    return account_rows_page(call, kLabels.table, kLabels.numbers, account_acted_on(call), page);
}

Value sys_user_setlabel(Call& call) {
    if (texts_too_long(call, kLabels)) return text_too_long();
    int64_t vyid = account_acted_on(call);
    if (vyid == 0) return refused(vyid);
    int64_t edittype = numint(call.data["edittype"]);
    std::vector<Value> values = column_values(kLabels, call.data);
    Database& db = call.node.db;
    switch (edittype) {
    case kAdd: return add_row(call, kLabels, vyid, values);
    case kEdit: return edit_row(call, kLabels, vyid, values);
    case kDelete:
        // Without an `id` the statement below removes all labels of the account, so presence is
        // tested and not the number's value.
        if (call.data["id"].is_present())
            return edit_reply(
                db.exec("DELETE FROM userlabel WHERE id = ? AND vyid = ?", {numint(call.data["id"]), vyid}), vyid,
                edittype);
        return edit_reply(db.exec("DELETE FROM userlabel WHERE vyid = ?", {vyid}), vyid, edittype);
    default: return Value();
    }
}

Value sys_user_getlabel(Call& call) {
    Database& db = call.node.db;
    int64_t vyid = account_acted_on(call);
    // COUNT(*) without GROUP BY gives a row even when the account has no labels, which is what
    // `front()` relies on.
    int64_t total = numint(db.rowsa("SELECT COUNT(*) AS n FROM userlabel WHERE vyid = ?", {vyid}).front()["n"]);
    // The list is limited by bounded_account_page, while `total` stays the full count and may
    // exceed the number of labels returned.
    Value list = list_rows(db, kLabels, "SELECT * FROM userlabel WHERE vyid = ? ORDER BY id LIMIT ?",
                           {vyid, bounded_account_page(call.node.settings, total)});
    return Value::of({{"userlabel", list}, {"total", total}});
}

FunctionTable device_label_functions() {
    return {{"sys_user_setdevice", sys_user_setdevice},
            {"sys_user_getdevice", sys_user_getdevice},
            {"sys_user_setlabel", sys_user_setlabel},
            {"sys_user_getlabel", sys_user_getlabel}};
}

}  // namespace vy
