/*
 * Answers requests about the categories in dappsquaretype and about the dapps shown under them. A
 * category write checks for a number already in use, runs its statement, and lets category_written
 * turn the outcome into a reply. A view picks a condition and a split column, and put_lists runs
 * square_list twice with them, once per value of the split. The two halves meet in the number: a
 * category's itype is matched against a dapp's apptype.
 */
#include "dapp/dapp_square.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "dapp/dapp_rows.h"
#include "messaging/listing.h"
#include "messaging/message_rows.h"

namespace vy {

namespace {

// A result code of the category writes; kOwnDapps has the same value but is a requested view, and
// the two are unrelated.
constexpr int64_t kTaken = -1;
constexpr int64_t kFeatured = 0;
constexpr int64_t kOwnDapps = -1;
constexpr const char* kOwnDappsName = "我创建的";

Value done() { return Value::of({{"result", 1}, {"status", true}}); }
Value taken() { return Value::of({{"result", kTaken}, {"status", false}}); }

struct Category {
    std::string sname;
    int64_t itype = 1;
    Value orderid;
};

// The number falls back to 1, so an add without `itype` is refused once some category holds 1.
Category read_category(const Call& call) {
    return {request_text(call.data["sname"]), numint(call.data["itype"], 1), numresult(call.data["orderid"], 0)};
}

// Another category than `sid` has the number.
bool number_taken(Database& db, int64_t itype, const std::string& sid) {
    // The row with the given sid is left out, so saving a category under its present number is no
    // clash.
    return first_row_or_throw(db, "SELECT sid FROM dappsquaretype WHERE itype = ? AND sid <> ? LIMIT 1", {itype, sid})
        .is_present();
}

// A write that lost to another category with the same number is that refusal; any other
// failure is the statement's own.
Value category_written(Database& db, const DbResult& result, const Category& category, const std::string& sid) {
    if (result.ok) return done();
    // This second look runs only after a failure: two requests can both pass the callers' own
    // check before either has written.
    if (number_taken(db, category.itype, sid)) return taken();
    return Value::of({{"result", 0}, {"status", false}, {"msg", result.error}});
}

// One list of a view: the visible dapps that also pass `where`, owners' names read at once.
Value square_list(const Call& call, int64_t viewer, const std::string& where, std::vector<Value> params,
                  const char* order) {
    Database& db = call.node.db;
    SqlFragment from = visible_dapps(db, viewer, call.data["permissions"], call.data["constraints"]);
    // Bind values must follow the placeholders in the text: the joins first, then the condition,
    // then the limit. For own dapps of user 7 in the hot list that is the join values, 7, 1, and
    // the row limit.
    params.insert(params.begin(), from.params.begin(), from.params.end());
    params.emplace_back(max_list_rows(call.node.settings));
    std::vector<Value> rows =
        db.rowsa("SELECT a.* " + from.sql + " WHERE " + where + " ORDER BY " + order + " LIMIT ?", params);
    std::vector<int64_t> owners;
    for (const Value& row : rows) owners.push_back(numint(row["vyid"]));
    // One user may own several of the dapps, so an id can repeat in `owners`; the names come back
    // keyed by id.
    std::map<int64_t, Value> names = owners.empty() ? std::map<int64_t, Value>{} : getvyidinfos(db, owners);
    Value list = Value::record();
    for (const Value& row : rows) {
        Value shown = with_decoded_source(dapp_numbers(row));
        // `names` cannot be const: operator[] creates an empty entry for an owner the lookup did
        // not return.
        shown.set("svyname", names[numint(row["vyid"])]["svyname"]);
        list.push(shown);
    }
    return list;
}

void put_list(Value& dapplist, const char* key, Value list) {
    if (list.size() > 0) dapplist.set(key, std::move(list));
}

// The hot and the new list of a view: `split` is 1 for the hot list and 0 for the new one.
void put_lists(const Call& call, Value& dapplist, int64_t viewer, const std::string& where,
               const std::vector<Value>& params, const char* split, const char* order) {
    // The split placeholder is added last, so its value goes last too: "a.vyid = ?" with {7}
    // becomes "a.vyid = ? AND a.dapphot = ?" with {7, 1} and then {7, 0}. A condition made of ORs
    // has to arrive in parentheses, or the AND would bind to its last branch alone. Rows with a
    // null in the split column land in neither list.
    for (int64_t hot : {1, 0}) {
        std::vector<Value> with_split = params;
        with_split.emplace_back(hot);
        put_list(dapplist, hot ? "orghotlist" : "orgnewlist",
                 square_list(call, viewer, where + " AND a." + split + " = ?", with_split, order));
    }
}

// Ascending, so when there are more dapps than the limit, the ones with the lowest ids are shown.
constexpr const char* kDatabaseOrder = "a.id";

}  // namespace

Value dapp_getdappsquaretype(Call& call) {
    const bool numbered_only = numint(call.data["type"]) > 0;
    std::vector<Value> rows =
        call.node.db.rowsa(std::string("SELECT sid, sname, itype, orderid FROM dappsquaretype") +
                           (numbered_only ? " WHERE itype > 0" : "") + " ORDER BY orderid, itype");
    for (Value& row : rows) row = with_numbers(row, {"itype", "orderid"});
    return Value::of({{"dappsquaretype", row_list(rows)}, {"status", true}});
}

// The reply does not carry the new sid; a caller that needs it has to read the categories again.
Value adddappsquaretype(Call& call) {
    Database& db = call.node.db;
    if (fields_exceed(call.node.settings, call.data, {"sname"})) return text_too_long();
    const Category category = read_category(call);
    if (number_taken(db, category.itype, "")) return taken();
    const std::string sid = vycuuid();
    return category_written(db,
                            db.exec("INSERT INTO dappsquaretype (sid, sname, itype, orderid) VALUES (?, ?, ?, ?)",
                                    {sid, category.sname, category.itype, category.orderid}),
                            category, sid);
}

Value editdappsquaretype(Call& call) {
    Database& db = call.node.db;
    if (fields_exceed(call.node.settings, call.data, {"sname"})) return text_too_long();
    const Category category = read_category(call);
    const std::string sid = request_text(call.data["sid"]);
    if (number_taken(db, category.itype, sid)) return taken();
    return category_written(db,
                            db.exec("UPDATE dappsquaretype SET sname = ?, itype = ?, orderid = ? WHERE sid = ?",
                                    {category.sname, category.itype, category.orderid, sid}),
                            category, sid);
}

Value deldappsquaretype(Call& call) {
    // The reply depends on whether the statement ran, and the number of rows it removed is not
    // looked at.
    DbResult deleted = call.node.db.exec("DELETE FROM dappsquaretype WHERE sid = ?", {request_text(call.data["sid"])});
    if (!deleted.ok) return Value::of({{"result", 0}, {"status", false}, {"msg", deleted.error}});
    return done();
}

Value dapp_getdappsquare(Call& call) {
    Database& db = call.node.db;
    const int64_t viewer = numint(acting_user(call, "vyid"));
    const int64_t type = numint(call.data["type"]);
    Value dapplist = Value::record();
    // This view needs no category row and returns before the lookup. square_list still applies the
    // visibility joins, so owning a dapp is not enough to see it here.
    if (type == kOwnDapps) {
        put_lists(call, dapplist, viewer, "a.vyid = ?", {viewer}, "dapphot", kDatabaseOrder);
        dapplist.set("name", kOwnDappsName).set("type", type);
        return Value::of({{"dapplist", dapplist}, {"vyid", viewer}});
    }
    // The order makes the choice of name repeatable if several categories share the number.
    Value category = first_row_or_throw(
        db, "SELECT sname, itype FROM dappsquaretype WHERE itype = ? ORDER BY orderid, sid LIMIT 1", {type});
    if (category.is_present()) {
        // The featured view takes dapps of every apptype; "1 = 1" merely gives put_lists a
        // condition to extend with AND. A category row numbered 0 must still exist for the lists
        // to appear.
        if (type == kFeatured) put_lists(call, dapplist, viewer, "1 = 1", {}, "dappgood", kDatabaseOrder);
        else put_lists(call, dapplist, viewer, "a.apptype = ?", {type}, "dapphot", kDatabaseOrder);
    }
    dapplist.set("name", request_text(category["sname"])).set("type", type);
    return Value::of({{"dapplist", dapplist}, {"vyid", viewer}});
}

Value dapp_getdappsquaresearch(Call& call) {
    const std::string keyword = request_text(call.data["keyword"]);
    if (exceeds(keyword, search_text_limit(call.node.settings))) return text_too_long();
    const int64_t viewer = numint(acting_user(call, "vyid"));
    const SqlFragment match = dapp_text_match(keyword);
    Value dapplist = Value::record();
    // Each of the two lists binds the four patterns again, followed by its own split value and the
    // limit.
    put_lists(call, dapplist, viewer, match.sql, match.params, "dapphot", "a.createdate DESC, a.id DESC");
    return Value::of({{"dapplist", dapplist}, {"vyid", viewer}});
}

FunctionTable dapp_square_functions() {
    // The category writes hold no check of the user themselves, so the admins_only wrapper in this
    // table is what restricts them.
    return {{"dapp_getdappsquaretype", dapp_getdappsquaretype},
            {"adddappsquaretype", admins_only<adddappsquaretype>},
            {"editdappsquaretype", admins_only<editdappsquaretype>},
            {"deldappsquaretype", admins_only<deldappsquaretype>},
            {"dapp_getdappsquare", dapp_getdappsquare},
            {"dapp_getdappsquaresearch", dapp_getdappsquaresearch}};
}

}  // namespace vy
