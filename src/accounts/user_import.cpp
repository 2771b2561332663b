#include "accounts/user_import.h"

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "accounts/user_numbers.h"
#include "core/lib/helpers.h"
#include "core/lib/password.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/schema.h"
#include "messaging/room_groups.h"
#include "messaging/room_roles.h"
#include "org/departments.h"
#include "org/members.h"

namespace vy {

namespace {

constexpr size_t kPhoneBytes = 11;
constexpr int kDepartmentLevels = 9;
constexpr int64_t kCreateImportOrgid = 800227;

enum OperType : int64_t { kJoinOrganisation = 1, kJoinGroup = 2 };

// A row's outcome: 0, or the code of the first test it failed, in the order of the tests.
enum RowOutcome : int64_t {
    kImported = 0,
    kBadPhone = -1,
    kNoName = -2,
    kPhoneWithoutAccount = -3,
    kNoUserNumber = -4,
    kPhoneNotWritten = -5,
    kMailNotWritten = -6,
    kMailOfAnotherAccount = -7,
    kAccountNotWritten = -8,
    kProfileNotWritten = -9,
    kNoOrganisation = -10,
    kMemberNotWritten = -11,
    kDepartmentNotWritten = -12,
    kManagerNotWritten = -13,
    kNoGroup = -14,
    kGroupMemberNotWritten = -15,
};

// The client shows these texts as they stand; code -n is entry n - 1.
constexpr const char* kErrorInfo[] = {
    "手机号码格式错误", "姓名为空", "当前手机号已经注册", "VYID申请失败", "手机凭证创建失败", "邮箱凭证创建失败",
    "手机号和邮箱来源于不同VYID", "姓名、电话、单位、职位等主表信息创建失败", "从表信息创建失败", "组织不存在",
    "组织人员添加失败", "部门添加失败", "部门管理员创建失败", "群不存在", "添加群成员失败",
};

struct ImportRow {
    Value sent;  // the row as the client sent it (an empty record for anything but a record)
    std::string phone, name, smail, password, company, job, province, city, area, deptno;
    std::vector<std::string> deptpath;  // top level first, up to the first empty name
    int64_t orderid;
    bool deptmaster;

    bool passes_field_tests() const { return phone.size() == kPhoneBytes && !name.empty(); }
};

// A phone sent as a number reads as its decimal text; a row without a password takes the
// site's import password.
ImportRow read_row(const Value& sent, const std::string& import_password) {
    const Value row = sent.is_record() ? sent : Value::record();
    ImportRow r{row,
                request_text(row["phone"]),
                request_text(row["name"]),
                request_text(row["smail"]),
                request_text(row["password"]),
                request_text(row["company"]),
                request_text(row["job"]),
                request_text(row["province"]),
                request_text(row["city"]),
                request_text(row["area"]),
                request_text(row["deptno"]),
                {},
                numint(row["orderid"]),
                numint(row["deptmaster"]) == 1};
    if (r.password.empty()) r.password = import_password;
    for (int level = 1; level <= kDepartmentLevels; ++level) {
        std::string name = request_text(row["deptname" + std::to_string(level)]);
        if (name.empty()) break;
        r.deptpath.push_back(std::move(name));
    }
    return r;
}

struct ImportRequest {
    std::vector<ImportRow> rows;
    int64_t opertype, orgid, roomid;
    std::string jobtime, avatar;

    bool joins_organisation() const { return opertype == kJoinOrganisation && orgid > 0; }
    bool joins_group() const { return opertype == kJoinGroup && roomid > 0; }
};

// The rows of `userlist` in order; anything but a list or record is no rows.
std::vector<Value> listed_rows(const Value& userlist) {
    std::vector<Value> rows;
    for (const auto& [key, row] : userlist.as_record()) rows.push_back(row);
    return rows;
}

ImportRequest read_request(const Value& d, const std::vector<Value>& rows, const std::string& import_password) {
    std::string jobtime = request_text(d["jobtime"]), avatar = request_text(d["avatar"]);
    ImportRequest request{{},
                          numint(d["opertype"]),
                          numint(d["orgid"]),
                          numint(d["roomid"]),
                          jobtime.empty() ? now_text() : jobtime,
                          avatar.empty() ? kUserAvatar : avatar};
    for (const Value& row : rows) request.rows.push_back(read_row(row, import_password));
    return request;
}

DbFirst credential(Database& db, int64_t certtype, const std::string& item) {
    return db.first("SELECT vyid FROM userauth WHERE certtype = ? AND certitem = ?", {certtype, item});
}

DbResult insert_credential_once(Database& db, int64_t vyid, int64_t certtype, const std::string& item) {
    return db.exec(insert_ignore(db.dialect()) +
                       " userauth (vyid, certtype, certitem, istatus, certdate) VALUES (?, ?, ?, 0, ?)",
                   {vyid, certtype, item, now_text()});
}

bool account_row_exists(Database& db, int64_t vyid) {
    return db.first("SELECT vyid FROM userreg WHERE vyid = ?", {vyid}).row.is_present();
}

bool group_exists(Database& db, int64_t roomid) {
    return db.first("SELECT roomid FROM room WHERE roomid = ? LIMIT 1", {roomid}).row.is_present();
}

// The account a phone credential names: 0 when it names none.
int64_t phone_account(Database& db, const std::string& phone) {
    return numint(credential(db, kCertPhone, phone).row["vyid"]);
}

// Writes the rows of one import, in list order, keeping what the rows share: the hashes made
// ahead and the department numbers found along the way.
class Importer {
public:
    Importer(Node& node, const ImportRequest& request)
        : db_(node.db), request_(request), hashes_(request.rows.size()) {
        hash_ahead(node);
    }

