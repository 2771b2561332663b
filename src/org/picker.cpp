/*
 * Builds the tree nodes with which a client unfolds friends, groups, organisations and departments
 * one level at a time. `userlist_get` and `range_get` each switch on the request's `itype`; inside
 * one organisation both go through `level_request` and `level_entries`, then shape the rows into
 * nodes and wrap them with `text_reply`. The two differ in visibility: `userlist_get` first asks
 * `department_visibility`, which climbs with `department_chain`, whether the user may see a
 * department's members, while `range_get` lists them regardless. Every SQL statement here is a
 * SELECT, and what a call reads (department tree, logged-in keys) lives only for that call.
 */
#include "org/picker.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/lib/cache_keys.h"
#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/sql_text.h"
#include "messaging/listing.h"

namespace vy {

namespace {

// Both walks stop after this many departments, so a deep or wide tree costs a bounded amount.
constexpr int kMaxWalkedDepartments = 31;

std::string orgid_text(int64_t orgid) { return std::to_string(orgid); }

// A record is refused with a throw; anything else becomes the text that the `deptno` and
// `parentno` columns are compared with.
std::string department_field(const Value& field) {
    if (field.is_record()) throw std::invalid_argument("deptno: a department number, not a record");
    return request_text(field);
}

// A column that is not text gives "", so use it only on text columns: a number read through it
// would be lost without an error.
std::string text_of(const Value& column) { return column.is_text() ? column.as_text() : ""; }
Value number_or_zero(const Value& column) { return numint(column); }
// `orderid` is a real column: one form on both databases.
Value order_of(const Value& column) { return numresult(column).as_float(); }

// `itype` goes back as text although it was parsed as a number. Success is `result` 0 here, while
// the visibility and chain replies use `result` 1, so `status` is the field they have in common.
Value text_reply(Value slist, int64_t itype) {
    return Value::of({{"slist", std::move(slist)}, {"status", true}, {"itype", std::to_string(itype)}, {"result", 0}});
}

// One text serves as both `id` and `itype`, so a fixed node carries the very `itype` a request
// needs to open it: node "3" of `userlist_get` is opened by `itype` 3.
Value fixed_node(const char* id, const char* name) {
    return Value::of({{"id", id}, {"name", name}, {"itype", id}, {"type", "0"}});
}

// The keys of the logged-in users, read once per call; none when nobody has logged in.
using OnlineKeys = std::optional<std::unordered_set<std::string>>;
// An absent list and an empty one differ: absent gives no set at all, and `mark_online` then
// leaves nodes unmarked; an empty one marks everyone 0. A stored text that does not parse throws,
// which fails the whole call rather than showing everybody as offline.
OnlineKeys online_keys(HostApi& host) {
    Value stored = host.cache_get(kOnlineListKey);
    if (stored.is_absent()) return std::nullopt;
    Parsed list = json_read(stored.as_text());
    if (!list.ok()) throw std::runtime_error("the list of logged-in users is not JSON: " + list.error);
    std::unordered_set<std::string> keys;
    // The logged-in keys are the values of the stored record; the record's own keys play no part.
    for (const auto& [key, value] : list.value.as_record()) keys.insert(request_text(value));
    return keys;
}
// Without a list the field `online` is not set at all, so a reader must take a missing field as
// "not known" and not as 0.
void mark_online(Value& node, const OnlineKeys& online, int64_t vyid) {
    if (online) node.set("online", online->count(online_key(vyid)) ? 1 : 0);
}

// The departments of one organisation by parent, read once per call for the member counts.
class DepartmentTree {
public:
    // Rows arrive ordered by `deptno`, so each list of children is in that order too. This decides
    // which departments a bounded walk reaches first, and keeps the counts the same from call to
    // call.
    DepartmentTree(Database& db, int64_t orgid) {
        for (const Value& row : db.rowsa("SELECT deptno, parentno FROM orgdept WHERE orgid = ? ORDER BY deptno", {orgid}))
            children_[text_of(row["parentno"])].push_back(text_of(row["deptno"]));
    }
    // The department and those below it, depth first, at most kMaxWalkedDepartments.
    std::vector<std::string> walk_from(const std::string& deptno) const {
        // The starting department is always the first entry, even when it has no row of its own,
        // so the result is never empty.
        std::vector<std::string> visited;
        visit(deptno, visited);
        return visited;
    }

private:
    // Depth first, with `visited` shared by the whole recursion, so the limit counts departments
    // over all branches and not per branch. A department with 40 childless children yields itself
    // and the first 30 of them.
    void visit(const std::string& deptno, std::vector<std::string>& visited) const {
        // This check is also what ends the walk when parents form a loop: with A under B and B
        // under A it alternates A, B, A until 31 entries are held. Without it the recursion would
        // not end.
        if (visited.size() >= size_t(kMaxWalkedDepartments)) return;
        visited.push_back(deptno);
        auto below = children_.find(deptno);
        if (below == children_.end()) return;
        for (const std::string& child : below->second) visit(child, visited);
    }
    // Parent number to the numbers directly below it. A department without children has no entry,
    // hence the `find` in `visit`.
    std::map<std::string, std::vector<std::string>> children_;
};

// Distinct members of the department and the departments below it (bounded walk).
int64_t member_count(Database& db, int64_t orgid, const DepartmentTree& tree, const std::string& deptno) {
    // The count covers only the departments the walk reached, so in a tree of more than 31
    // departments it may be lower than the real number of members.
    std::vector<std::string> departments = tree.walk_from(deptno);
    // The organisation comes first and the departments after it, in the order of the question
    // marks. The walk gives at least one department, so the IN list is never empty.
    std::vector<Value> params{orgid};
    params.insert(params.end(), departments.begin(), departments.end());
    // DISTINCT counts a person once however many of these departments link them: links (7, A), (7,
    // B) and (8, B) give 2. An aggregate without GROUP BY yields exactly one row, so `front()` has
    // something to read even when nobody is linked.
    return numint(db.rowsa("SELECT COUNT(DISTINCT vyid) AS n FROM orgdeptuser WHERE orgid = ? AND deptno IN (" +
                               placeholders(departments.size()) + ")",
                           params)
                      .front()["n"]);
}

// One level of an organisation: its departments under `deptno` and, when asked, the members
// linked to `deptno`, together by `orderid` (departments first among equals).
struct LevelEntry {
    // Tells which columns `row` has: true for `deptno`, `deptname` and `orderid`, false for the
    // longer member selection. Check it before reading `vyid` or `deptname`.
    bool department;
    Value row;
};
// `vyid` is the asking user and only feeds `isfriend`; it does not narrow the level. A link in
// `orgdeptuser` without a matching `orguser` row is dropped by the inner join, whereas a member
// without a `userreg` row stays, with those columns null.
std::vector<LevelEntry> level_entries(Database& db, int64_t orgid, const std::string& deptno, int64_t vyid,
                                      bool with_members) {
    std::vector<LevelEntry> entries;
    for (Value& row : db.rowsa("SELECT deptno, deptname, orderid FROM orgdept WHERE orgid = ? AND parentno = ? "
                               "ORDER BY deptno",
                               {orgid, deptno}))
        entries.push_back({true, std::move(row)});
    if (with_members)
        for (Value& row : db.rowsa(
                 "SELECT u.vyid, d.deptno, u.vyname, u.job, u.serverip, u.serverport, u.servertype, u.orderid, "
                 "u.usertype, r.sphone, r.company, r.firstlogin, "
                 "CASE WHEN f.friendvyid IS NULL THEN 0 ELSE 1 END AS isfriend "
                 "FROM orgdeptuser d JOIN orguser u ON u.orgid = d.orgid AND u.vyid = d.vyid "
                 "LEFT JOIN userreg r ON r.vyid = u.vyid "
                 "LEFT JOIN userfriend f ON f.vyid = ? AND f.friendvyid = u.vyid "
                 "WHERE d.orgid = ? AND d.deptno = ? ORDER BY u.vyid",
                 {vyid, orgid, deptno}))
            entries.push_back({false, std::move(row)});
    // The sort must be stable, because the order of pushing settles ties: departments by `deptno`,
    // then members by `vyid`. With a department and a member both at 5 and another member at 1,
    // the result is the member at 1, the department, the member at 5.
    std::stable_sort(entries.begin(), entries.end(), [](const LevelEntry& a, const LevelEntry& b) {
        return numresult(a.row["orderid"]).as_float() < numresult(b.row["orderid"]).as_float();
    });
    return entries;
}

// `orgid` 0 means that no organisation is chosen yet, and both entry points then list the user's
// organisations instead of a level.
struct LevelRequest {
    int64_t orgid;
    std::string deptno;
    std::string parentno;  // what every node of the level names as its parent
};
// `parentno` is the organisation and department numbers run together, the same text a department
// node has as its `id`. For `orgid` 12 and `deptno` "03" it is "1203"; with an empty `deptno` it
// is "12", the organisation's own number, so top departments hang under the organisation node. A
// record as `deptno` throws here even when `orgid` is 0.
LevelRequest level_request(const Call& call) {
    LevelRequest level{numint(call.data["orgid"]), department_field(call.data["deptno"]), ""};
    level.parentno = orgid_text(level.orgid) + level.deptno;
    return level;
}

// The friend links drive the query and the registration is joined on the left, so a friend without
// a `userreg` row is still listed, with null in the joined columns.
Value friend_nodes(Call& call, int64_t vyid, int64_t lv) {
    OnlineKeys online = online_keys(call.node.host);
    Value slist = Value::record();
    for (const Value& row : call.node.db.rowsa(
             "SELECT f.friendvyid, f.remarkname, f.serverip, f.serverport, f.servertype, r.svyname, r.sphone, "
             "r.company, r.job, r.avatar FROM userfriend f LEFT JOIN userreg r ON r.vyid = f.friendvyid "
             "WHERE f.vyid = ? ORDER BY f.id",
             {vyid})) {
        int64_t friend_vyid = numint(row["friendvyid"]);
        // The user's own remark for the friend wins over the registered name, which is used only
        // when the remark is empty or not text.
        std::string name = text_of(row["remarkname"]);
        // The prefix of `sid` keeps the kinds apart in one tree: friend 7 is "1_7", group 7 is
        // "2_7" and organisation 7 is "3_7", though all three have `id` 7.
        Value node = Value::of({{"sid", "1_" + std::to_string(friend_vyid)},
                                {"id", friend_vyid},
                                {"vyid", friend_vyid},
                                {"name", name.empty() ? row["svyname"] : Value(name)},
                                {"type", 1},
                                {"itype", 1},
                                {"sphone", row["sphone"]},
                                {"company", row["company"]},
                                {"job", row["job"]},
                                {"avatar", row["avatar"]},
                                {"serverip", text_of(row["serverip"])},
                                {"serverport", number_or_zero(row["serverport"])},
                                {"servertype", number_or_zero(row["servertype"])}});
        mark_online(node, online, friend_vyid);
        node.set("parentno", "");
        node.set("lv", lv);
        slist.push(node);
    }
    return slist;
}

// Both tables have a `gagorder`: the room's is renamed `roomgagorder` in the query, and the plain
// name is the one on the user's own membership. Losing the alias would make the two collide under
// one column name.
Value group_nodes(Database& db, int64_t vyid, int64_t lv) {
    Value slist = Value::record();
    for (const Value& row : db.rowsa("SELECT r.roomid, r.roomname, r.logopath, r.createvyid, r.gagorder AS roomgagorder, "
                                     "u.gagorder, u.shield, u.disturbing FROM roomuser u "
                                     "JOIN room r ON r.roomid = u.roomid WHERE u.vyid = ? ORDER BY r.roomid",
                                     {vyid})) {
        int64_t roomid = numint(row["roomid"]);
        slist.push(Value::of({{"sid", "2_" + std::to_string(roomid)},
                              {"id", roomid},
                              {"name", row["roomname"]},
                              {"type", 1},
                              {"itype", 2},
                              {"avatar", row["logopath"]},
                              {"createvyid", stored_number(row["createvyid"])},
                              {"roomgagorder", number_or_zero(row["roomgagorder"])},
                              {"gagorder", number_or_zero(row["gagorder"])},
                              {"shield", stored_number(row["shield"])},
                              {"disturbing", stored_number(row["disturbing"])},
                              {"lv", lv}}));
    }
    return slist;
}

// `usercount` counts all members of the organisation through the subquery, while `usertype` is
// that of the one user asked about. Both entry points use this text, so a change of columns
// affects `organisation_nodes` and `range_organisation_nodes` alike.
constexpr const char* kUserOrganisations =
    "SELECT o.orgid, o.orgname, o.companylogo, o.createvyid, o.homepage, o.province, o.city, o.area, o.street, "
    "u.usertype, (SELECT COUNT(*) FROM orguser c WHERE c.orgid = o.orgid) AS usercount "
    "FROM orguser u JOIN orgreg o ON o.orgid = u.orgid WHERE u.vyid = ? ORDER BY o.orgid";

Value organisation_nodes(Database& db, int64_t vyid, int64_t lv, bool disabled) {
    Value slist = Value::record();
    for (const Value& row : db.rowsa(kUserOrganisations, {vyid})) {
        int64_t orgid = numint(row["orgid"]);
        Value node = Value::of({{"sid", "3_" + orgid_text(orgid)},
                                {"id", orgid},
                                {"orgid", orgid},
                                {"name", row["orgname"]},
                                {"type", 3},
                                {"itype", 3},
                                {"avatar", row["companylogo"]},
                                {"createvyid", stored_number(row["createvyid"])},
                                {"homepage", row["homepage"]},
                                {"province", row["province"]},
                                {"city", row["city"]},
                                {"area", row["area"]},
                                {"street", row["street"]},
                                {"usertype", stored_number(row["usertype"])},
                                {"usercount", numint(row["usercount"])},
                                {"parentno", ""},
                                {"isopen", false},
                                {"lv", lv}});
        // Set only when true; otherwise the node has no `disabled` field rather than a false one.
        if (disabled) node.set("disabled", true);
        slist.push(node);
    }
    return slist;
}

// Visibility hides members, not departments: when `isin` is 0 the departments below are still
// listed, with their member counts, and only the people linked to `deptno` are left out.
Value department_level_nodes(Call& call, const LevelRequest& level, int64_t vyid, int64_t lv) {
    Database& db = call.node.db;
    Value visibility = department_visibility(db, level.orgid, level.deptno, vyid);
    bool isin = numint(visibility["isin"], 1) == 1;
    std::vector<LevelEntry> entries = level_entries(db, level.orgid, level.deptno, vyid, isin);

    // The tree is loaded with one query for the whole level; `member_count` then adds one query
    // for each department in it.
    DepartmentTree tree(db, level.orgid);
    // The departments of this organisation that the asking user manages; they become `deptmaster`
    // 1 on the department nodes.
    std::set<std::string> managed;
    for (const Value& row :
         db.rowsa("SELECT deptno FROM orgdeptmanage WHERE orgid = ? AND vyid = ?", {level.orgid, vyid}))
        managed.insert(text_of(row["deptno"]));
    // Every department of the level hangs under `deptno`, so one name serves them all.
    Value parentdeptname = getdeptinfo(db, level.orgid, level.deptno)["deptname"];
    // The ids are gathered first so that one `getvyidinfos` call serves the whole level instead of
    // one for each member.
    std::vector<int64_t> members;
    for (const LevelEntry& entry : entries)
        if (!entry.department) members.push_back(numint(entry.row["vyid"]));
    // A level without members, which includes one whose members are hidden, skips both this lookup
    // and the reading of the logged-in list. The map is not const because `infos[member]` below
    // adds an empty entry for a member it lacks.
    std::map<int64_t, Value> infos = members.empty() ? std::map<int64_t, Value>() : getvyidinfos(db, members);
    OnlineKeys online = members.empty() ? std::nullopt : online_keys(call.node.host);

    Value slist = Value::record();
    for (const LevelEntry& entry : entries) {
        const Value& row = entry.row;
        std::string deptno = text_of(row["deptno"]);
        if (entry.department) {
            // A department node carries the same person fields as a member node, empty or 0, and
            // `vyid` 0 tells it apart. The numbers in `id` and `sid` are joined without a
            // separator, so take `orgid` and `deptno` from their own fields instead of splitting
            // the text.
            slist.push(Value::of({{"sid", "4_" + orgid_text(level.orgid) + deptno},
                                  {"id", orgid_text(level.orgid) + deptno},
                                  {"deptno", deptno},
                                  {"vyid", 0},
                                  {"name", row["deptname"]},
                                  {"type", 2},
                                  {"itype", 3},
                                  {"orgid", level.orgid},
                                  {"sphone", ""},
                                  {"company", ""},
                                  {"job", ""},
                                  {"avatar", ""},
                                  {"serverip", ""},
                                  {"serverport", 0},
                                  {"servertype", 0},
                                  {"firstlogin", 0},
                                  {"orderid", order_of(row["orderid"])},
                                  {"usertype", 2},
                                  {"parentno", level.parentno},
                                  {"usercount", member_count(db, level.orgid, tree, deptno)},
                                  {"deptmaster", managed.count(deptno) ? 1 : 0},
                                  {"parentdeptname", parentdeptname},
                                  {"isopen", false},
                                  {"lv", lv}}));
            continue;
        }
        int64_t member = numint(row["vyid"]);
        // The department is part of `sid`, so a person linked to two departments gets two
        // different ones: member 7 of organisation 12 is "4_12037" in "03" and "4_12047" in "04",
        // while `id` is 7 in both.
        Value node = Value::of({{"sid", "4_" + orgid_text(level.orgid) + deptno + std::to_string(member)},
                                {"id", member},
                                {"vyid", member},
                                {"deptno", deptno},
                                {"name", row["vyname"]},
                                {"type", 1},
                                {"itype", 3},
                                {"orgid", level.orgid},
                                {"sphone", row["sphone"]},
                                {"company", row["company"]},
                                {"firstlogin", stored_number(row["firstlogin"])},
                                {"job", row["job"]},
                                {"serverip", row["serverip"]},
                                {"serverport", row["serverport"]},
                                {"servertype", stored_number(row["servertype"])},
                                {"orderid", order_of(row["orderid"])},
                                {"usertype", stored_number(row["usertype"])},
                                {"avatar", infos[member]["avatar"]},
                                {"parentno", level.parentno}});
        mark_online(node, online, member);
        node.set("isfriend", numint(row["isfriend"]));
        node.set("lv", lv);
        slist.push(node);
    }
    return slist;
}

}  // namespace

// Climbs from `deptno` through `parentno` and returns the path with the top first. For "B" under
// "A" in organisation 12 it collects B, A and the organisation, then reverses them. A `deptno`
// that has no row gives the organisation alone, and if that has no row either the list is empty.
Value department_chain(Database& db, int64_t orgid, const std::string& deptno) {
    std::vector<Value> upward;
    std::string current = deptno;
    // The bound also ends a climb through parents that form a loop. The organisation is added only
    // by a lookup that finds no department, so a path of 30 departments still gets it on the last
    // step and one of 31 does not.
    for (int steps = 0; steps < kMaxWalkedDepartments; ++steps) {
        Value dept = db.first("SELECT deptno, deptname, parentno FROM orgdept WHERE orgid = ? AND deptno = ? LIMIT 1",
                              {orgid, current})
                         .row;
        // This is the normal end of the climb: the last `parentno` names no department, so the
        // organisation itself takes the top place, with an empty `deptno` and no `parentno` field.
        if (dept.is_absent()) {
            Value org = db.first("SELECT orgname FROM orgreg WHERE orgid = ? LIMIT 1", {orgid}).row;
            if (org.is_present())
                upward.push_back(Value::of(
                    {{"orgid", orgid}, {"name", org["orgname"]}, {"sid", orgid_text(orgid)}, {"deptno", ""}}));
            break;
        }
        upward.push_back(Value::of({{"orgid", orgid},
                                    {"sid", orgid_text(orgid) + current},
                                    {"deptno", current},
                                    {"name", dept["deptname"]},
                                    {"parentno", text_of(dept["parentno"])}}));
        current = text_of(dept["parentno"]);
    }
    // The path was gathered from the bottom up, and callers are given it from the organisation
    // down.
    std::reverse(upward.begin(), upward.end());
    return row_list(upward);
}

// One row with `status` 1 in `plugin_orgpurview` switches the restriction on for the whole
// organisation. The user then sees members of a department when linked to, or granted, that
// department or one above it. Linked to A, they see B below A; linked only to B, they do not see
// A.
Value department_visibility(Database& db, int64_t orgid, const std::string& deptno, int64_t vyid) {
    bool restricted = db.rowsa("SELECT id FROM plugin_orgpurview WHERE orgid = ? AND status = 1 LIMIT 1", {orgid})
                          .size() > 0;
    // Without the restriction the chain is not looked up, so an empty `srclist` here does not mean
    // that the department has nothing above it.
    if (!restricted)
        return Value::of({{"result", 1},
                          {"status", true},
                          {"srclist", Value::record()},
                          {"deptlist", Value::record()},
                          {"isin", 1}});
    Value deptlist = Value::record();
    std::set<std::string> seen;
    // `deptlist` keeps the order of the two queries and may name a department twice, when it is
    // both linked and granted; `seen` holds it once and serves only the test below.
    auto collect = [&](const std::vector<Value>& rows) {
        for (const Value& row : rows) {
            deptlist.push(text_of(row["deptno"]));
            seen.insert(text_of(row["deptno"]));
        }
    };
    collect(db.rowsa("SELECT deptno FROM orgdeptuser WHERE orgid = ? AND vyid = ? ORDER BY deptno", {orgid, vyid}));
    collect(db.rowsa("SELECT deptno FROM plugin_orgpurviewext WHERE orgid = ? AND vyid = ? AND status = 1 "
                     "ORDER BY deptno",
                     {orgid, vyid}));
    Value chain = department_chain(db, orgid, deptno);
    int isin = 0;
    // The organisation's entry in the chain has `deptno` "", so at the top level, where it is
    // normally the sole entry, `isin` becomes 1 only if one of the user's own rows has an empty
    // `deptno`.
    for (const auto& [key, node] : chain.as_record())
        if (seen.count(text_of(node["deptno"]))) isin = 1;
    return Value::of(
        {{"result", 1}, {"status", true}, {"srclist", chain}, {"deptlist", deptlist}, {"isin", isin}});
}

Value userlist_get(Call& call) {
    int64_t itype = numint(call.data["itype"]);
    int64_t vyid = numint(acting_user(call, "vyid"));
    // The request names the level of the node being opened and the reply holds its children, one
    // deeper: `lv` 0 gives nodes with `lv` 1.
    int64_t lv = numint(call.data["lv"]) + 1;
    Database& db = call.node.db;
    switch (itype) {
        case 0: {
            Value roots = Value::record();
            // The roots are at level 0 whatever `lv` the request carries, so opening one of them
            // with its own `lv` yields level 1.
            for (Value node : {fixed_node("1", "好友"), fixed_node("2", "群"), fixed_node("3", "组织")}) {
                node.set("lv", 0);
                roots.push(node);
            }
            return text_reply(roots, itype);
        }
        case 1:
            return text_reply(friend_nodes(call, vyid, lv), itype);
        case 2: {
            Value reply = text_reply(group_nodes(db, vyid, lv), itype);
            reply.set("orgid", request_text(call.data["orgid"]));
            return reply;
        }
        // One `itype` covers two steps: without `orgid` it lists the user's organisations, and
        // with it one level of that organisation. Only the first reply has `lv` beside `slist`;
        // the second has `orgid`.
        case 3: {
            LevelRequest level = level_request(call);
            if (level.orgid == 0) {
                // Only the value 3 in `disabled` marks the organisation nodes as disabled; any
                // other number leaves the field out.
                Value reply = text_reply(organisation_nodes(db, vyid, lv, numint(call.data["disabled"]) == 3), itype);
                reply.set("lv", lv);
                return reply;
            }
            Value reply = text_reply(department_level_nodes(call, level, vyid, lv), itype);
            reply.set("orgid", orgid_text(level.orgid));
            return reply;
        }
        default:
            // An unknown level is an error here, unlike in `range_get`, which answers it with
            // success and no list.
            throw std::invalid_argument("userlist_get: no level " + std::to_string(itype));
    }
}

// Gives the same answer `department_level_nodes` acts on, so `isin` here tells beforehand whether
// opening that department will include its members.
Value getorgpurview(Call& call) {
    return department_visibility(call.node.db, numint(call.data["orgid"]), department_field(call.data["deptno"]),
                                 numint(acting_user(call, "vyid")));
}

// The path alone, without regard to the user or to any restriction; in this reply `deptlist` holds
// chain entries, whereas `getorgpurview` uses that name for plain department numbers.
Value checkalltdept(Call& call) {
    Value chain = department_chain(call.node.db, numint(call.data["orgid"]), department_field(call.data["deptno"]));
    return Value::of({{"result", 1}, {"status", true}, {"deptlist", chain}});
}

namespace {

// Shows the registered name and not the user's remark for the friend, so one friend can appear
// under different names here and in `friend_nodes`.
Value range_friend_nodes(Database& db, int64_t vyid) {
    Value slist = Value::record();
    for (const Value& row : db.rowsa("SELECT f.friendvyid, r.svyname FROM userfriend f "
                                     "LEFT JOIN userreg r ON r.vyid = f.friendvyid WHERE f.vyid = ? ORDER BY f.id",
                                     {vyid})) {
        int64_t friend_vyid = numint(row["friendvyid"]);
        slist.push(Value::of({{"id", friend_vyid},
                              {"vyid", friend_vyid},
                              {"name", row["svyname"]},
                              {"type", 1},
                              {"itype", 31},
                              {"parentno", ""}}));
    }
    return slist;
}

// The nodes carry `itype` 33 and their `orgid`, the two fields a following `range_get` needs to
// open the organisation's top level.
Value range_organisation_nodes(Database& db, int64_t vyid) {
    Value slist = Value::record();
    for (const Value& row : db.rowsa(kUserOrganisations, {vyid})) {
        int64_t orgid = numint(row["orgid"]);
        slist.push(Value::of({{"id", orgid},
                              {"orgid", orgid},
                              {"name", row["orgname"]},
                              {"type", 3},
                              {"itype", 33},
                              {"usercount", numint(row["usercount"])},
                              {"parentno", ""}}));
    }
    return slist;
}

// The whole level, whatever the organisation's department visibility.
Value range_level_nodes(Database& db, const LevelRequest& level, int64_t vyid) {
    DepartmentTree tree(db, level.orgid);
    Value slist = Value::record();
    // The fixed true asks for the members without consulting `department_visibility`. `vyid` is
    // passed only because the shared query computes `isfriend`, which these nodes do not include.
    for (const LevelEntry& entry : level_entries(db, level.orgid, level.deptno, vyid, true)) {
        std::string deptno = text_of(entry.row["deptno"]);
        if (entry.department) {
            slist.push(Value::of({{"id", orgid_text(level.orgid) + deptno},
                                  {"deptno", deptno},
                                  {"vyid", 0},
                                  {"name", entry.row["deptname"]},
                                  {"type", 2},
                                  {"itype", 33},
                                  {"orgid", level.orgid},
                                  {"parentno", level.parentno},
                                  {"usercount", member_count(db, level.orgid, tree, deptno)}}));
            continue;
        }
        int64_t member = numint(entry.row["vyid"]);
        slist.push(Value::of({{"id", member},
                              {"vyid", member},
                              {"deptno", deptno},
                              {"name", entry.row["vyname"]},
                              {"type", 1},
                              {"itype", 33},
                              {"orgid", level.orgid},
                              {"parentno", level.parentno}}));
    }
    return slist;
}

Value fixed_nodes(std::initializer_list<std::pair<const char*, const char*>> nodes) {
    Value slist = Value::record();
    for (auto [id, name] : nodes) slist.push(fixed_node(id, name));
    return slist;
}

}  // namespace

// Replies with a list use `result` 0 through `text_reply`, while the default branch uses 1, so a
// caller should not take a single `result` value as the sign of success.
Value range_get(Call& call) {
    int64_t itype = numint(call.data["itype"]);
    int64_t vyid = numint(acting_user(call, "vyid"));
    Database& db = call.node.db;
    switch (itype) {
        case 0:
            return text_reply(fixed_nodes({{"1", "公开"}, {"2", "私有"}, {"3", "部分"}}), itype);
        case 3:
            return text_reply(fixed_nodes({{"31", "好友"},
                                           {"32", "群"},
                                           {"33", "组织"},
                                           {"34", "区域"},
                                           {"35", "认证"},
                                           {"36", "标签"},
                                           {"37", "职业"},
                                           {"38", "行业"}}),
                              itype);
        case 31:
            return text_reply(range_friend_nodes(db, vyid), itype);
        // As in `userlist_get`, a missing `orgid` asks for the organisations and a given one for a
        // level; the first reply carries no `orgid`.
        case 33: {
            LevelRequest level = level_request(call);
            if (level.orgid == 0) return text_reply(range_organisation_nodes(db, vyid), itype);
            Value reply = text_reply(range_level_nodes(db, level, vyid), itype);
            reply.set("orgid", orgid_text(level.orgid));
            return reply;
        }
        // Choices with nothing to unfold here, such as 1, 2, 32 or 34 to 38, and unknown numbers
        // all end up here: success without `slist`, so the reader must accept that field being
        // absent.
        default:
            return Value::of({{"result", 1}, {"status", true}, {"itype", std::to_string(itype)}});
    }
}

// Lists what the user created, not what they merely manage or belong to. `type` 2 gives rooms, 3
// organisations and 0 both; any other number gives an empty `mangerlist`, still with status true.
Value userlist_getusermangerrange(Call& call) {
    int64_t type = numint(call.data["type"]);
    int64_t vyid = numint(acting_user(call, "vyid"));
    Database& db = call.node.db;
    Value mangerlist = Value::record();
    // Table and column names cannot be bound as parameters, so they are joined into the SQL text.
    // Pass only literals, as the two calls below do, and never a request field; the user's number
    // is bound. The column names also become the field names of each entry.
    auto created = [&](const std::string& table, const std::string& id, const std::string& name) {
        Value list = Value::record();
        for (const Value& row : db.rowsa("SELECT " + id + ", " + name + " FROM " + table +
                                             " WHERE createvyid = ? ORDER BY " + id,
                                         {vyid}))
            list.push(Value::of({{id, numint(row[id])}, {name, row[name]}}));
        return list;
    };
    if (type == 0 || type == 2) mangerlist.set("roomlist", created("room", "roomid", "roomname"));
    if (type == 0 || type == 3) mangerlist.set("orglist", created("orgreg", "orgid", "orgname"));
    return Value::of({{"result", 0}, {"status", true}, {"mangerlist", mangerlist}});
}

}  // namespace vy
