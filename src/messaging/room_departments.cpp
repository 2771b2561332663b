/*
 * Ties chat groups to a department of an organisation through a text key stored on the group's
 * row. Creating and listing build that key with the same function and match it as exact text, so
 * its format must not change or stored groups are no longer found. Creation checks the caller and
 * hands a prepared group to create_group, while joining and leaving change the membership rows
 * directly.
 */
#include "messaging/room_departments.h"

#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"
#include "messaging/room_groups.h"
#include "messaging/room_members.h"
#include "messaging/room_roles.h"

namespace vy {

namespace {

constexpr int64_t kDepartmentGroup = 1;
constexpr int64_t kJoin = 0;
constexpr int64_t kLeave = 1;
constexpr const char* kJoinFailed = "加入失败";
// `orguser` roles that run an organisation.
constexpr int64_t kOrgCreatorRole = 0;
constexpr int64_t kOrgAdministratorRole = 1;

// Throws on a failed query as well as on a missing row, so a caller that gets a value back has a
// stored creator.
int64_t organisation_creator(Database& db, int64_t orgid) {
    DbFirst row = db.first("SELECT createvyid FROM orgreg WHERE orgid = ? LIMIT 1", {orgid});
    if (!row.ok) throw std::runtime_error(row.error);
    if (row.row.is_absent()) throw std::runtime_error("no organisation " + std::to_string(orgid));
    return numint(row.row["createvyid"]);
}

bool may_create(const Call& call, int64_t orgid, int64_t creator) {
    if (!from_client(call) || caller_is_admin(call)) return true;
    int64_t actor = numint(acting_user(call, "vyid"));
    // Tested before the comparison, since a stored creator of 0 would otherwise match a caller
    // without a user.
    if (actor == 0) return false;
    if (actor == creator) return true;
    DbFirst row =
        call.node.db.first("SELECT usertype FROM orguser WHERE orgid = ? AND vyid = ? LIMIT 1", {orgid, actor});
    if (row.row.is_absent()) return false;
    // The fallback is -1 because 0 is the creator role: a `usertype` that gives no number must not
    // count as one.
    int64_t role = numint(row.row["usertype"], -1);
    return role == kOrgCreatorRole || role == kOrgAdministratorRole;
}

bool is_department_group(Database& db, int64_t roomid) {
    DbFirst row = db.first("SELECT roomtype FROM room WHERE roomid = ? LIMIT 1", {roomid});
    return row.row.is_present() && numint(row.row["roomtype"]) == kDepartmentGroup;
}

Value join(Database& db, int64_t roomid, int64_t vyid) {
    DbResult added = add_member_once(db, roomid, vyid, room_role::kMember);
    // A statement that succeeds with zero rows means the pair was already stored.
    if (added.ok && added.count == 0) return Value::of({{"result", 0}, {"status", 0}, {"msg", kJoinFailed}});
    return statement_reply(added);
}

Value leave(Database& db, int64_t roomid, int64_t vyid, bool keep_owner) {
    std::string sql = "DELETE FROM roomuser WHERE roomid = ? AND vyid = ?";
    std::vector<Value> params{roomid, vyid};
    // The condition sits in the DELETE itself, so the owner's row is spared without a separate
    // read; an owner's leave then deletes zero rows and is no error.
    if (keep_owner) {
        sql += " AND usertype <> ?";
        params.push_back(room_role::kOwner);
    }
    return statement_reply(db.exec(sql, params));
}

}  // namespace

std::string department_key(const Value& orgid, const Value& deptno) {
    Value number = numresult(orgid);
    if (!number.is_integer() || number.as_integer() <= 0) throw std::runtime_error("orgid is missing");
    if (!deptno.is_text() && !deptno.is_integer()) throw std::runtime_error("deptno is missing");
    // Organisation 12 with department 7 gives {"orgid":"12","deptno":"7"}, whether the 7 came as
    // text or as a number. json_write quotes and escapes `deptno`, which may be any text.
    return "{\"orgid\":\"" + std::to_string(number.as_integer()) +
           "\",\"deptno\":" + json_write(Value(request_text(deptno))) + "}";
}

Value room_dept_create(Call& call) {
    const Value& data = call.data;
    // Building the key first rejects missing numbers before the database is touched.
    std::string key = department_key(data["orgid"], data["deptno"]);
    int64_t orgid = numint(data["orgid"]);
    Database& db = call.node.db;
    int64_t creator = organisation_creator(db, orgid);
    if (!may_create(call, orgid, creator)) return permission_denied();

    NewGroup g = read_new_group(call);
    // read_new_group fills owner, members and type from the request, so they are overwritten here;
    // the name, logo and other descriptive fields stay as read.
    g.owner = creator;
    g.members.clear();
    g.roomtype = kDepartmentGroup;
    g.roomtypeinfo = key;
    return create_group(call.node, g, false);
}

Value room_dept_list(Call& call) {
    std::string key = department_key(call.data["orgid"], call.data["deptno"]);
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    Value groups = Value::record();
    for (const Value& row : db.rowsa("SELECT roomid, roomname FROM room WHERE roomtype = ? AND roomtypeinfo = ? "
                                     "ORDER BY id",
                                     {kDepartmentGroup, key})) {
        int64_t roomid = numint(row["roomid"]);
        groups.push(Value::of({{"roomid", roomid},
                               {"roomname", row["roomname"]},
                               {"join_status", member_role(db, roomid, viewer) ? 1 : 0}}));
    }
    return Value::of({{"roomlist", groups}});
}

Value room_dept_joinuser(Call& call) {
    Database& db = call.node.db;
    int64_t roomid = numint(call.data["roomid"]);
    int64_t vyid = numint(acting_user(call, "vyid"));
    int64_t join_status = numint(call.data["join_status"]);
    bool client = from_client(call);
    // An internal caller may use this on any group and may remove an owner; a client may do
    // neither.
    if (client && !is_department_group(db, roomid)) return permission_denied();
    if (join_status == kJoin) return join(db, roomid, vyid);
    if (join_status == kLeave) return leave(db, roomid, vyid, client);
    return {};
}

FunctionTable room_department_functions() {
    return {{"room_dept_create", room_dept_create},
            {"room_dept_list", room_dept_list},
            {"room_dept_joinuser", room_dept_joinuser}};
}

}  // namespace vy