    int64_t import_row(size_t i) {
        const ImportRow& r = request_.rows[i];
        if (r.phone.size() != kPhoneBytes) return kBadPhone;
        if (r.name.empty()) return kNoName;
        int64_t vyid = 0;
        if (int64_t failed = take_account(r.phone, vyid)) return failed;
        if (int64_t failed = bind_mail(vyid, r.smail)) return failed;
        const std::string now = now_text();
        if (!account_row_exists(db_, vyid) && !insert_account_row(i, vyid, now).ok) return kAccountNotWritten;
        DbResult profile = db_.exec(insert_ignore(db_.dialect()) +
                                        " userregsub (vyid, regdate, email, province, city, area) "
                                        "VALUES (?, ?, ?, ?, ?, ?)",
                                    {vyid, now, r.smail, r.province, r.city, r.area});
        if (!profile.ok) return kProfileNotWritten;
        if (request_.joins_organisation())
            if (int64_t failed = join_organisation(i, vyid)) return failed;
        if (request_.joins_group()) {
            if (!group_exists(db_, request_.roomid)) return kNoGroup;
            if (!add_member_once(db_, request_.roomid, vyid, room_role::kMember).ok) return kGroupMemberNotWritten;
        }
        return kImported;
    }

private:
    // Hashing is what an import spends its time on, so the rows that will store a hash have
    // it made first, side by side on the host's workers. A row whose need the look-ahead
    // missed (another import wrote at the same moment) makes its own when it writes.
    void hash_ahead(Node& node) {
        std::vector<size_t> ahead;
        for (size_t i = 0; i < request_.rows.size(); ++i)
            if (will_store_hash(request_.rows[i])) ahead.push_back(i);
        node.host.run_side_by_side(ahead.size(), [&](size_t n) {
            size_t i = ahead[n];
            hashes_[i] = stored_password_hash(request_.rows[i].password);
        });
    }

    // A new account stores the hash, and so does a new member of the organisation.
    bool will_store_hash(const ImportRow& r) {
        if (!r.passes_field_tests() || r.password.empty()) return false;
        int64_t vyid = phone_account(db_, r.phone);
        if (vyid == 0 || !account_row_exists(db_, vyid)) return true;
        return request_.joins_organisation() && !is_org_member(db_, request_.orgid, vyid);
    }

    const std::string& hash_of(size_t i) {
        if (!hashes_[i]) hashes_[i] = stored_password_hash(request_.rows[i].password);
        return *hashes_[i];
    }

    // The phone credential's account, or a new number with the credential written for it;
    // a credential that another import wrote a moment before gives that one's account.
    int64_t take_account(const std::string& phone, int64_t& vyid) {
        DbFirst found = credential(db_, kCertPhone, phone);
        if (found.row.is_absent()) {
            try {
                vyid = allocate_vyid(db_);
            } catch (const std::runtime_error&) {
                return kNoUserNumber;
            }
            DbResult inserted = insert_credential_once(db_, vyid, kCertPhone, phone);
            if (!inserted.ok) return kPhoneNotWritten;
            if (inserted.count > 0) return kImported;
            found = credential(db_, kCertPhone, phone);
        }
        vyid = numint(found.row["vyid"]);
        return vyid == 0 ? kPhoneWithoutAccount : kImported;
    }

    int64_t bind_mail(int64_t vyid, const std::string& mail) {
        if (mail.empty()) return kImported;
        DbFirst found = credential(db_, kCertMail, mail);
        if (found.row.is_absent()) {
            DbResult inserted = insert_credential_once(db_, vyid, kCertMail, mail);
            if (!inserted.ok) return kMailNotWritten;
            if (inserted.count > 0) return kImported;
            found = credential(db_, kCertMail, mail);
        }
        return numint(found.row["vyid"]) == vyid ? kImported : kMailOfAnotherAccount;
    }

