/*
 * Builds display records from database rows and puts fixed defaults where a row is missing or a
 * statement failed. The display lookups of one row go through first_row, and small converters
 * decide whether an empty column becomes an empty text or an absent value. User records are read
 * in bulk, and the single-user read is that bulk read with one id. The recount is the part that
 * writes: on MariaDB it counts and writes in two steps under a named lock, on SQLite it lets one
 * UPDATE do both.
 */
#include "core/lib/profile.h"

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "core/lib/digest.h"
#include "core/lib/helpers.h"
#include "core/lib/named_lock.h"
#include "core/lib/schema.h"
#include "core/lib/scope.h"
#include "core/lib/sql_text.h"

namespace vy {

namespace {

// How long a recount waits for another recount of the same item (MariaDB).
constexpr int64_t kRecountLockSeconds = 10;

// A value that is not text, a number included, gives the empty text and not its digits.
std::string text_or_empty(const Value& v) { return v.is_text() ? v.as_text() : ""; }

// A number column as an integer, absent when the column is empty.
Value number_or_absent(const Value& v) { return v.is_present() ? Value(numint(v)) : Value(); }

// A text column, absent when empty (NULL).
Value text_or_absent(const Value& v) { return v.is_present() ? Value(text_or_empty(v)) : Value(); }

// The row, or absent when there is none or the statement failed.
Value first_row(Database& db, std::string_view sql, const std::vector<Value>& params) {
    // Only the row is passed on, so callers cannot tell a failed statement from one that found
    // nothing; both lead to the same default.
    return db.first(sql, params).row;
}

// This is also the starting entry of each id in getvyidinfos, so its keys must stay the same as
// those set there from a row.
Value default_user(int64_t vyid) {
    return Value::of({{"vyid", vyid},
                      {"svyname", kRemovedName},
                      {"sphone", ""},
                      {"avatar", kRemovedUserAvatar},
                      {"job", ""},
                      {"company", ""},
                      {"signature", ""}});
}

// There is no gagorder key here, so readers of a group record must cope with its absence.
Value default_group(int64_t roomid) {
    return Value::of({{"roomid", roomid}, {"roomname", kRemovedName}, {"logopath", kGroupLogo}, {"createvyid", 0}});
}

// getdeptinfo extends this record with the department keys when the organisation is missing, so a
// key added here shows up there too.
Value default_org(int64_t orgid) {
    return Value::of({{"orgid", orgid}, {"orgname", kRemovedName}, {"companylogo", kOrgLogo}, {"createvyid", 0}});
}

// parentno is left empty even when the department has a parent; only the parent's name is handed
// on.
Value department(int64_t orgid, const std::string& orgname, std::string_view deptno, const std::string& deptname,
                 const std::string& parentdeptname) {
    return Value::of({{"orgid", orgid},
                      {"orgname", orgname},
                      {"deptno", deptno},
                      {"deptname", deptname},
                      {"parentno", ""},
                      {"parentdeptname", parentdeptname}});
}

// Both columns are compared, so the same deptno in another organisation is not picked up. The
// lookup serves a department and its parent alike.
Value department_name(Database& db, int64_t orgid, std::string_view deptno) {
    return first_row(db, "SELECT deptname, parentno FROM orgdept WHERE orgid = ? AND deptno = ? LIMIT 1",
                     {orgid, deptno});
}

}  // namespace

// Each id first gets its default record, which a found row then replaces, so the map has an entry
// for every distinct id whatever the database answers. emplace tells whether an id is new: for {7,
// 7, 0} the map starts with 0 and 7, and only 7 is asked for, once.
std::map<int64_t, Value> getvyidinfos(Database& db, const std::vector<int64_t>& ids) {
    std::map<int64_t, Value> records;
    std::vector<Value> asked;
    for (int64_t id : ids)
        if (records.emplace(id, default_user(id)).second && id != 0) asked.emplace_back(id);
    // Without this return the IN list would be empty, which MariaDB rejects as a syntax error.
    if (asked.empty()) return records;
    // The WeChat head image is looked up only for the accounts without an avatar.
    DbResult found = db.exec(
        "SELECT u.vyid, u.svyname, u.sphone, u.avatar, u.job, u.company, u.signature, "
        "CASE WHEN u.avatar IS NULL OR u.avatar = '' THEN (SELECT MAX(w.headimgurl) FROM userauth a "
        "JOIN wxlogintmp w ON w.openid = a.certitem WHERE a.vyid = u.vyid AND a.certtype = 2) END AS headimgurl "
        "FROM userreg u WHERE u.vyid IN (" +
            placeholders(asked.size()) + ")",
        asked);
    // The defaults are already in place, so a failed statement needs no other handling.
    if (!found.ok) return records;
    std::set<int64_t> read;
    for (const Value& row : found.records()) {
        int64_t vyid = numint(row["vyid"]);
        // When a vyid comes back more than once, its first row is kept.
        if (!read.insert(vyid).second) continue;
        std::string avatar = text_or_empty(row["avatar"]);
        if (avatar.empty()) avatar = text_or_empty(row["headimgurl"]);
        // A user who was found but has no picture gets kUserAvatar; kRemovedUserAvatar stays with
        // the ids that had no row.
        if (avatar.empty()) avatar = kUserAvatar;
        records[vyid] = Value::of({{"vyid", vyid},
                                   {"svyname", text_or_empty(row["svyname"])},
                                   {"sphone", text_or_empty(row["sphone"])},
                                   {"avatar", avatar},
                                   {"job", text_or_empty(row["job"])},
                                   {"company", text_or_empty(row["company"])},
                                   {"signature", text_or_empty(row["signature"])}});
    }
    return records;
}

Value getvyidinfo(Database& db, int64_t vyid, int64_t kind) {
    if (kind != kDisplayRecord) return default_user(vyid);
    // getvyidinfos enters every id it is given, so this subscript finds a record and does not
    // create an empty one.
    return getvyidinfos(db, {vyid})[vyid];
}

Value getroominfo(Database& db, int64_t roomid, int64_t kind) {
    // Id 0 and an undefined kind are answered without a query.
    if (kind != kDisplayRecord || roomid == 0) return default_group(roomid);
    Value row = first_row(db, "SELECT roomname, logopath, createvyid, gagorder FROM room WHERE roomid = ? LIMIT 1",
                          {roomid});
    if (row.is_absent()) return default_group(roomid);
    // A NULL logopath and an empty one are treated alike and both end in kGroupLogo.
    std::string logo = text_or_empty(row["logopath"]);
    return Value::of({{"roomid", roomid},
                      {"roomname", text_or_empty(row["roomname"])},
                      {"logopath", logo.empty() ? kGroupLogo : logo},
                      {"createvyid", number_or_absent(row["createvyid"])},
                      {"gagorder", number_or_absent(row["gagorder"])}});
}

Value getorginfo(Database& db, int64_t orgid, int64_t kind) {
    if (kind != kDisplayRecord || orgid == 0) return default_org(orgid);
    // The type name comes through a LEFT JOIN, so an organisation whose orgtype has no orgtype row
    // is still found, with an empty orgtypename.
    Value row = first_row(db,
                          "SELECT o.orgname, o.companylogo, o.province, o.city, o.area, o.street, t.orgtypename, "
                          "o.createvyid, o.companybackground, o.orgtype, o.homepage, o.companydesc, o.companyaddress, "
                          "o.companyemail, o.telphone, o.orgshortname FROM orgreg o "
                          "LEFT JOIN orgtype t ON t.orgtypeid = o.orgtype WHERE o.orgid = ? LIMIT 1",
                          {orgid});
    if (row.is_absent()) return default_org(orgid);
    std::string logo = text_or_empty(row["companylogo"]);
    return Value::of({{"orgid", orgid},
                      {"orgname", text_or_empty(row["orgname"])},
                      {"companylogo", logo.empty() ? kOrgLogo : logo},
                      {"province", text_or_absent(row["province"])},
                      {"city", text_or_absent(row["city"])},
                      {"area", text_or_absent(row["area"])},
                      {"street", text_or_absent(row["street"])},
                      {"orgtypename", text_or_empty(row["orgtypename"])},
                      {"createvyid", numint(row["createvyid"])},
                      {"companybackground", text_or_absent(row["companybackground"])},
                      {"orgtype", numint(row["orgtype"])},
                      {"homepage", text_or_absent(row["homepage"])},
                      {"companydesc", text_or_absent(row["companydesc"])},
                      {"companyaddress", text_or_absent(row["companyaddress"])},
                      {"companyemail", text_or_absent(row["companyemail"])},
                      {"telphone", text_or_absent(row["telphone"])},
                      {"orgshortname", text_or_absent(row["orgshortname"])}});
}

// Settles the names from organisation to department to parent and returns at the first step with
// nothing further to look up. For department 12 "Sales" with parentno 3 "Trade", deptname is Sales
// and parentdeptname is Trade. If its parentno were empty, parentdeptname would be the
// organisation's name.
Value getdeptinfo(Database& db, int64_t orgid, std::string_view deptno) {
    Value org = orgid == 0 ? Value() : first_row(db, "SELECT orgname FROM orgreg WHERE orgid = ? LIMIT 1", {orgid});
    if (org.is_absent()) {
        Value missing = default_org(orgid);
        missing.set("deptno", deptno);
        missing.set("deptname", kRemovedDepartment);
        missing.set("parentno", "");
        missing.set("parentdeptname", kRemovedDepartment);
        return missing;
    }
    std::string orgname = text_or_empty(org["orgname"]);
    // An empty deptno means the organisation itself: its name stands in for the department's, and
    // the parent gets the removed-department name.
    if (deptno.empty()) return department(orgid, orgname, deptno, orgname, kRemovedDepartment);
    Value dept = department_name(db, orgid, deptno);
    if (dept.is_absent()) return department(orgid, orgname, deptno, kRemovedDepartment, kRemovedDepartment);
    std::string deptname = text_or_empty(dept["deptname"]), parentno = text_or_empty(dept["parentno"]);
    if (parentno.empty()) return department(orgid, orgname, deptno, deptname, orgname);
    // Only the direct parent is read, so a deep or even circular chain of departments costs just
    // this one further query.
    Value parent = department_name(db, orgid, parentno);
    return department(orgid, orgname, deptno, deptname,
                      parent.is_absent() ? kRemovedDepartment : text_or_empty(parent["deptname"]));
}

int getminepraise(Database& db, int64_t vyid, std::string_view dappuuid) {
    // Rows with itype 0 are the likes, the same ones setcommentscount adds up as praisecount.
    Value row = first_row(db, "SELECT 1 AS liked FROM plugin_comments WHERE dappuuid = ? AND vyid = ? AND itype = 0 LIMIT 1",
                          {dappuuid, vyid});
    return row.is_present() ? 1 : 0;
}

MineFavorite getminefavorites(Database& db, int64_t vyid, std::string_view dappuuid) {
    Value row = first_row(db, "SELECT sid FROM plugin_favorites WHERE dappuuid = ? AND vyid = ? LIMIT 1",
                          {dappuuid, vyid});
    if (row.is_absent()) return {};
    return {1, row["sid"]};
}

ReadCount getreadcount(Database& db, std::string_view dappuuid) {
    Value row = first_row(db, "SELECT readcount, readtimecount FROM plugin_extension WHERE dappuuid = ? LIMIT 1",
                          {dappuuid});
    // A missing row is not tested for: its fields read as absent and numint turns them into 0.
    return {numint(row["readcount"]), numint(row["readtimecount"])};
}

// The order matters: setcommentscount takes the first statement as the insert and the last as the
// UPDATE. The insert leaves an existing row as it is. The UPDATE binds dappuuid three times, once
// for each count and once for the row it writes.
std::vector<Statement> sqlite_commentscount_statements(std::string_view appid, std::string_view dappuuid) {
    return {{insert_ignore(Dialect::Sqlite) + " plugin_extension (sid, appid, dappuuid, createdate) VALUES (?, ?, ?, ?)",
             {vycuuid(), appid, dappuuid, now_text()}},
            {"UPDATE plugin_extension SET "
             "praisecount = (SELECT COUNT(*) FROM plugin_comments WHERE dappuuid = ? AND itype = 0), "
             "reviewcount = (SELECT COUNT(*) FROM plugin_comments WHERE dappuuid = ? AND itype = 1) "
             "WHERE dappuuid = ?",
             {dappuuid, dappuuid, dappuuid}}};
}

int setcommentscount(Database& db, std::string_view appid, std::string_view dappuuid) {
    if (db.is_mysql()) {
        // The digest keeps the lock name at 27 characters, "cc." and 24 hex digits, however long
        // dappuuid is. The lock lives until the end of this block, so it covers both the count and
        // the write.
        NamedLock lock(db, "cc." + md5_hex(dappuuid).substr(0, 24), kRecountLockSeconds);
        // Without the lock nothing is counted or written, since an older count could then replace
        // a newer one.
        if (!lock.locked()) return -5;
        // Each statement outside a transaction reads a fresh snapshot: every reaction that
        // came before the lock is counted.
        Value counts = db.first("SELECT SUM(CASE WHEN itype = 0 THEN 1 ELSE 0 END) AS likes, "
                                "SUM(CASE WHEN itype = 1 THEN 1 ELSE 0 END) AS comments "
                                "FROM plugin_comments WHERE dappuuid = ? AND itype IN (0, 1)",
                                {dappuuid}, lock.connection())
                             .row;
        // The write must come while the lock is still held. Were it released after the count, a
        // slow recount that saw 4 likes could overwrite the 5 stored by a later one.
        bool ok = write_item_extension(
            db, appid, dappuuid, {{"praisecount", numint(counts["likes"])}, {"reviewcount", numint(counts["comments"])}});
        return ok ? 1 : -5;
    }
    const std::vector<Statement> steps = sqlite_commentscount_statements(appid, dappuuid);
    const Statement& create = steps.front();
    const Statement& recount = steps.back();
    // The UPDATE is tried first, and its row count tells whether the item has an extension row. At
    // 0 the row is created and the UPDATE repeated; an UPDATE that failed creates nothing.
    DbResult counted = db.exec(recount.sql, recount.params);
    if (counted.ok && counted.count == 0) {
        // The insert's own result is not looked at: if there is still no row, the second UPDATE
        // matches none and the call gives -5.
        db.exec(create.sql, create.params);
        counted = db.exec(recount.sql, recount.params);
    }
    return counted.ok && counted.count > 0 ? 1 : -5;
}

std::string getglisttypename(Database& db, std::string_view moduleid, std::string_view appid, int64_t itype) {
    Value own = first_row(db, "SELECT sname FROM dapp_glisttype WHERE appid = ? AND itype = ? ORDER BY orderid LIMIT 1",
                          {appid, itype});
    // An app row with an empty sname counts as having no name, so the module's name is used. In
    // both lookups only the first row by orderid is considered.
    std::string name = text_or_empty(own["sname"]);
    if (!name.empty()) return name;
    Value module = first_row(
        db, "SELECT sname FROM dapp_glisttype WHERE moduleid = ? AND itype = ? ORDER BY orderid LIMIT 1",
        {moduleid, itype});
    return text_or_empty(module["sname"]);
}

}  // namespace vy
