/*
 * Answers who belongs to an organisation and who runs it, and writes its member rows, department
 * links and department managers. The permission checks let administrators through first and then
 * compare the login's own user with the organisation's rows. The adds leave a repeated key to the
 * database's insert-ignore instead of looking first. Moving department links is only prepared here
 * as statements, which the caller runs.
 */
#include "org/members.h"

#include "core/lib/helpers.h"
#include "core/lib/schema.h"

namespace vy {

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
    // The creator is read from `orgreg`, so they count as manager even without a row in `orguser`;
    // the second query runs only for others.
    return is_org_creator(db, orgid, vyid) ||
           db.first("SELECT vyid FROM orguser WHERE orgid = ? AND vyid = ? AND usertype = ?",
                    {orgid, vyid, org_role::kManager})
               .row.is_present();
}

namespace {

// Logins on MySQL carry the number as text.
int64_t token_vyid(const Call& call) { return call.tokenuser ? numint((*call.tokenuser)["vyid"]) : 0; }

}  // namespace

bool may_manage_org(const Call& call, Database& db, int64_t orgid) {
    return caller_is_admin(call) || is_org_manager(db, orgid, token_vyid(call));
}

bool may_own_org(const Call& call, Database& db, int64_t orgid) {
    return caller_is_admin(call) || is_org_creator(db, orgid, token_vyid(call));
}

DbResult add_org_member_once(Database& db, const OrgMember& m) {
    // A row that exists keeps its old name, role and password, as the insert is skipped whole.
    // `userpass` is stored as given, so it must be hashed before.
    return db.exec(insert_ignore(db.dialect()) +
                       " orguser (orgid, vyid, userid, vyname, userpass, usertype, orderid, edittype, createdate, job, "
                       "jobtime) VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?)",
                   {m.orgid, m.vyid, m.userid, m.vyname, m.userpass, m.usertype, m.orderid, now_text(), m.job,
                    m.jobtime});
}

DbResult link_department_once(Database& db, int64_t orgid, int64_t vyid, const std::string& deptno) {
    return db.exec(insert_ignore(db.dialect()) +
                       " orgdeptuser (orgid, vyid, deptno, edittype, createdate) VALUES (?, ?, ?, 0, ?)",
                   {orgid, vyid, deptno, now_text()});
}

std::vector<Statement> department_link_move(int64_t orgid, const std::string& from, const std::string& to,
                                            std::optional<int64_t> vyid) {
    std::string member = vyid ? " AND vyid = ?" : "";
    std::vector<Value> moved{orgid, from};
    if (vyid) moved.push_back(*vyid);
    std::vector<Value> dropped = moved;
    // The values must follow the placeholders: organisation, `from`, the member if given,
    // organisation, `to`.
    dropped.insert(dropped.end(), {orgid, to});
    // The DELETE has to come first, or the UPDATE could repeat a key. The inner select named
    // `held` is there because MySQL refuses a subquery that reads the table being deleted from
    // directly. `from` and `to` must differ: if equal, every matching link would count as already
    // held and be deleted.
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
    return db.exec(insert_ignore(db.dialect()) +
                       " orgdeptmanage (orgid, deptno, vyid, managetype, orderid, createdate, edittype) "
                       "VALUES (?, ?, ?, 1, 0, ?, 0)",
                   {orgid, deptno, vyid, now_text()});
}

}  // namespace vy
