/*
 * Stores who may see an item and where its release and review stand, and builds the SQL that
 * limits a query to the items a viewer may see. Audience entries are rows of plugin_constraint,
 * replaced as a whole in one transaction; release and review share the item's row in
 * plugin_extension, which is created on first use and updated after that. `setconstraintandmore`
 * runs the three writers in turn and reports a code for each, 1 for success and negative for a
 * refusal. On the reading side, `getconstraintandmore` joins three subqueries to the caller's
 * table, and `getconstraintscope` gives the stored settings back as a record.
 */
#include "core/lib/scope.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/schema.h"
#include "core/lib/sql_text.h"

namespace vy {

namespace {

// A request value as the text a column stores: numbers in decimal (whole floats without a
// fraction), texts as they are, anything else the empty text.
std::string stored_text(const Value& v) {
    if (v.is_text()) return v.as_text();
    if (v.is_integer()) return std::to_string(v.as_integer());
    if (v.is_float()) {
        double d = v.as_float();
        // 12.0 becomes "12", the text an integer 12 would give, while 1.5 goes to `format_float`.
        // Below 9e15 a double holds whole numbers exactly and fits int64_t; infinities and NaN
        // must not reach the cast.
        bool whole = std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15;
        return whole ? std::to_string(int64_t(d)) : format_float(d);
    }
    return "";
}

// A statement that ran but touched no row counts as not written.
bool written(const DbResult& result) { return result.ok && result.count > 0; }

// What an audience entry's text columns hold, in characters, on either database.
constexpr size_t kEntryTextLimit = 255;

// Counts the bytes that start a character and skips UTF-8 continuation bytes (10xxxxxx): "é" is
// two bytes and counts as one.
size_t utf8_length(const std::string& text) {
    return size_t(std::count_if(text.begin(), text.end(),
                                [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The private and public types are missing on purpose of the check: those entries come from
// `setconstraintdata` alone, never from a client's list.
bool is_custom_entry_type(int64_t type) {
    switch (type) {
        case kEntryCertification:
        case kEntryPerson:
        case kEntryGroup:
        case kEntryOrganisation:
        case kEntryDepartment:
        case kEntryIndustry:
        case kEntryPosition:
        case kEntryArea:
            return true;
        default:
            return false;
    }
}

// The audience entries of one item, all with the same app id and creation time, as the
// statements of one save: built before any of them runs, so that the delete and the inserts
// are one transaction and of two saves at the same moment the later wins whole.
class AudienceSave {
public:
    AudienceSave(std::string_view appid, std::string_view dappuuid)
        : appid_(appid), dappuuid_(dappuuid), now_(now_text()) {
        // The update must stay the first statement: it takes the lock row, so a second save waits
        // here until the first has committed and cannot mix its delete and inserts with it.
        statements_.push_back({"UPDATE scope_locks SET n = n + 1 WHERE name = ?", {kLockName}});
        statements_.push_back({"DELETE FROM plugin_constraint WHERE dappuuid = ?", {dappuuid_}});
    }

    // `name` and `extid` are not set: these entries need only a type and a value.
    void bare(int64_t type, std::string items) {
        statements_.push_back({"INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items, createdate) "
                               "VALUES (?, ?, ?, ?, ?, ?)",
                               {vycuuid(), appid_, dappuuid_, type, std::move(items), now_}});
    }

    // A client's entry: one of the custom types, its texts within the columns; false when not.
    bool custom(const Value& entry) {
        int64_t type = numint(entry["type"]);
        std::string items = stored_text(entry["item"]), name = stored_text(entry["name"]),
                    extid = stored_text(entry["extid"]);
        // Both checks come before the statement is added, so a refused entry leaves nothing
        // behind, while entries accepted earlier stay queued. A missing field is the empty text
        // and passes the length check.
        if (!is_custom_entry_type(type)) return false;
        for (const std::string* text : {&items, &name, &extid})
            if (utf8_length(*text) > kEntryTextLimit) return false;
        statements_.push_back({"INSERT INTO plugin_constraint (sid, appid, dappuuid, type, items, name, extid, "
                               "createdate) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                               {vycuuid(), appid_, dappuuid_, type, items, name, extid, now_}});
        return true;
    }

    // Runs the statements as one transaction and gives `code`, or the code of the step that
    // failed: -6 the lock, the delete or the private entry, -7 the public entry, -5 a custom
    // entry.
    int commit(Database& db, int code, bool is_public) const {
        // Makes the lock row on the first save ever; after that the name exists and the insert
        // does nothing. Without the row, the update in the transaction would have nothing to lock.
        db.exec(insert_ignore(db.dialect()) + " scope_locks (name, n) VALUES (?, 0)", {kLockName});
        TransactionResult done = db.transaction(statements_);
        if (done.committed) return code;
        // Steps count from 0: lock, delete, private entry, then the rest. A failure at step 3 is
        // thus the public entry for a public item and the first custom entry otherwise. A failure
        // without a step number counts as step 0 and gives -6.
        size_t step = done.failed_step.value_or(0);
        if (step <= kPrivateStep) return -6;
        return is_public ? -7 : -5;
    }

private:
    // The row of `scope_locks` that orders audience saves one after the other.
    static constexpr const char* kLockName = "audience";
    // Holds only while the constructor queues exactly two statements and the private entry is the
    // first one added after them; a new statement before it must raise this number.
    static constexpr size_t kPrivateStep = 2;

    std::string appid_, dappuuid_, now_;
    std::vector<Statement> statements_;
};

// The sid of the item's extension row, absent when it has none.
Value extension_sid(Database& db, std::string_view dappuuid) {
    return db.first("SELECT sid FROM plugin_extension WHERE dappuuid = ? LIMIT 1", {dappuuid}).row["sid"];
}

// Column names are spliced into the statement, so they must come from the code, never from a
// request; the values are bound.
bool insert_extension(Database& db, std::string_view appid, std::string_view dappuuid,
                      const std::vector<ExtensionColumn>& columns) {
    std::string names = "sid, appid, dappuuid, createdate";
    std::vector<Value> params{vycuuid(), appid, dappuuid, now_text()};
    // Names and values grow in step, which keeps each value under its own column; the placeholders
    // are counted from the values.
    for (const ExtensionColumn& column : columns) {
        names += ", " + column.name;
        params.push_back(column.value);
    }
    return written(
        db.exec("INSERT INTO plugin_extension (" + names + ") VALUES (" + placeholders(params.size()) + ")", params));
}

// `columns` must not be empty, or the SET clause would have nothing in it.
bool update_extension(Database& db, const Value& sid, const std::vector<ExtensionColumn>& columns) {
    std::string sets;
    std::vector<Value> params;
    for (const ExtensionColumn& column : columns) {
        sets += (sets.empty() ? "" : ", ") + column.name + " = ?";
        params.push_back(column.value);
    }
    // The sid goes last because its "?" stands after those of the SET clause.
    params.push_back(sid);
    return written(db.exec("UPDATE plugin_extension SET " + sets + " WHERE sid = ?", params));
}

// The review columns a state sets on an existing row; -6 or -7 when it sets none.
int examine_existing(Database& db, const Value& sid, int64_t examiner, int64_t state, std::string_view remark) {
    std::vector<ExtensionColumn> columns;
    // Going back to pending changes the status alone: the earlier examiner, time and remark stay,
    // and no examiner is needed. That is why this case comes before the examiner check.
    if (state == kReviewPending) {
        columns = {{"examinestatus", state}};
    } else if (examiner == 0 && state > kReviewPending) {
        return -6;
    } else if (state == kReviewFailed || state == kReviewPassed) {
        columns = {{"examinestatus", state},
                   {"examinevyid", examiner},
                   {"examinetime", now_text()},
                   {"examineinstructions", remark}};
    } else if (state == kReviewRevoked) {
        // A revocation has an examiner and time of its own, so those of the earlier decision stay
        // on the row. The remark column is shared and is overwritten.
        columns = {{"examinestatus", state},
                   {"unexaminevyid", examiner},
                   {"unexaminetime", now_text()},
                   {"examineinstructions", remark}};
    } else {
        return -7;
    }
    return update_extension(db, sid, columns) ? 1 : -7;
}

// The refusal shared by the writers: -1 empty appid, -2 empty dappuuid, -3 user 0, else 0.
int save_refusal(std::string_view appid, std::string_view dappuuid, int64_t user) {
    // The first failing check decides: an empty appid gives -1 even when the user is 0 as well.
    if (appid.empty()) return -1;
    if (dappuuid.empty()) return -2;
    if (user == 0) return -3;
    return 0;
}

struct ViewerCodes {
    std::string industry, area;
};

// A viewer without a profile row, or whose statement fails, has empty codes.
ViewerCodes viewer_codes(Database& db, int64_t viewer) {
    Value row = db.first("SELECT industry_code, area_code FROM userregsub WHERE vyid = ? LIMIT 1", {viewer}).row;
    return {stored_text(row["industry_code"]), stored_text(row["area_code"])};
}

// Every leading part of the code, by characters (UTF-8), from the empty text to the whole.
std::vector<std::string> code_prefixes(const std::string& code) {
    // "A01" gives "", "A", "A0" and "A01". A cut inside a multi-byte character is skipped, as half
    // a character would not be valid text. An empty code gives only "", which matches entries
    // whose `items` is empty.
    std::vector<std::string> prefixes{""};
    for (size_t end = 1; end <= code.size(); ++end)
        if (end == code.size() || (static_cast<unsigned char>(code[end]) & 0xC0) != 0x80)
            prefixes.push_back(code.substr(0, end));
    return prefixes;
}

// Appends a union branch; the first branch names the column.
void add_branch(SqlFragment& fragment, const std::string& select, std::vector<Value> params) {
    // UNION, not UNION ALL, drops repeats: an item that reaches the viewer in two ways comes out
    // once, and so does not double the caller's rows in the join.
    fragment.sql += fragment.sql.empty() ? select : " UNION " + select;
    fragment.params.insert(fragment.params.end(), params.begin(), params.end());
}

// Entries of one type that name one of the codes' prefixes.
void add_prefix_branch(SqlFragment& fragment, std::string_view appid, int64_t type, const std::string& code) {
    std::vector<std::string> prefixes = code_prefixes(code);
    // The app id is bound first because its "?" stands before the IN list.
    std::vector<Value> params{appid};
    params.insert(params.end(), prefixes.begin(), prefixes.end());
    add_branch(fragment,
               "SELECT vyscope_code.dappuuid FROM plugin_constraint vyscope_code WHERE vyscope_code.appid = ? "
               "AND vyscope_code.type = " + std::to_string(type) + " AND vyscope_code.items IN (" +
                   placeholders(prefixes.size()) + ")",
               std::move(params));
}

// How a release or review fragment tests the app id. Spliced alone, the fragment may drive
// the caller's query through the app's index. In the join text the items come from the
// visibility set; there the test stays off the index (a unary "+", which both databases
// ignore), so that SQLite, which keeps no statistics, looks each item's extension row up by
// its key instead of walking every row of the app.
enum class AppTest { Indexed, PerItem };

std::string app_test(std::string_view alias, AppTest test) {
    return std::string(test == AppTest::PerItem ? "+" : "") + std::string(alias) + ".appid = ?";
}

SqlFragment release_fragment(std::string_view appid, int64_t releasetype, std::string_view releaseitem,
                             AppTest test) {
    SqlFragment fragment{"SELECT vyscope_rel.dappuuid AS dappuuid FROM plugin_extension vyscope_rel WHERE " +
                             app_test("vyscope_rel", test),
                         {appid}};
    // A releasetype of 0 or less adds no filter and `releaseitem` is then ignored, but the item
    // must still have an extension row.
    if (releasetype > 0) {
        fragment.sql += " AND vyscope_rel.releasetype = ? AND vyscope_rel.releaseitem = ?";
        fragment.params.push_back(releasetype);
        fragment.params.push_back(releaseitem);
    }
    return fragment;
}

SqlFragment examine_fragment(std::string_view appid, int64_t state, AppTest test) {
    SqlFragment fragment{"SELECT vyscope_exa.dappuuid AS dappuuid FROM plugin_extension vyscope_exa WHERE " +
                             app_test("vyscope_exa", test),
                         {appid}};
    // With a state of 0 or below, rows in any review state pass.
    if (state > 0) {
        fragment.sql += " AND vyscope_exa.examinestatus = ?";
        fragment.params.push_back(state);
    }
    return fragment;
}

bool plain_identifier(std::string_view name) {
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

void add_join(SqlFragment& join, const SqlFragment& fragment, std::string_view alias, std::string_view key_column) {
    // The caller's query must name its item table `a`. As an inner join, this drops each item the
    // fragment does not list. The parameters are appended in the order of the joins, which is the
    // order of their "?" in the text.
    join.sql += " INNER JOIN (" + fragment.sql + ") " + std::string(alias) + " ON a." + std::string(key_column) +
                " = " + std::string(alias) + ".dappuuid";
    join.params.insert(join.params.end(), fragment.params.begin(), fragment.params.end());
}

}  // namespace

int setconstraintdata(Database& db, int64_t rangetype, int64_t creator, std::string_view appid,
                      std::string_view dappuuid, const Value& rangeitems) {
    if (int refusal = save_refusal(appid, dappuuid, creator)) return refusal;
    AudienceSave save(appid, dappuuid);
    // The creator's own entry goes into every save, whatever the range, so the creator keeps sight
    // of the item. It must be added first, as `commit` tells the failed steps apart by position.
    save.bare(kEntryPrivate, std::to_string(creator));
    if (rangetype == kRangePublic) {
        save.bare(kEntryPublic, "0");
        return save.commit(db, 1, true);
    }
    // Any range that is neither public nor custom is saved as private, without an error.
    if (rangetype != kRangeCustom) return save.commit(db, 1, false);
    // The save still runs when the list is unusable: the old audience is replaced by the creator's
    // entry alone, and -4 reports it. The item ends up narrower than asked, not wider.
    if (!rangeitems.is_record() || !rangeitems.is_sequence()) return save.commit(db, -4, false);
    // Stops at the first bad entry but saves what came before it: with entry 3 of 4 bad, the
    // creator and entries 1 and 2 are stored, entry 4 is not looked at, and the code is -5.
    for (size_t i = 1; i <= rangeitems.seq_len(); ++i)
        if (!save.custom(rangeitems[static_cast<long long>(i)])) return save.commit(db, -5, false);
    return save.commit(db, 1, false);
}

int setrelease(Database& db, std::string_view appid, std::string_view dappuuid, int64_t releasetype,
               const Value& releaseitem) {
    if (appid.empty()) return -1;
    if (dappuuid.empty()) return -2;
    std::string item = stored_text(releaseitem);
    // A `releaseitem` that is neither text nor number is the empty text by now, so it is refused
    // here too, before anything is written.
    if (releasetype == 0 || item.empty()) return -3;
    write_item_extension(db, appid, dappuuid, {{"releasetype", releasetype}, {"releaseitem", item}});
    return 1;
}

int setexamine(Database& db, std::string_view appid, std::string_view dappuuid, int64_t examiner, int64_t state,
               std::string_view remark) {
    if (appid.empty()) return -1;
    if (dappuuid.empty()) return -2;
    if (state == kReviewAny) return -3;
    Value sid = extension_sid(db, dappuuid);
    // With a row in place, the rules of `examine_existing` decide, and the codes -6 and -7 come
    // from there.
    if (sid.is_present()) return examine_existing(db, sid, examiner, state, remark);
    // Only a review that exists can be revoked, so an item without an extension row is refused.
    if (state == kReviewRevoked) return -4;
    std::vector<ExtensionColumn> columns{{"examinestatus", state}, {"examineinstructions", remark}};
    // A pending review has no examiner yet, so those two columns are left out.
    if (state != kReviewPending) {
        columns.push_back({"examinevyid", examiner});
        columns.push_back({"examinetime", now_text()});
    }
    if (insert_extension(db, appid, dappuuid, columns)) return 1;
    // Another writer may have created the row meanwhile; then the state applies to it.
    sid = extension_sid(db, dappuuid);
    // The sid is read again: if a row has appeared, the insert failed because of it and the state
    // goes onto that row. If there is still none, the insert failed for another reason, which
    // gives -5.
    return sid.is_present() ? examine_existing(db, sid, examiner, state, remark) : -5;
}

Value setconstraintandmore(Database& db, std::string_view dappuuid, int64_t user, const Value& permissions,
                           const Value& constraints) {
    std::string appid = stored_text(permissions["appid"]);
    // All three parts report the same refusal, so the caller gets the same record shape as after a
    // save, and nothing is written.
    if (int refusal = save_refusal(appid, dappuuid, user))
        return Value::of({{"constraint", refusal}, {"release", refusal}, {"examine", refusal}});

    int64_t rangetype = numint(constraints["rangetype"], kRangePrivate);
    Value rangeitems = constraints["rangeitems"].is_present() ? constraints["rangeitems"] : Value::record();
    int64_t releasetype = numint(constraints["releasetype"], kReleasePerson);
    // Without a `releaseitem` the item is released under the user's own id, in line with the
    // default type kReleasePerson.
    Value releaseitem = constraints["releaseitem"].is_present() ? constraints["releaseitem"] : Value(user);
    int64_t state = numint(constraints["examinestatus"], kReviewPending);
    int64_t examiner = numint(constraints["examinevyid"], 0);
    std::string remark = stored_text(constraints["examineinstructions"]);

    // These are separate writes, not one transaction: a refusal in one does not stop the next, and
    // each code stands for its own part. Release comes before review, so once it has made the
    // extension row, `setexamine` finds that row and takes its update path.
    int constraint = setconstraintdata(db, rangetype, user, appid, dappuuid, rangeitems);
    int release = setrelease(db, appid, dappuuid, releasetype, releaseitem);
    int examine = setexamine(db, appid, dappuuid, examiner, state, remark);
    return Value::of({{"constraint", constraint}, {"release", release}, {"examine", examine}});
}

SqlFragment getconstraintsql(Database& db, int64_t viewer, std::string_view appid) {
    // The codes are read now and bound as values, so the fragment reflects the viewer's profile at
    // this moment; build it anew for each query instead of keeping it.
    ViewerCodes codes = viewer_codes(db, viewer);
    std::string me = std::to_string(viewer);
    // MySQL by default reads || as a logical OR, hence CONCAT there. Organisation 12 with deptno
    // "03" gives the key "1203", the form a department entry's `items` must have.
    std::string department_key = db.is_mysql() ? "CONCAT(CAST(vyscope_du.orgid AS CHAR), vyscope_du.deptno)"
                                               : "CAST(vyscope_du.orgid AS CHAR) || vyscope_du.deptno";
    SqlFragment fragment;
    // Covers the viewer's own items and those that name the viewer as a person. The id is bound as
    // text because `items` holds text. This branch must stay first and keep its alias, as the
    // union takes its column name from it.
    add_branch(fragment,
               "SELECT vyscope_own.dappuuid AS dappuuid FROM plugin_constraint vyscope_own "
               "WHERE vyscope_own.appid = ? AND vyscope_own.type IN (" + std::to_string(kEntryPrivate) + ", " +
                   std::to_string(kEntryPerson) + ") AND vyscope_own.items = ?",
               {appid, me});
    add_branch(fragment,
               "SELECT vyscope_all.dappuuid FROM plugin_constraint vyscope_all "
               "WHERE vyscope_all.appid = ? AND vyscope_all.type = " + std::to_string(kEntryPublic),
               {appid});
    // Here and in the next two branches the app id stands in the ON clause, before the viewer in
    // the WHERE, so the parameters go in that order. Room and organisation ids are cast because
    // `items` is text.
    add_branch(fragment,
               "SELECT vyscope_g.dappuuid FROM roomuser vyscope_ru JOIN plugin_constraint vyscope_g "
               "ON vyscope_g.appid = ? AND vyscope_g.type = " + std::to_string(kEntryGroup) +
                   " AND vyscope_g.items = CAST(vyscope_ru.roomid AS CHAR) WHERE vyscope_ru.vyid = ?",
               {appid, viewer});
    add_branch(fragment,
               "SELECT vyscope_o.dappuuid FROM orguser vyscope_ou JOIN plugin_constraint vyscope_o "
               "ON vyscope_o.appid = ? AND vyscope_o.type = " + std::to_string(kEntryOrganisation) +
                   " AND vyscope_o.items = CAST(vyscope_ou.orgid AS CHAR) WHERE vyscope_ou.vyid = ?",
               {appid, viewer});
    add_branch(fragment,
               "SELECT vyscope_d.dappuuid FROM orgdeptuser vyscope_du JOIN plugin_constraint vyscope_d "
               "ON vyscope_d.appid = ? AND vyscope_d.type = " + std::to_string(kEntryDepartment) +
                   " AND vyscope_d.items = " + department_key + " WHERE vyscope_du.vyid = ?",
               {appid, viewer});
    // Prefixes let a broad entry reach everyone below it: an entry "A" matches a viewer whose code
    // is "A01", while an entry "A01" does not match a viewer with "A".
    add_prefix_branch(fragment, appid, kEntryIndustry, codes.industry);
    add_prefix_branch(fragment, appid, kEntryArea, codes.area);
    return fragment;
}

SqlFragment getextensionsql_release(std::string_view appid, int64_t releasetype, std::string_view releaseitem) {
    return release_fragment(appid, releasetype, releaseitem, AppTest::Indexed);
}

SqlFragment getextensionsql_examine(std::string_view appid, int64_t state) {
    return examine_fragment(appid, state, AppTest::Indexed);
}

SqlFragment getconstraintandmore(Database& db, int64_t viewer, const Value& permissions, const Value& constraints,
                                 std::string_view key_column) {
    // The column name is spliced into the join text and cannot be bound, so anything but letters,
    // digits and '_' is refused before a query runs.
    if (!plain_identifier(key_column))
        throw std::invalid_argument("not a column name: " + std::string(key_column));
    std::string appid = stored_text(permissions["appid"]);
    // A missing `releasetype` or `examinestatus` means no filter on it, unlike in
    // `setconstraintandmore`, where a missing field gets a value to store.
    int64_t releasetype = numint(constraints["releasetype"], 0);
    std::string releaseitem = stored_text(constraints["releaseitem"]);
    int64_t state = numint(constraints["examinestatus"], kReviewAny);
    SqlFragment join;
    // All three joins must hold: the viewer may see the item, and its extension row passes the
    // release and the review test. An item without an extension row is never listed.
    add_join(join, getconstraintsql(db, viewer, appid), "vyscope_visible", key_column);
    add_join(join, release_fragment(appid, releasetype, releaseitem, AppTest::PerItem), "vyscope_release",
             key_column);
    add_join(join, examine_fragment(appid, state, AppTest::PerItem), "vyscope_examine", key_column);
    return join;
}

Value getconstraintscope(Database& db, std::string_view dappuuid) {
    std::vector<Value> rows = db.rowsa(
        "SELECT type, items, name, extid FROM plugin_constraint WHERE dappuuid = ? AND type > 0 ORDER BY id",
        {dappuuid});
    Value entries = Value::record();
    bool custom = false, open = false;
    for (const Value& row : rows) {
        int64_t type = numint(row["type"]);
        // An item can hold both kinds of entry; custom then wins over public in the range below.
        custom = custom || type > kEntryPublic;
        open = open || type == kEntryPublic;
        entries.push(
            Value::of({{"type", type}, {"items", row["items"]}, {"name", row["name"]}, {"extid", row["extid"]}}));
    }
    // The range goes out as text ("2", "1" or "0") while the entry types are numbers. No entries
    // at all read as "0", with an empty list.
    Value scope = Value::of({{"rangetype", custom ? "2" : open ? "1" : "0"}, {"rangeitems", entries}});
    DbFirst release = db.first("SELECT releasetype, releaseitem FROM plugin_extension WHERE dappuuid = ? LIMIT 1",
                               {dappuuid});
    // Throws so that a failed read is not taken for an item without release settings.
    if (!release.ok) throw std::runtime_error(release.error);
    if (release.row.is_present()) {
        const Value& type = release.row["releasetype"];
        // The row may have been made by a review alone, with no release type set; the key is then
        // left out and not sent as 0.
        if (type.is_present()) scope.set("releasetype", numint(type));
        scope.set("releaseitem", release.row["releaseitem"]);
    }
    return scope;
}

bool write_item_extension(Database& db, std::string_view appid, std::string_view dappuuid,
                          const std::vector<ExtensionColumn>& columns) {
    Value sid = extension_sid(db, dappuuid);
    if (sid.is_absent()) {
        // A failed insert may mean that another writer made the row first, so the sid is read once
        // more and the columns go onto that row. Only when there is still no row is the result
        // false.
        if (insert_extension(db, appid, dappuuid, columns)) return true;
        sid = extension_sid(db, dappuuid);
        if (sid.is_absent()) return false;
    }
    return update_extension(db, sid, columns);
}

}  // namespace vy
