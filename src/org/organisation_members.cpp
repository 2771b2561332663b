/*
 * Adds, changes, lists and removes the members of an organisation, with their department links,
 * roles and department managers. Each operation reads its fields from the request, checks the
 * caller's rights where it has such a check, then runs its statements and answers with a record
 * holding a result code. A membership is spread over `orguser`, `orgdeptuser` and `orgdeptmanage`,
 * so operations that write several of these rows mostly do so in one transaction. Malformed
 * department lists throw while the fields are read, before anything is written. The table at the
 * end maps the request names to the operations.
 */
#include "org/organisation_members.h"

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/sysuser_accounts.h"
#include "core/lib/helpers.h"
#include "core/lib/password.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/room_members.h"

namespace vy {

namespace {

// Stored as the job time when the request has no such field at all; an empty field is handled
// apart in `job_time`.
constexpr const char* kNoJobTime = "0000-00-00 00:00:00";
constexpr int64_t kRegistersAccount = 1;
constexpr int64_t kManagesDepartments = 1;
// Here `usertype` is the direction of a change to a department's managers, not a role in the
// organisation: 0 adds, another number removes.
constexpr int64_t kAddsManagers = 0;
constexpr int64_t kRegistrationWithoutCode = 9;
constexpr int64_t kPhoneCredential = 1;
// Written to `edittype` when a role changes.
constexpr int64_t kRoleChanged = 1;
constexpr size_t kDeptnoLength = 64;  // the width of the department columns
constexpr int64_t kDefaultMaxListEntries = 1000;

// `org.max_list_entries`: the most departments or users one request lists, and the most rows
// one list reply carries.
int64_t max_list_entries(const Settings& settings) {
    return settings.number("org", "max_list_entries", kDefaultMaxListEntries);
}

// Brings one entry to the form stored in the `deptno` columns. A number becomes its text, and the
// words "null" and "NULL" become "", which stands for the organisation itself. Other types and
// texts that are too long throw.
std::string department_number(const Value& entry) {
    if (!entry.is_text() && !entry.is_number()) throw std::invalid_argument("deptno: a department number is a text");
    std::string number = request_text(entry);
    if (number == "null" || number == "NULL") return "";
    if (number.size() > kDeptnoLength)
        throw std::invalid_argument("deptno: a department number has at most 64 characters");
    return number;
}

// A department list: absent, an empty list, "", "null" and "NULL" name the organisation itself
// (""); a lone number is a list of one.
std::vector<std::string> department_list(const Settings& settings, const Value& field) {
    if (field.is_absent()) return {""};
    if (!field.is_record()) return {department_number(field)};
    // A keyed record has no order and no plain entries to read, so it is refused and not guessed
    // at.
    if (!field.is_sequence()) throw std::invalid_argument("deptno: a list of department numbers, not a keyed record");
    if (field.size() == 0) return {""};
    // The count is checked before an entry is read, so an oversized list costs no further work.
    if (int64_t(field.size()) > max_list_entries(settings)) throw std::invalid_argument("deptno: too many departments");
    std::vector<std::string> numbers;
    // Sequences count from 1. Repeated departments stay in the list; the link and manager rows are
    // written once on their key, so a repeat adds nothing.
    for (size_t i = 1; i <= field.seq_len(); ++i) numbers.push_back(department_number(field[int64_t(i)]));
    return numbers;
}

// The one department an operation on a single link names; absent is the organisation itself.
std::string one_department(const Value& field) {
    // A list is refused even with a single entry, unlike in `department_list`, since the
    // operations using this act on exactly one link.
    if (field.is_record()) throw std::invalid_argument("deptno: one department number, not a list");
    return field.is_absent() ? "" : department_number(field);
}

std::vector<int64_t> user_list(const Settings& settings, const Value& field, const std::string& name) {
    // Only a record can hold many users, so just that case is counted here; `listed_users` reads
    // the field in either case.
    if (field.is_record() && int64_t(field.size()) > max_list_entries(settings))
        throw std::invalid_argument(name + ": too many users");
    return listed_users(field);
}

// Tells an absent field from an empty one. Absent gives the zero date; empty gives the present
// time when a member is added, but stays empty when a member is edited, where the flag is false.
std::string job_time(const Value& field, bool empty_means_now) {
    if (field.is_absent()) return kNoJobTime;
    std::string text = request_text(field);
    return text.empty() && empty_means_now ? now_text() : text;
}

// The member password the request gives, else the site's `defaultpassword` (none: the empty
// text, which no password matches).
std::string member_password(const Call& call) {
    std::string given = request_text(call.data["userpass"]);
    return given.empty() ? default_member_password(call.node.settings) : given;
}

Value status_reply(Value result, bool status) { return Value::of({{"result", std::move(result)}, {"status", status}}); }

Value member_reply(Value result, bool status, int64_t vyid) {
    Value reply = status_reply(std::move(result), status);
    reply.set("vyid", vyid);
    return reply;
}

// The widest of three reply shapes, each built on the one before: result and status, then the
// user, then the organisation.
Value member_of_org_reply(Value result, bool status, int64_t vyid, int64_t orgid) {
    Value reply = member_reply(std::move(result), status, vyid);
    reply.set("orgid", orgid);
    return reply;
}

// The rows a statement changed and true, or its error text and false.
Value outcome_reply(const DbResult& outcome, int64_t vyid) {
    // A statement that matched no row is still a success: result 0 with status true. Callers must
    // look at the number to learn whether something changed.
    return member_reply(outcome.ok ? Value(outcome.count) : Value(outcome.error), outcome.ok, vyid);
}

int64_t token_user(const Call& call) { return numint(acting_user(call, "vyid")); }

// ---- Adding a member ----

struct AddRequest {
    // Holds the member row and the departments that go with it. The user number and the password
    // hash are filled in later by `sys_org_addorguser`, just before the rows are built.
    NewOrgMember fresh;
    std::string password;  // in the clear, hashed before it is stored
    std::string company;   // of an account registered on the way
    bool registers = false;
};

// Only reads and normalises the request; it checks no rights and touches no table. The reference
// `m` points into the result, so the assignments fill the record that is returned.
AddRequest read_add(const Call& call) {
    const Value& d = call.data;
    AddRequest r;
    OrgMember& m = r.fresh.member;
    m.orgid = numint(d["orgid"]);
    m.vyid = numint(d["vyid"]);
    m.userid = request_text(d["userid"]);
    m.vyname = request_text(d["svyname"]);
    // The fallback must be the plain member's role, because 0 is the number of the creator.
    m.usertype = numint(d["usertype"], org_role::kMember);
    m.orderid = numresult(d["orderid"]).as_float();
    m.job = request_text(d["job"]);
    m.jobtime = job_time(d["jobtime"], true);
    r.fresh.departments = department_list(call.node.settings, d["deptno"]);
    r.fresh.manages_departments = numint(d["deptmaster"]) == kManagesDepartments;
    // The password is settled here, default included, so that a newly registered account and the
    // membership start with the same one.
    r.password = member_password(call);
    r.company = request_text(d["company"]);
    r.registers = numint(d["tag"]) == kRegistersAccount;
    return r;
}

// Clients never make a creator; registering an account with a chosen password and no code
// is for administrators; adding an existing account is for the organisation's managers.
bool may_add(const Call& call, const AddRequest& r) {
    // The order matters: internal callers pass before any other test, and the creator's role is
    // refused to a client before the administrator check, so not even an administrator can give it
    // from there.
    if (!from_client(call)) return true;
    if (r.fresh.member.usertype == org_role::kCreator) return false;
    // When an account is to be registered, managing the organisation is not enough, and the
    // organisation is not looked at.
    if (r.registers) return caller_is_admin(call);
    return may_manage_org(call, call.node.db, r.fresh.member.orgid);
}

// The new account's number; none when the registration refused.
std::optional<int64_t> register_account(Node& node, const AddRequest& r) {
    // Registers the account by calling `sys_user_new` directly, with the member's phone, name and
    // password as its fields.
    const OrgMember& m = r.fresh.member;
    Value fields = Value::of({{"sphone", m.userid},
                              {"password", r.password},
                              {"svyname", m.vyname},
                              {"company", r.company},
                              {"regtype", kRegistrationWithoutCode}});
    // The call is made on the internal road and not as the client's own, so the caller's right to
    // register must have been checked before; `may_add` does that.
    Call registration{node, Road::Internal, "sysuser", "sys_user_new", std::move(fields), nullptr, nullptr, nullptr};
    Value reply = sys_user_new(registration);
    // The reason for the refusal is dropped here; the operation answers -9 for all of them.
    if (!reply["status"].as_bool()) return std::nullopt;
    return numint(reply["vyid"]);
}

// Given both when the membership is found before the insert and when another call wrote it in the
// meantime.
Value already_member(const OrgMember& m) { return member_of_org_reply(-3, false, m.vyid, m.orgid); }

// ---- Department links on the cards ----

struct DepartmentLink {
    std::string deptno;
    std::optional<std::string> deptname;  // none for "" and for a number without a department
};

// Reads the member's links in order of department number, at most `org.max_list_entries` of them.
// The left join keeps links that have no row in `orgdept`, such as the link to the organisation
// itself.
std::vector<DepartmentLink> department_links(const Call& call, int64_t orgid, int64_t vyid) {
    std::vector<DepartmentLink> links;
    for (const Value& row : call.node.db.rowsa("SELECT l.deptno, d.deptname, d.deptno AS found FROM orgdeptuser l "
                                               "LEFT JOIN orgdept d ON d.orgid = l.orgid AND d.deptno = l.deptno "
                                               "WHERE l.orgid = ? AND l.vyid = ? ORDER BY l.deptno LIMIT ?",
                                               {orgid, vyid, max_list_entries(call.node.settings)})) {
        DepartmentLink link{request_text(row["deptno"]), std::nullopt};
        // `found` is the department's own key from the join, so it tells a missing department from
        // one that exists with an empty name.
        if (!link.deptno.empty() && row["found"].is_present()) link.deptname = request_text(row["deptname"]);
        links.push_back(std::move(link));
    }
    return links;
}

// A set, so that each link on a card can be looked up without another query. The entry "" means
// the user manages the organisation itself.
std::set<std::string> managed_departments(Database& db, int64_t orgid, int64_t vyid) {
    std::set<std::string> managed;
    for (const Value& row : db.rowsa("SELECT deptno FROM orgdeptmanage WHERE orgid = ? AND vyid = ?", {orgid, vyid}))
        managed.insert(request_text(row["deptno"]));
    return managed;
}

// The card's entries, named as the people picker names departments and organisations.
Value card_departments(const std::vector<DepartmentLink>& links, int64_t orgid, const std::string& orgname) {
    Value list = Value::record();
    std::string org = std::to_string(orgid);
    // For organisation 12 a link to department "A1" gives id "12A1" and sid "4_12A1", and a link
    // without a department gives id "12" and sid "3_12". A link whose department has no row is
    // shown as the organisation too, because its name is missing.
    for (const DepartmentLink& link : links) {
        if (link.deptname)
            list.push(Value::of({{"deptno", link.deptno},
                                 {"name", *link.deptname},
                                 {"id", org + link.deptno},
                                 {"sid", "4_" + org + link.deptno}}));
        else list.push(Value::of({{"name", orgname}, {"id", org}, {"sid", "3_" + org}}));
    }
    return list;
}

// Similar to `card_departments`, but here the ids are the bare department numbers, and each entry
// says whether the member manages it.
Value checked_departments(const std::vector<DepartmentLink>& links, const std::set<std::string>& managed,
                          const std::string& orgname) {
    Value list = Value::record();
    for (const DepartmentLink& link : links) {
        Value entry = link.deptname
                          ? Value::of({{"id", link.deptno}, {"deptno", link.deptno}, {"name", *link.deptname}})
                          : Value::of({{"id", ""}, {"name", orgname}});
        // An entry shown as the organisation is looked up under "", even if its link carries a
        // number without a department.
        entry.set("deptmaster", managed.count(link.deptname ? link.deptno : "") ? 1 : 0);
        list.push(entry);
    }
    return list;
}

// The membership's own fields as a card shows them; never the password.
constexpr const char* kMemberColumns = "orgid, vyid, userid, vyname, usertype, orderid, job, jobtime";

// Converts the columns to fixed types, whatever form the database returned them in. The name goes
// out twice, as `vyname` and as `svyname`.
Value member_fields(const Value& row) {
    std::string vyname = request_text(row["vyname"]);
    return Value::of({{"orgid", numint(row["orgid"])},
                      {"vyid", numint(row["vyid"])},
                      {"userid", request_text(row["userid"])},
                      {"vyname", vyname},
                      {"usertype", numint(row["usertype"])},
                      {"orderid", numresult(row["orderid"]).as_float()},
                      {"job", request_text(row["job"])},
                      {"jobtime", request_text(row["jobtime"])},
                      {"svyname", vyname}});
}

// Gives an absent value when the user is not a member; both callers use that as their membership
// test.
Value membership_row(Database& db, int64_t orgid, int64_t vyid) {
    return db
        .first(std::string("SELECT ") + kMemberColumns + " FROM orguser WHERE orgid = ? AND vyid = ?", {orgid, vyid})
        .row;
}

// The organisation's name; none when it has no row.
std::optional<std::string> organisation_name(Database& db, int64_t orgid) {
    // No row and an empty name are different answers: callers reply -3 only for the first.
    DbFirst found = db.first("SELECT orgname FROM orgreg WHERE orgid = ? LIMIT 1", {orgid});
    if (found.row.is_absent()) return std::nullopt;
    return request_text(found.row["orgname"]);
}

// Without `deptno` this asks for a link of any kind. With "" it asks only for the link to the
// organisation itself, so the two must not be swapped.
bool has_link(Database& db, int64_t orgid, int64_t vyid, const std::optional<std::string>& deptno) {
    if (deptno)
        return db
            .first("SELECT vyid FROM orgdeptuser WHERE orgid = ? AND vyid = ? AND deptno = ?", {orgid, vyid, *deptno})
            .row.is_present();
    return db.first("SELECT vyid FROM orgdeptuser WHERE orgid = ? AND vyid = ? LIMIT 1", {orgid, vyid})
        .row.is_present();
}

// A manager may change any member but the creator, whose membership only the creator (or an
// administrator) changes: else a manager could take the owner out of their organisation.
bool may_change_member(const Call& call, Database& db, int64_t orgid, int64_t vyid) {
    if (!may_manage_org(call, db, orgid)) return false;
    // Ownership matters only when the row to change is the creator's; for other members the
    // manager check above has already decided.
    return !is_org_creator(db, orgid, vyid) || may_own_org(call, db, orgid);
}

// ---- The operations ----

Value sys_org_setorguser(Call& call) {
    // Rewrites the member's row and replaces all their department links with the ones in the
    // request. A member linked to A and B who is sent with B and C ends with B and C. Without
    // `deptno` the list is the organisation itself, so the member leaves every department.
    if (fields_exceed(call.node.settings, call.data, {"svyname", "job", "jobtime"})) return text_too_long();
    Database& db = call.node.db;
    const Value& d = call.data;
    int64_t orgid = numint(d["orgid"]);
    int64_t vyid = numint(d["vyid"]);
    std::vector<std::string> departments = department_list(call.node.settings, d["deptno"]);
    bool manages = numint(d["deptmaster"]) == kManagesDepartments;
    // Rights come before the checks on the user, so a caller without them does not learn who is a
    // member.
    if (!may_change_member(call, db, orgid, vyid)) return permission_denied();
    if (vyid == 0) return member_of_org_reply(-4, false, vyid, orgid);
    if (!is_org_member(db, orgid, vyid)) return member_of_org_reply(-1, false, vyid, orgid);

    Dialect dialect = db.dialect();
    // All steps run in one transaction. The old links go before the new ones are written, and a
    // failure midway must not leave the member without any.
    std::vector<Statement> steps{
        {"UPDATE orguser SET vyname = ?, orderid = ?, job = ?, jobtime = ?, editdate = ? WHERE orgid = ? AND vyid = ?",
         {request_text(d["svyname"]), numresult(d["orderid"]).as_float(), request_text(d["job"]),
          job_time(d["jobtime"], false), now_text(), orgid, vyid}},
        {"DELETE FROM orgdeptuser WHERE orgid = ? AND vyid = ?", {orgid, vyid}}};
    for (const std::string& deptno : departments) {
        steps.push_back(department_link_row(dialect, orgid, vyid, deptno));
        // The manager row is removed first in either case, so a `deptmaster` other than 1 takes
        // the role away; with 1 it is written anew. Only the departments in the request's list are
        // touched.
        steps.push_back(
            {"DELETE FROM orgdeptmanage WHERE orgid = ? AND deptno = ? AND vyid = ?", {orgid, deptno, vyid}});
        if (manages) steps.push_back(department_manager_row(dialect, orgid, deptno, vyid));
    }
    // A failed write shares the code -1 with a user who is not a member; the database's error text
    // is not passed on.
    if (!db.transaction(steps).committed) return member_of_org_reply(-1, false, vyid, orgid);
    return member_of_org_reply(0, true, vyid, orgid);
}

Value sys_org_addorguserdept(Call& call) {
    // Adds one department link to a member and leaves their other links as they are.
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    int64_t vyid = numint(call.data["vyid"]);
    std::string deptno = one_department(call.data["deptno"]);
    if (!may_manage_org(call, db, orgid)) return permission_denied();
    if (vyid == 0 || orgid == 0) return status_reply(-1, false);
    // Membership is judged by the links, not by `orguser`: a user without a single link in the
    // organisation gets -2.
    if (!has_link(db, orgid, vyid, std::nullopt)) return status_reply(-2, false);
    if (has_link(db, orgid, vyid, deptno)) return status_reply(-3, false);
    // If another call writes the same link after the check above, the insert is skipped and the
    // answer is still 1, not -3.
    DbResult linked = link_department_once(db, orgid, vyid, deptno);
    if (!linked.ok) return status_reply(linked.error, false);
    return status_reply(1, true);
}

// The membership ends with the link this call removed last; a call that removed no link
// leaves it, so a member is never dropped by a leave of a department they were not in.
Value sys_org_setorguserquit(Call& call) {
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    int64_t vyid = numint(call.data["vyid"]);
    std::string deptno = one_department(call.data["deptno"]);
    // Clients may take themselves out without being a manager. The test for 0 keeps a caller
    // without a user from matching a request that names none.
    bool leaves_themselves = from_client(call) && vyid != 0 && vyid == token_user(call);
    if (!leaves_themselves && !may_change_member(call, db, orgid, vyid)) return permission_denied();

    DbResult removed =
        db.exec("DELETE FROM orgdeptuser WHERE orgid = ? AND vyid = ? AND deptno = ?", {orgid, vyid, deptno});
    // The membership is left alone when the link could not be removed, and the reply carries the
    // error text.
    if (!removed.ok) return outcome_reply(removed, vyid);
    // The test for remaining links is part of the DELETE itself, so no link can be missed between
    // a separate check and the removal. With links to A and B, leaving A keeps the `orguser` row,
    // and leaving B afterwards removes it. A failure of this step gives -1 instead of an error
    // text.
    if (removed.count > 0 && !db.exec("DELETE FROM orguser WHERE orgid = ? AND vyid = ? AND NOT EXISTS "
                                      "(SELECT 1 FROM orgdeptuser WHERE orgid = ? AND vyid = ?)",
                                      {orgid, vyid, orgid, vyid})
                                  .ok)
        return member_reply(-1, false, vyid);
    // The result is the number of links removed, so leaving a department the member was not in
    // gives 0 with status true.
    return outcome_reply(removed, vyid);
}

// The creator's own row keeps `usertype` 0; clients never give 0.
Value sys_org_setorgusertype(Call& call) {
    Database& db = call.node.db;
    const Value& d = call.data;
    int64_t acting = token_user(call);
    int64_t orgid = numint(d["orgid"]);
    int64_t usertype = numint(d["usertype"], org_role::kMember);
    std::vector<int64_t> members = user_list(call.node.settings, d["vyidlist"], "vyidlist");
    // Changing roles needs the creator or an administrator; a manager cannot appoint other
    // managers.
    if (!may_own_org(call, db, orgid) || (from_client(call) && usertype == org_role::kCreator))
        return permission_denied();
    if (acting == 0) return member_of_org_reply(-1, false, acting, orgid);

    std::vector<Statement> updates;
    std::string now = now_text();
    // One update per user, all in one transaction. The last condition skips the creator's row even
    // when it is listed, and users who are not members match no row, so neither makes the call
    // fail.
    for (int64_t vyid : members)
        updates.push_back(
            {"UPDATE orguser SET usertype = ?, editdate = ?, edittype = ? "
             "WHERE orgid = ? AND vyid = ? AND usertype <> ?",
             {usertype, now, kRoleChanged, orgid, vyid, org_role::kCreator}});
    TransactionResult changed = db.transaction(updates);
    if (!changed.committed) return member_of_org_reply(changed.error, false, acting, orgid);
    Value reply = member_of_org_reply(0, true, acting, orgid);
    // Returns the list as the request gave it, not the users whose role really changed.
    reply.set("vyidlist", d["vyidlist"]);
    return reply;
}

Value sys_org_getorgusertype(Call& call) {
    int64_t acting = token_user(call);
    int64_t orgid = numint(call.data["orgid"]);
    if (acting == 0) return member_of_org_reply(-1, false, acting, orgid);
    Value list = Value::record();
    // Lists the creator and the managers, not plain members. The left join keeps a member whose
    // account has no row in `userreg`.
    for (const Value& row :
         call.node.db.rowsa("SELECT o.vyid, o.vyname, o.usertype, u.avatar FROM orguser o "
                            "LEFT JOIN userreg u ON u.vyid = o.vyid "
                            "WHERE o.orgid = ? AND o.usertype IN (?, ?) ORDER BY o.vyid LIMIT ?",
                            {orgid, org_role::kCreator, org_role::kManager, max_list_entries(call.node.settings)}))
        list.push(Value::of({{"vyid", numint(row["vyid"])},
                             {"vyname", request_text(row["vyname"])},
                             {"usertype", numint(row["usertype"])},
                             {"avatar", request_text(row["avatar"])}}));
    Value reply = member_of_org_reply(0, true, acting, orgid);
    reply.set("vyidlist", list);
    return reply;
}

Value sys_org_setorgusersvyname(Call& call) {
    // Changes only the name inside the organisation; the account's own name in `userreg` is not
    // touched. A user who is not a member gives result 0 with status true.
    if (fields_exceed(call.node.settings, call.data, {"svyname"})) return text_too_long();
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    int64_t vyid = numint(call.data["vyid"]);
    if (!may_change_member(call, db, orgid, vyid)) return permission_denied();
    return outcome_reply(db.exec("UPDATE orguser SET vyname = ? WHERE orgid = ? AND vyid = ?",
                                 {request_text(call.data["svyname"]), orgid, vyid}),
                         vyid);
}

// Every link of the member moves to the one department, in one transaction; a link the member
// holds there already stays the only one. `result` counts the links moved or merged into it.
Value sys_org_setorguserdeptno(Call& call) {
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    int64_t vyid = numint(call.data["vyid"]);
    std::string target = one_department(call.data["deptno"]);
    if (!may_change_member(call, db, orgid, vyid)) return permission_denied();

    std::vector<Statement> steps;
    for (const Value& row :
         db.rowsa("SELECT deptno FROM orgdeptuser WHERE orgid = ? AND vyid = ? AND deptno <> ?", {orgid, vyid, target}))
        for (Statement& step : department_link_move(orgid, request_text(row["deptno"]), target, vyid))
            steps.push_back(std::move(step));
    // The member has no link elsewhere, so there is nothing to run and the call succeeds with 0.
    if (steps.empty()) return member_reply(0, true, vyid);
    TransactionResult moved = db.transaction(steps);
    if (!moved.committed) return member_reply(moved.error, false, vyid);
    int64_t count = 0;
    for (const DbResult& step : moved.results) count += step.count;
    return member_reply(count, true, vyid);
}

Value sys_org_getorguserinfo(Call& call) {
    // Builds a member's card from the membership row, the account's display record and the
    // department links. A user who is not a member gets result 0, and an organisation without a
    // row gets -3.
    Database& db = call.node.db;
    int64_t orgid = numint(call.data["orgid"]);
    int64_t vyid = numint(call.data["vyid"]);
    std::string deptno = one_department(call.data["deptno"]);
    Value row = membership_row(db, orgid, vyid);
    if (row.is_absent()) return status_reply(0, false);
    std::optional<std::string> orgname = organisation_name(db, orgid);
    if (!orgname) return status_reply(-3, false);

    Value usermain = getvyidinfo(db, vyid);
    Value userinfo = member_fields(row);
    // Tells whether the member manages the one department asked about; without `deptno` that is
    // the organisation itself.
    userinfo.set("deptmaster", managed_departments(db, orgid, vyid).count(deptno) ? 1 : 0);
    // The company belongs to the account, so it is taken from there and not from the membership.
    userinfo.set("company", usermain["company"]);
    userinfo.set("deptnolist", card_departments(department_links(call, orgid, vyid), orgid, *orgname));
    Value reply = Value::of({{"userinfo", userinfo}, {"usermain", usermain}});
    reply.set("result", 1);
    reply.set("status", true);
    return reply;
}

Value sys_org_getorgusertocheck(Call& call) {
    Database& db = call.node.db;
    std::string phone = request_text(call.data["sphone"]);
    int64_t orgid = numint(call.data["orgid"]);
    // A phone-to-account lookup, for the organisation's managers as they add members.
    if (!may_manage_org(call, db, orgid)) return permission_denied();
    // An empty phone is not looked up and ends like an unknown one, with `inplat` 0.
    DbFirst credential = phone.empty()
                             ? DbFirst{}
                             : db.first("SELECT vyid FROM userauth WHERE certtype = ? AND certitem = ? LIMIT 1",
                                        {kPhoneCredential, phone});
    if (credential.row.is_absent()) return Value::of({{"result", 0}, {"status", false}, {"inplat", 0}});
    int64_t vyid = numint(credential.row["vyid"]);
    // The phone is known but its credential names no user, which gets a code of its own.
    if (vyid == 0) return Value::of({{"result", -2}, {"status", false}, {"inplat", 0}});
    std::optional<std::string> orgname = organisation_name(db, orgid);
    if (!orgname) return status_reply(-3, false);

    Value account = getvyidinfo(db, vyid);
    Value row = membership_row(db, orgid, vyid);
    // A user with an account who is not yet a member has no membership fields, so only the
    // account's name is given to start from.
    Value usermain = row.is_present() ? member_fields(row) : Value::of({{"svyname", account["svyname"]}});
    usermain.set("company", account["company"]);
    usermain.set("deptnolist", checked_departments(department_links(call, orgid, vyid),
                                                   managed_departments(db, orgid, vyid), *orgname));
    // `inplat` says that the phone has an account and `inorg` that this account is a member here,
    // so an account outside the organisation gives 1 and 0.
    return Value::of(
        {{"usermain", usermain}, {"inorg", row.is_present() ? 1 : 0}, {"result", 1}, {"status", true}, {"inplat", 1}});
}

Value sys_org_setorgdeptmanager(Call& call) {
    // Adds or removes several managers of one department in a single transaction, so a failure
    // leaves the list as it was.
    Database& db = call.node.db;
    const Value& d = call.data;
    int64_t orgid = numint(d["orgid"]);
    std::string deptno = one_department(d["deptno"]);
    int64_t usertype = numint(d["usertype"], kAddsManagers);
    std::vector<int64_t> managers = user_list(call.node.settings, d["deptmanager"], "deptmanager");
    if (!may_manage_org(call, db, orgid)) return permission_denied();

    std::vector<Statement> steps;
    // Adding a user who already manages the department and removing one who does not both change
    // nothing and do not fail.
    for (int64_t vyid : managers)
        steps.push_back(usertype == kAddsManagers
                            ? department_manager_row(db.dialect(), orgid, deptno, vyid)
                            : Statement{"DELETE FROM orgdeptmanage WHERE orgid = ? AND deptno = ? AND vyid = ?",
                                        {orgid, deptno, vyid}});
    TransactionResult written = db.transaction(steps);
    // Success carries result 0 and no `status` field; only a failure sets `status`, to false. The
    // request's fields are returned in both cases.
    Value reply = written.committed ? Value::of({{"result", 0}}) : status_reply(written.error, false);
    reply.set("orgid", orgid);
    reply.set("deptno", deptno);
    reply.set("deptmanager", d["deptmanager"]);
    reply.set("usertype", usertype);
    return reply;
}

Value sys_org_getorgdeptmanager(Call& call) {
    int64_t orgid = numint(call.data["orgid"]);
    std::string deptno = one_department(call.data["deptno"]);
    Value list = Value::record();
    // The left joins keep a manager who has no member row or no account. At most
    // `org.max_list_entries` rows are returned, by user number.
    for (Value row : call.node.db.rowsa(
             "SELECT m.orgid, m.deptno, m.vyid, o.vyname AS svyname, o.userid, o.usertype, o.orderid, o.job, "
             "o.jobtime, u.avatar FROM orgdeptmanage m "
             "LEFT JOIN orguser o ON o.orgid = m.orgid AND o.vyid = m.vyid "
             "LEFT JOIN userreg u ON u.vyid = m.vyid WHERE m.orgid = ? AND m.deptno = ? ORDER BY m.vyid LIMIT ?",
             {orgid, deptno, max_list_entries(call.node.settings)})) {
        // Numbers may arrive as text, so they are converted. A column the row lacks is passed over
        // and not turned into 0, which as `usertype` would read as the creator.
        for (const char* column : {"orgid", "vyid", "usertype"})
            if (row.has(column)) row.set(column, numint(row[column]));
        if (row.has("orderid")) row.set("orderid", numresult(row["orderid"]).as_float());
        row.set("avatar", request_text(row["avatar"]));
        list.push(row);
    }
    return Value::of({{"result", 0}, {"orgid", orgid}, {"deptno", deptno}, {"deptmanager", list}});
}

}  // namespace

// Builds the statements for one new member but does not run them; the caller must do so in a
// single transaction. The member's row comes first and fails for an existing member, which undoes
// the links after it. Two departments with management give five statements: one member row, two
// links and two manager rows.
std::vector<Statement> new_member_rows(Dialect dialect, const NewOrgMember& fresh) {
    const OrgMember& m = fresh.member;
    std::vector<Statement> rows{org_member_row(m)};
    for (const std::string& deptno : fresh.departments) {
        rows.push_back(department_link_row(dialect, m.orgid, m.vyid, deptno));
        if (fresh.manages_departments) rows.push_back(department_manager_row(dialect, m.orgid, deptno, m.vyid));
    }
    return rows;
}

// Adds a member, found by user number, by phone or by registering an account first, then writes
// all rows of the membership in one transaction.
Value sys_org_addorguser(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"userid", "svyname", "job", "jobtime", "userpass", "company"}))
        return text_too_long();
    AddRequest r = read_add(call);
    if (!may_add(call, r)) return permission_denied();
    Database& db = call.node.db;
    OrgMember& m = r.fresh.member;
    // The registration is complete before the membership is written and is not part of its
    // transaction. The new number replaces any `vyid` in the request.
    if (r.registers) {
        std::optional<int64_t> registered = register_account(call.node, r);
        if (!registered) return member_reply(-9, false, m.vyid);
        m.vyid = *registered;
    }
    // The phone is looked up only when no user number is known, so a given `vyid` wins over
    // `userid`. Without a phone the query is skipped and the answer is -1, as for an unknown
    // phone.
    if (m.vyid == 0) {
        DbFirst account = m.userid.empty() ? DbFirst{Value(), true, ""}
                                           : db.first("SELECT vyid FROM userreg WHERE sphone = ? LIMIT 1", {m.userid});
        if (!account.ok) return member_reply(account.error, false, m.vyid);
        if (account.row.is_absent()) return member_reply(-1, false, m.vyid);
        m.vyid = numint(account.row["vyid"]);
        if (m.vyid == 0) return member_reply(-2, false, m.vyid);
    }
    // Answers the usual repeat early, before the password is hashed and a transaction is tried.
    if (is_org_member(db, m.orgid, m.vyid)) return already_member(m);

    // `m` refers to the member inside `r.fresh`, so the hash must be set before the rows are built
    // from it below.
    m.userpass = stored_password_hash(r.password);
    // A failed transaction is explained by asking again: if the user is a member by now, another
    // call was faster and the answer is -3, otherwise it is -4.
    if (!db.transaction(new_member_rows(db.dialect(), r.fresh)).committed)
        return is_org_member(db, m.orgid, m.vyid) ? already_member(m) : member_reply(-4, false, m.vyid);
    return member_reply(1, true, m.vyid);
}

// The names are what a request asks for. Except for `sys_org_addorguser`, the operations are local
// to this file and reached only through this table, so a new one must be entered here.
FunctionTable org_members_functions() {
    return {{"sys_org_addorguser", sys_org_addorguser},
            {"sys_org_setorguser", sys_org_setorguser},
            {"sys_org_addorguserdept", sys_org_addorguserdept},
            {"sys_org_setorguserquit", sys_org_setorguserquit},
            {"sys_org_setorgusertype", sys_org_setorgusertype},
            {"sys_org_getorgusertype", sys_org_getorgusertype},
            {"sys_org_setorgusersvyname", sys_org_setorgusersvyname},
            {"sys_org_setorguserdeptno", sys_org_setorguserdeptno},
            {"sys_org_getorguserinfo", sys_org_getorguserinfo},
            {"sys_org_getorgusertocheck", sys_org_getorgusertocheck},
            {"sys_org_setorgdeptmanager", sys_org_setorgdeptmanager},
            {"sys_org_getorgdeptmanager", sys_org_getorgdeptmanager}};
}

}  // namespace vy
