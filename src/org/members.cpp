#include "org/members.h"

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"

namespace vy {

std::string default_member_password(const Settings& settings) {
    return request_text(settings.section("defaultpassword"));
}

bool organisation_exists(Database& db, int64_t orgid) {
    return db.first("SELECT orgid FROM orgreg WHERE orgid = ? LIMIT 1", {orgid}).row.is_present();
}

bool is_org_member(Database& db, int64_t orgid, int64_t vyid) {
    return db.first("SELECT vyid FROM orguser WHERE orgid = ? AND vyid = ?", {orgid, vyid}).row.is_present();
}

bool is_org_creator(Database& db, int64_t orgid, int64_t vyid) {
    return db.first("SELECT orgid FROM orgreg WHERE orgid = ? AND createvyid = ?", {orgid, vyid}).row.is_present();
}

bool is_org_manager(Database& db, int64_t orgid, int64_t vyid) {
    return is_org_creator(db, orgid, vyid) ||
           db.first("SELECT vyid FROM orguser WHERE orgid = ? AND vyid = ? AND usertype = ?",
                    {orgid, vyid, org_role::kManager})
               .row.is_present();
}

namespace {

// A token made on MariaDB carries the number as text.
int64_t token_vyid(const Call& call) { return call.tokenuser ? numint((*call.tokenuser)["vyid"]) : 0; }

}  // namespace

bool may_manage_org(const Call& call, Database& db, int64_t orgid) {
    return caller_is_admin(call) || is_org_manager(db, orgid, token_vyid(call));
}

bool may_own_org(const Call& call, Database& db, int64_t orgid) {
    return caller_is_admin(call) || is_org_creator(db, orgid, token_vyid(call));
}

namespace {

Statement member_row(const std::string& insert, const OrgMember& m) {
    return {insert +
                " orguser (orgid, vyid, userid, vyname, userpass, usertype, orderid, edittype, createdate, job, "
                "jobtime) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)",
            {m.orgid, m.vyid, m.userid, m.vyname, m.userpass, m.usertype, m.orderid, now_text(), m.job, m.jobtime}};
}

DbResult run(Database& db, const Statement& statement) { return db.exec(statement.sql, statement.params); }

}  // namespace

Statement org_member_row(const OrgMember& member) { return member_row("INSERT INTO", member); }

Statement org_member_once_row(Dialect dialect, const OrgMember& member) {
    return member_row(insert_ignore(dialect), member);
}

Statement department_link_row(Dialect dialect, int64_t orgid, int64_t vyid, const std::string& deptno) {
    return {insert_ignore(dialect) + " orgdeptuser (orgid, vyid, deptno, edittype, createdate) VALUES (?, ?, ?, 0, ?)",
            {orgid, vyid, deptno, now_text()}};
}

Statement department_manager_row(Dialect dialect, int64_t orgid, const std::string& deptno, int64_t vyid) {
    return {insert_ignore(dialect) +
                " orgdeptmanage (orgid, deptno, vyid, managetype, orderid, createdate, edittype) "
                "VALUES (?, ?, ?, 1, 0, ?, 0)",
            {orgid, deptno, vyid, now_text()}};
}

DbResult add_org_member_once(Database& db, const OrgMember& m) {
    return run(db, member_row(insert_ignore(db.dialect()), m));
}

DbResult link_department_once(Database& db, int64_t orgid, int64_t vyid, const std::string& deptno) {
    return run(db, department_link_row(db.dialect(), orgid, vyid, deptno));
}

std::vector<Statement> department_link_move(int64_t orgid, const std::string& from, const std::string& to,
                                            std::optional<int64_t> vyid) {
    std::string member = vyid ? " AND vyid = ?" : "";
    std::vector<Value> moved{orgid, from};
    if (vyid) moved.push_back(*vyid);
    std::vector<Value> dropped = moved;
    dropped.insert(dropped.end(), {orgid, to});
    return {{"DELETE FROM orgdeptuser WHERE orgid = ? AND deptno = ?" + member +
                 " AND vyid IN (SELECT vyid FROM (SELECT vyid FROM orgdeptuser WHERE orgid = ? AND deptno = ?) AS held)",
             dropped},
            {"UPDATE orgdeptuser SET deptno = ? WHERE orgid = ? AND deptno = ?" + member,
             [&] {
                 std::vector<Value> params{to};
                 params.insert(params.end(), moved.begin(), moved.end());
                 return params;
             }()}};
}

DbResult add_department_manager_once(Database& db, int64_t orgid, const std::string& deptno, int64_t vyid) {
    return run(db, department_manager_row(db.dialect(), orgid, deptno, vyid));
}

}  // namespace vy
