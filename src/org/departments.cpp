#include "org/departments.h"

#include <algorithm>
#include <stdexcept>

#include "core/lib/helpers.h"
#include "core/lib/named_lock.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

constexpr size_t kDigitsPerLevel = 3;
constexpr int64_t kChildrenPerParent = 999;
// How long a caller waits for another's step on the same organisation's tree.
constexpr int64_t kTreeLockSeconds = 10;

// Sets `number` to the department's when there is one; false when the lookup failed. MariaDB
// compares names without case and trailing blanks, so the exact name is matched here.
bool find_department(Database& db, HeldConnection* held, int64_t orgid, std::string_view deptname,
                     std::string_view parentno, std::optional<std::string>& number) {
    DbResult found = db.exec("SELECT deptno, deptname FROM orgdept WHERE orgid = ? AND parentno = ? AND "
                             "deptname = ? AND deptno <> ''",
                             {orgid, Value(parentno), Value(deptname)}, held);
    for (const Value& row : found.records())
        if (row["deptname"].as_text() == deptname) {
            number = row["deptno"].as_text();
            break;
        }
    return found.ok;
}

bool all_digits(std::string_view text) { return text.find_first_not_of("0123456789") == std::string_view::npos; }

// One above the greatest last three digits among the organisation's numbers one level below
// the parent's, wherever those departments now hang (a moved department keeps its number);
// none when the parent has used them all or the statement failed.
std::optional<std::string> next_number(Database& db, HeldConnection* held, int64_t orgid, std::string_view parentno) {
    int64_t greatest = 0;
    int64_t length = int64_t(parentno.size() + kDigitsPerLevel);
    DbResult siblings = db.exec("SELECT deptno FROM orgdept WHERE orgid = ? AND LENGTH(deptno) = ? AND "
                                "SUBSTR(deptno, 1, ?) = ?",
                                {orgid, length, int64_t(parentno.size()), Value(parentno)}, held);
    if (!siblings.ok) return std::nullopt;
    for (const Value& row : siblings.records()) {
        const std::string& number = row["deptno"].as_text();
        if (number.size() != size_t(length) || !number.starts_with(parentno)) continue;
        std::string_view last = std::string_view(number).substr(parentno.size());
        if (all_digits(last)) greatest = std::max<int64_t>(greatest, std::stoll(std::string(last)));
    }
    if (greatest >= kChildrenPerParent) return std::nullopt;
    std::string digits = std::to_string(greatest + 1);
    return std::string(parentno) + std::string(kDigitsPerLevel - digits.size(), '0') + digits;
}

}  // namespace

std::optional<std::string> check_and_create_department(Database& db, int64_t orgid, std::string_view deptname,
                                                       std::string_view parentno) {
    // Ordered per organisation, so a path's departments exist once.
    NamedLock tree(db, "orgdept." + std::to_string(orgid), kTreeLockSeconds);
    if (!tree.locked()) return std::nullopt;
    std::optional<std::string> number;
    if (!find_department(db, tree.connection(), orgid, deptname, parentno, number) || number) return number;
    number = next_number(db, tree.connection(), orgid, parentno);
    if (!number) return std::nullopt;
    DbResult inserted = db.exec(
        "INSERT INTO orgdept (orgid, parentno, deptno, deptname, deptfullname, orderid, createdate, edittype) "
        "VALUES (?, ?, ?, ?, '', 0, ?, 0)",
        {orgid, Value(parentno), *number, Value(deptname), now_text()}, tree.connection());
    if (!inserted.ok || !tree.release()) return std::nullopt;
    return number;
}

Value sys_org_checkandcreatedept(Call& call) {
    const Value& d = call.data;
    std::optional<std::string> number = check_and_create_department(call.node.db, numint(d["orgid"]),
                                                                    request_text(d["deptname"]),
                                                                    request_text(d["parentno"]));
    if (!number) throw std::runtime_error("no department can be made under this parent");
    return *number;
}

}  // namespace vy
