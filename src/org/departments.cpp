#include "org/departments.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/named_lock.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "org/members.h"

namespace vy {

namespace {

constexpr size_t kDigitsPerLevel = 3;
constexpr int64_t kChildrenPerParent = 999;
// How long a caller waits for another's step on the same organisation's tree.
constexpr int64_t kTreeLockSeconds = 10;

// Holds one organisation's tree for a caller across several statements. Every step that
// numbers or reshapes the tree holds it, so two steps never both pass their checks.
struct TreeLock : NamedLock {
    TreeLock(Database& db, int64_t orgid) : NamedLock(db, "orgdept." + std::to_string(orgid), kTreeLockSeconds) {}
};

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

enum class Numbering { Given, ParentFull, Failed };

struct NewNumber {
    Numbering outcome = Numbering::Failed;
    std::string number;  // when given
};

// One above the greatest last three digits of the parent's children numbered under it (a
// department moved in keeps its own number and does not count), passing over numbers in use
// anywhere in the organisation (a department moved away keeps its number too).
NewNumber next_number(Database& db, HeldConnection* held, int64_t orgid, std::string_view parentno) {
    size_t length = parentno.size() + kDigitsPerLevel;
    DbResult numbered = db.exec(
        "SELECT deptno, parentno FROM orgdept WHERE orgid = ? AND LENGTH(deptno) = ? AND "
        "SUBSTR(deptno, 1, ?) = ?",
        {orgid, int64_t(length), int64_t(parentno.size()), Value(parentno)}, held);
    if (!numbered.ok) return {};
    int64_t greatest = 0;
    std::set<int64_t> in_use;
    for (const Value& row : numbered.records()) {
        const std::string& number = row["deptno"].as_text();
        if (number.size() != length || !number.starts_with(parentno)) continue;
        std::string_view last = std::string_view(number).substr(parentno.size());
        if (!all_digits(last)) continue;
        int64_t n = std::stoll(std::string(last));
        in_use.insert(n);
        if (row["parentno"].as_text() == parentno) greatest = std::max(greatest, n);
    }
    int64_t next = greatest + 1;
    while (in_use.contains(next)) ++next;
    if (next > kChildrenPerParent) return {Numbering::ParentFull, ""};
    std::string digits = std::to_string(next);
    return {Numbering::Given, std::string(parentno) + std::string(kDigitsPerLevel - digits.size(), '0') + digits};
}

// The department found, or made with the next number under the parent, in one step.
NewNumber find_or_create(Database& db, int64_t orgid, std::string_view deptname, std::string_view parentno) {
    TreeLock tree(db, orgid);
    if (!tree.locked()) return {};
    std::optional<std::string> found;
    if (!find_department(db, tree.connection(), orgid, deptname, parentno, found)) return {};
    if (found) return {Numbering::Given, *found};
    NewNumber made = next_number(db, tree.connection(), orgid, parentno);
    if (made.outcome != Numbering::Given) return made;
    TransactionResult inserted = tree.commit(
        {{"INSERT INTO orgdept (orgid, parentno, deptno, deptname, deptfullname, orderid, createdate, edittype) "
          "VALUES (?, ?, ?, ?, '', 0, ?, 0)",
          {orgid, Value(parentno), made.number, Value(deptname), now_text()}}});
    return inserted.committed ? made : NewNumber{};
}

// Whether hanging department `deptno` under `parentno` would close a loop: the new parent is
// the department itself or lies below it. Walks up from the new parent; stops at the top, at
// a number without a row, or at a number met before. None when a lookup failed.
std::optional<bool> under_itself(Database& db, HeldConnection* held, int64_t orgid, const std::string& deptno,
                                 std::string parentno) {
    std::set<std::string> seen;
    while (!parentno.empty() && seen.insert(parentno).second) {
        if (parentno == deptno) return true;
        DbFirst up = db.first("SELECT parentno FROM orgdept WHERE orgid = ? AND deptno = ?", {orgid, parentno}, held);
        if (!up.ok) return std::nullopt;
        if (up.row.is_absent()) return false;
        parentno = up.row["parentno"].as_text();
    }
    return false;
}

Value dept_reply(Value result, bool status, const std::string& deptno) {
    return Value::of({{"result", std::move(result)}, {"status", status}, {"deptno", deptno}});
}

Value failure_reply(const std::string& error, const std::string& deptno) { return dept_reply(error, false, deptno); }

// The reply of a step's last statement: the rows it wrote, or the failure's text.
Value committed_reply(const TransactionResult& outcome, const std::string& deptno) {
    if (!outcome.committed) return failure_reply(outcome.error, deptno);
    return dept_reply(outcome.results.back().count, true, deptno);
}

// What the writers read from a request.
struct DepartmentFields {
    int64_t orgid = 0;
    std::string deptno, parentno, deptname, deptfullname;
    double orderid = 0;
};

DepartmentFields read_department(const Value& d) {
    return {numint(d["orgid"]),          request_text(d["deptno"]),       request_text(d["parentno"]),
            request_text(d["deptname"]), request_text(d["deptfullname"]), numresult(d["orderid"]).as_float()};
}

Value add_department(Database& db, const DepartmentFields& f) {
    TreeLock tree(db, f.orgid);
    if (!tree.locked()) return failure_reply(tree.error(), f.deptno);
    NewNumber made = next_number(db, tree.connection(), f.orgid, f.parentno);
    if (made.outcome == Numbering::ParentFull) return dept_reply(-4, false, f.deptno);
    if (made.outcome == Numbering::Failed) return failure_reply("the next department number cannot be read", f.deptno);
    TransactionResult inserted = tree.commit(
        {{"INSERT INTO orgdept (orgid, parentno, deptno, deptname, deptfullname, orderid, createdate, edittype) "
          "VALUES (?, ?, ?, ?, ?, ?, ?, 0)",
          {f.orgid, f.parentno, made.number, f.deptname, f.deptfullname, f.orderid, now_text()}}});
    return committed_reply(inserted, inserted.committed ? made.number : f.deptno);
}

// Runs `update` when hanging the department under `parentno` closes no loop.
Value move_department(Database& db, int64_t orgid, const std::string& deptno, const std::string& parentno,
                      const Statement& update) {
    TreeLock tree(db, orgid);
    if (!tree.locked()) return failure_reply(tree.error(), deptno);
    std::optional<bool> loop = under_itself(db, tree.connection(), orgid, deptno, parentno);
    if (!loop) return failure_reply("the department's new parent cannot be read", deptno);
    if (*loop) return dept_reply(-3, false, deptno);
    return committed_reply(tree.commit({update}), deptno);
}

Value edit_department(Database& db, const DepartmentFields& f) {
    return move_department(
        db, f.orgid, f.deptno, f.parentno,
        {"UPDATE orgdept SET parentno = ?, deptname = ?, deptfullname = ?, orderid = ?, editdate = ?, "
         "edittype = 1 WHERE orgid = ? AND deptno = ?",
         {f.parentno, f.deptname, f.deptfullname, f.orderid, now_text(), f.orgid, f.deptno}});
}

// The department's members go to its parent ("" keeps them in the organisation itself); its
// manager rows stay.
Value delete_department(Database& db, int64_t orgid, const std::string& deptno) {
    TreeLock tree(db, orgid);
    if (!tree.locked()) return failure_reply(tree.error(), deptno);
    DbFirst child = db.first("SELECT deptno FROM orgdept WHERE orgid = ? AND parentno = ? LIMIT 1", {orgid, deptno},
                             tree.connection());
    if (!child.ok) return failure_reply(child.error, deptno);
    if (child.row.is_present()) return dept_reply(-1, false, deptno);
    DbFirst own =
        db.first("SELECT parentno FROM orgdept WHERE orgid = ? AND deptno = ?", {orgid, deptno}, tree.connection());
    if (!own.ok) return failure_reply(own.error, deptno);
    if (own.row.is_absent()) return dept_reply(-2, false, deptno);
    std::vector<Statement> steps = department_link_move(orgid, deptno, own.row["parentno"].as_text());
    steps.push_back({"DELETE FROM orgdept WHERE orgid = ? AND deptno = ?", {orgid, deptno}});
    return committed_reply(tree.commit(steps), deptno);
}

// A department number read as a number: its digits without leading zeros. None for 0 and for
// anything that is not a whole number above 0, which no department's number reads as.
std::optional<std::string> number_digits(const Value& field) {
    std::string text = request_text(field);
    if (!text.empty() && all_digits(text)) {
        text.erase(0, std::min(text.find_first_not_of('0'), text.size()));
        return text.empty() ? std::nullopt : std::optional(text);
    }
    Value number = numresult(field);
    if (number.is_float()) {
        double value = number.as_float();
        if (value != std::floor(value) || value < 1 || value >= 9.2e18) return std::nullopt;
        return std::to_string(int64_t(value));
    }
    return number.as_integer() > 0 ? std::optional(std::to_string(number.as_integer())) : std::nullopt;
}

// The organisation's department whose number reads as the same number; absent when none.
DbFirst department_by_number(Database& db, int64_t orgid, const Value& field) {
    std::optional<std::string> digits = number_digits(field);
    if (!digits) return {Value(), true, ""};
    std::string unpadded = db.is_mysql() ? "TRIM(LEADING '0' FROM deptno)" : "LTRIM(deptno, '0')";
    return db.first("SELECT * FROM orgdept WHERE orgid = ? AND " + unpadded + " = ? ORDER BY deptno LIMIT 1",
                    {orgid, *digits});
}

}  // namespace

std::optional<std::string> check_and_create_department(Database& db, int64_t orgid, std::string_view deptname,
                                                       std::string_view parentno) {
    NewNumber department = find_or_create(db, orgid, deptname, parentno);
    if (department.outcome != Numbering::Given) return std::nullopt;
    return department.number;
}

Value sys_org_getnewdeptno(Call& call) {
    const Value& d = call.data;
    if (!d.has("parentno")) throw std::runtime_error("parentno is required");
    NewNumber next = next_number(call.node.db, nullptr, numint(d["orgid"]), request_text(d["parentno"]));
    if (next.outcome == Numbering::ParentFull) throw std::runtime_error("the parent department has no number left");
    if (next.outcome == Numbering::Failed) throw std::runtime_error("the next department number cannot be read");
    return next.number;
}

Value sys_org_setdept(Call& call) {
    const Value& d = call.data;
    DepartmentFields f = read_department(d);
    if (!may_manage_org(call, call.node.db, f.orgid)) return permission_denied();
    if (fields_exceed(call.node.settings, d, {"deptno", "parentno", "deptname", "deptfullname"}))
        return text_too_long();
    switch (numint(d["itype"])) {
        case 0: return add_department(call.node.db, f);
        case 1: return edit_department(call.node.db, f);
        case 2: return delete_department(call.node.db, f.orgid, f.deptno);
        default: return dept_reply(0, false, f.deptno);
    }
}

Value sys_org_checkandcreatedept(Call& call) {
    const Value& d = call.data;
    int64_t orgid = numint(d["orgid"]);
    if (!may_manage_org(call, call.node.db, orgid)) return permission_denied();
    if (fields_exceed(call.node.settings, d, {"deptname", "parentno"})) return text_too_long();
    std::string parentno = request_text(d["parentno"]);
    NewNumber department = find_or_create(call.node.db, orgid, request_text(d["deptname"]), parentno);
    if (department.outcome == Numbering::ParentFull) return parentno;
    if (department.outcome == Numbering::Failed) throw std::runtime_error("the department cannot be found or made");
    return department.number;
}

Value sys_org_changedept(Call& call) {
    const Value& d = call.data;
    int64_t orgid = numint(d["orgid"]);
    if (!may_manage_org(call, call.node.db, orgid)) return permission_denied();
    if (fields_exceed(call.node.settings, d, {"deptno", "parentno"})) return text_too_long();
    std::string deptno = request_text(d["deptno"]), parentno = request_text(d["parentno"]);
    return move_department(
        call.node.db, orgid, deptno, parentno,
        {"UPDATE orgdept SET parentno = ? WHERE orgid = ? AND deptno = ?", {parentno, orgid, deptno}});
}

Value sys_org_getdept(Call& call) {
    const Value& d = call.data;
    int64_t orgid = numint(d["orgid"]);
    DbFirst department = department_by_number(call.node.db, orgid, d["deptid"]);
    if (!department.ok) return Value::of({{"result", department.error}, {"status", false}});
    if (department.row.is_absent()) return Value::of({{"result", -1}, {"status", false}});
    DbFirst parent = department_by_number(call.node.db, orgid, d["parentno"]);
    if (!parent.ok) return Value::of({{"result", parent.error}, {"status", false}});
    return Value::of({{"result", 0}, {"status", true}, {"orginfo", department.row}, {"parentinfo", parent.row}});
}

FunctionTable org_department_functions() {
    return {{"sys_org_getnewdeptno", sys_org_getnewdeptno},
            {"sys_org_setdept", sys_org_setdept},
            {"sys_org_checkandcreatedept", sys_org_checkandcreatedept},
            {"sys_org_changedept", sys_org_changedept},
            {"sys_org_getdept", sys_org_getdept}};
}

}  // namespace vy
