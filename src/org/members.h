// Memberships of an organisation: the member rows, the links of members to departments and
// the departments' managers. Each row exists once on its key: an add of a row that exists,
// or that another caller wrote a moment before, writes nothing and succeeds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/settings.h"

namespace vy {

namespace org_role {
constexpr int64_t kCreator = 0;
constexpr int64_t kManager = 1;
constexpr int64_t kMember = 2;
}  // namespace org_role

struct OrgMember {
    int64_t orgid = 0;
    int64_t vyid = 0;
    std::string userid;    // the member's phone
    std::string vyname;    // the name inside the organisation
    std::string userpass;  // a password hash, or empty
    int64_t usertype = org_role::kMember;
    double orderid = 0;
    std::string job, jobtime;
};

// The site's `defaultpassword`, for members and organisations created without one; absent,
// the empty text, whose hash no password matches.
std::string default_member_password(const Settings& settings);

bool organisation_exists(Database& db, int64_t orgid);
bool is_org_member(Database& db, int64_t orgid, int64_t vyid);
bool is_org_creator(Database& db, int64_t orgid, int64_t vyid);
// The creator, or a member of `usertype` 1.
bool is_org_manager(Database& db, int64_t orgid, int64_t vyid);

// Whether the call may change the organisation. Internal callers check their own callers and
// administrators pass; a client passes as the organisation's manager (or, for the second,
// its creator), whatever user the request names.
bool may_manage_org(const Call& call, Database& db, int64_t orgid);
bool may_own_org(const Call& call, Database& db, int64_t orgid);

DbResult add_org_member_once(Database& db, const OrgMember& member);
// `deptno` "" links the member to the organisation itself, outside every department.
DbResult link_department_once(Database& db, int64_t orgid, int64_t vyid, const std::string& deptno);
// The statements that move the organisation's links from department `from` to `to` (only the
// member's when `vyid` is given): a link the member already holds at `to` is dropped instead,
// so the key never repeats. Callers run them in one transaction with their own statements.
std::vector<Statement> department_link_move(int64_t orgid, const std::string& from, const std::string& to,
                                            std::optional<int64_t> vyid = std::nullopt);
DbResult add_department_manager_once(Database& db, int64_t orgid, const std::string& deptno, int64_t vyid);

// The writes above as statements, for callers that run them in one transaction with their own.
// The member's row here fails when the user is a member already, so a transaction with it
// writes nothing for a member; the link and the manager row are written once.
Statement org_member_row(const OrgMember& member);
// The member's row written once, as `add_org_member_once` writes it.
Statement org_member_once_row(Dialect dialect, const OrgMember& member);
Statement department_link_row(Dialect dialect, int64_t orgid, int64_t vyid, const std::string& deptno);
Statement department_manager_row(Dialect dialect, int64_t orgid, const std::string& deptno, int64_t vyid);

}  // namespace vy
