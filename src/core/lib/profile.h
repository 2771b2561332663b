// Display records of users, chat groups, organisations and departments, the per-item reads
// that item lists show (liked, bookmarked, read counts), the like and comment recount, the
// list-category name, and an outside HTTP GET.
//
// The display queries never fail: an id 0, a missing row or a failed statement gives the
// fixed default record, so a list keeps showing what no longer exists.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// The name shown for a user, group or organisation that no longer exists.
inline constexpr const char* kRemovedName = "已注销";
// The name shown for a department that no longer exists.
inline constexpr const char* kRemovedDepartment = "部门已注销";
inline constexpr const char* kRemovedUserAvatar = "/img/nopic.jpg";
inline constexpr const char* kUserAvatar = "/img/default/user/defaultIcon1.png";
inline constexpr const char* kGroupLogo = "/img/default/noroompic.png";
inline constexpr const char* kOrgLogo = "/img/default/noorgpic.png";

// The kind of display record the first three queries give; no other kind is defined, and
// another kind gives the default record.
constexpr int64_t kDisplayRecord = 0;

// {vyid, svyname, sphone, avatar, job, company, signature}: texts, empty when the column is.
// An empty avatar falls back to the user's WeChat head image, then to kUserAvatar.
Value getvyidinfo(Database& db, int64_t vyid, int64_t kind = kDisplayRecord);
// The display records of every user of `ids` (getvyidinfo's), read in one statement.
std::map<int64_t, Value> getvyidinfos(Database& db, const std::vector<int64_t>& ids);
// {roomid, roomname, logopath, createvyid, gagorder}; keys of empty columns are absent.
Value getroominfo(Database& db, int64_t roomid, int64_t kind = kDisplayRecord);
// {orgid, orgname, companylogo, province, city, area, street, orgtypename, createvyid,
// companybackground, orgtype, homepage, companydesc, companyaddress, companyemail, telphone,
// orgshortname}; keys of empty columns are absent except those with a default.
Value getorginfo(Database& db, int64_t orgid, int64_t kind = kDisplayRecord);
// {orgid, orgname, deptno, deptname, parentno (always ""), parentdeptname}; for a missing
// organisation also companylogo and createvyid.
Value getdeptinfo(Database& db, int64_t orgid, std::string_view deptno);

// 1 when the user liked the item, else 0.
int getminepraise(Database& db, int64_t vyid, std::string_view dappuuid);

struct MineFavorite {
    int favorited = 0;  // 1 when the user keeps the item as a favourite
    Value sid;          // that favourite's sid; absent when there is none
};
MineFavorite getminefavorites(Database& db, int64_t vyid, std::string_view dappuuid);

struct ReadCount {
    int64_t readcount = 0;
    int64_t readtimecount = 0;
};
// The item's counts, 0 and 0 when it has no extension row.
ReadCount getreadcount(Database& db, std::string_view dappuuid);

// Recounts the item's likes and comments into its extension row, creating the row under
// `appid` when the item has none. 1, or -5 when the row is not written. Recounts of one item
// are one step each: on SQLite one UPDATE whose subqueries count what it writes, on MariaDB a
// count and a write under a lock per item (there the UPDATE would read the counted rows with
// shared locks, which deadlock with reactions inserted at the same moment). A later recount
// never stores fewer than an earlier one saw.
int setcommentscount(Database& db, std::string_view appid, std::string_view dappuuid);
// The SQLite recount's statements, for a caller that runs them inside a transaction of its
// own: the item's extension row created when missing (an existing key is skipped), then the
// counting UPDATE, which wrote the row when it matched one.
std::vector<Statement> sqlite_commentscount_statements(std::string_view appid, std::string_view dappuuid);

// The name of list category `itype` of the app, else of the module; the empty text when
// neither has one.
std::string getglisttypename(Database& db, std::string_view moduleid, std::string_view appid, int64_t itype = 0);

}  // namespace vy