    // An account row written a moment before by another import stays as it is.
    DbResult insert_account_row(size_t i, int64_t vyid, const std::string& now) {
        const ImportRow& r = request_.rows[i];
        return db_.exec(insert_ignore(db_.dialect()) +
                            " userreg (vyid, svypassword, sphone, svyname, company, job, istatus, avatar, createdate) "
                            "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?)",
                        {vyid, hash_of(i), r.phone, r.name, r.company, r.job, request_.avatar, now});
    }

    int64_t join_organisation(size_t i, int64_t vyid) {
        const ImportRow& r = request_.rows[i];
        const int64_t orgid = request_.orgid;
        if (!organisation_exists(db_, orgid)) return kNoOrganisation;
        if (!is_org_member(db_, orgid, vyid)) {
            OrgMember member{orgid, vyid, r.phone, r.name, hash_of(i), org_role::kMember,
                             static_cast<double>(r.orderid), r.job, request_.jobtime};
            if (!add_org_member_once(db_, member).ok) return kMemberNotWritten;
        }
        std::optional<std::string> deptno = department_of(r);
        if (!deptno || !link_department_once(db_, orgid, vyid, *deptno).ok) return kDepartmentNotWritten;
        if (r.deptmaster && !add_department_manager_once(db_, orgid, *deptno, vyid).ok) return kManagerNotWritten;
        return kImported;
    }

    // The row's `deptno`, else the last department of its path, each level found or made
    // under the one before; none when a level cannot be made. A level found once serves the
    // later rows of this import.
    std::optional<std::string> department_of(const ImportRow& r) {
        if (!r.deptno.empty()) return r.deptno;
        std::string parent;
        for (const std::string& name : r.deptpath) {
            auto [known, fresh] = departments_.try_emplace({parent, name});
            if (fresh) {
                std::optional<std::string> number =
                    check_and_create_department(db_, request_.orgid, name, parent);
                if (!number) {
                    departments_.erase(known);
                    return std::nullopt;
                }
                known->second = *number;
            }
            parent = known->second;
        }
        return parent;
    }

    Database& db_;
    const ImportRequest& request_;
    std::vector<std::optional<std::string>> hashes_;
    std::map<std::pair<std::string, std::string>, std::string> departments_;  // (parent, name) to number
};

// The row as sent, without its password, marked with its outcome and place in the list.
Value failed_row(const ImportRow& r, int64_t code, int64_t place) {
    Value listed = r.sent;
    listed.set("password", Value());
    listed.set("error", code);
    listed.set("errorinfo", kErrorInfo[-code - 1]);
    listed.set("__rowNum__", place);
    return listed;
}

int64_t max_import_rows(const Settings& settings) {
    return settings.number("account", "max_import_rows", kDefaultMaxImportRows);
}

}  // namespace

Value reg_userimport(Call& call) {
    std::vector<Value> rows = listed_rows(call.data["userlist"]);
    if (int64_t(rows.size()) > max_import_rows(call.node.settings))
        return Value::of({{"result", -1}, {"status", false}, {"msg", "too many rows in userlist"}});
    ImportRequest request =
        read_request(call.data, rows, call.node.settings.text("account", "importpassword", ""));
    Importer importer(call.node, request);
    Value errorlist = Value::record();
    int64_t failures = 0;
    for (size_t i = 0; i < request.rows.size(); ++i)
        if (int64_t code = importer.import_row(i)) errorlist.push(failed_row(request.rows[i], code, ++failures));
    int64_t total = int64_t(request.rows.size());
    return Value::of({{"result", 0},
                      {"status", true},
                      {"total", total},
                      {"success", total - failures},
                      {"failure", failures},
                      {"errorlist", errorlist}});
}

Value reg_createimport(Call& call) {
    Database& db = call.node.db;
    std::string columns = "phone, name, smail, password, company, orderid, job, province, city, area, deptno";
    for (int level = 1; level <= kDepartmentLevels; ++level) columns += ", deptname" + std::to_string(level);
    columns += ", deptmaster";
    std::vector<Value> rows = db.rowsa("SELECT " + columns + " FROM aaa_imp20191104 LIMIT ?",
                                       {max_import_rows(call.node.settings)});
    return Value::of({{"functionname", "reg_userimport"},
                      {"opertype", kJoinOrganisation},
                      {"orgid", kCreateImportOrgid},
                      {"userlist", row_list(rows)}});
}

}  // namespace vy
