/*
 * Reads, writes and lists the rows of sys_parameter. A write passes the administrator check, is
 * read into a ParameterRequest, goes through failed_check and then runs the one statement its edit
 * type selects. In a write, refusal codes -1 to -5 come from the checks and -7 to -9 from a
 * statement that wrote no row.
 */
#include "core/modules/param.h"

#include <string>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

enum EditType : int64_t { kAdd = 0, kEdit = 1, kDelete = 2 };

Value refused(int code) { return Value::of({{"result", code}, {"status", false}}); }

struct ParameterRequest {
    int64_t edittype;
    std::string name;
    int64_t type;
    std::string alias;
    std::string value;
    std::string sid;
};

// A missing edittype means an add. A missing type becomes 1, so the -5 check does not refuse a
// request that leaves the type out.
ParameterRequest read_parameter_request(const Value& data) {
    return {numint(data["edittype"], kAdd),      request_text(data["parametername"]),
            numint(data["parametertype"], 1),    request_text(data["parameteralias"]),
            request_text(data["parametervalue"]), request_text(data["sid"])};
}

// The first failed check, in the order clients rely on; 0 when every check passes.
int failed_check(const ParameterRequest& r) {
    if (r.name.empty() && r.edittype != kDelete) return -1;
    if (r.edittype > kDelete || r.edittype < kAdd) return -2;
    if (r.value.empty() && r.edittype != kDelete) return -3;
    // Edit and delete find their row by sid, while an add makes its own. A delete needs nothing
    // else: with edittype 2 and an empty sid, the name and value checks are skipped and this one
    // gives -4.
    if (r.sid.empty() && r.edittype > kAdd) return -4;
    if (r.type == 0 && r.edittype != kDelete) return -5;
    return 0;
}

// A statement that runs without error but touches no row, such as a delete of an unknown sid,
// counts as a failure.
bool wrote_a_row(const DbResult& result) { return result.ok && result.count > 0; }

}  // namespace

Value getparameter(Call& call) {
    std::string name = request_text(call.data["parametername"]);
    if (name.empty()) return refused(-1);
    DbFirst row = call.node.db.first("SELECT paramvalue FROM sys_parameter WHERE paramname = ? LIMIT 1", {name});
    if (row.row.is_absent()) return refused(-2);
    return Value::of({{"result", 1}, {"status", true}, {"parametervalue", row.row["paramvalue"]}});
}

Value setparameter(Call& call) {
    if (!caller_is_admin(call)) return permission_denied();
    ParameterRequest request = read_parameter_request(call.data);
    if (int code = failed_check(request)) return refused(code);

    Database& db = call.node.db;
    std::string sid = request.sid;
    if (request.edittype == kAdd) {
        // A sid sent with an add is ignored; the reply carries the new one, which later edits and
        // deletes need.
        sid = vycuuid();
        DbResult added = db.exec(
            "INSERT INTO sys_parameter (sid, paramname, paramtype, paramalias, paramvalue) VALUES (?, ?, ?, ?, ?)",
            {sid, request.name, request.type, request.alias, request.value});
        if (!wrote_a_row(added)) return refused(-7);
    } else if (request.edittype == kEdit) {
        // The name is checked but not written, so an edit leaves paramname as it is.
        DbResult edited = db.exec(
            "UPDATE sys_parameter SET paramtype = ?, paramalias = ?, paramvalue = ? WHERE sid = ?",
            {request.type, request.alias, request.value, sid});
        if (!wrote_a_row(edited)) return refused(-8);
    } else {
        // failed_check has let through only 0, 1 and 2, so this branch is the delete.
        DbResult deleted = db.exec("DELETE FROM sys_parameter WHERE sid = ?", {sid});
        if (!wrote_a_row(deleted)) return refused(-9);
    }
    return Value::of({{"result", 1}, {"status", true}, {"edittype", request.edittype}, {"sid", sid}});
}

Value getparameterlist(Call& call) {
    int64_t type = numint(call.data["parametertype"], 0);
    std::vector<Value> rows =
        type > 0 ? call.node.db.rowsa("SELECT * FROM sys_parameter WHERE paramtype = ? ORDER BY paramname", {type})
                 : call.node.db.rowsa("SELECT * FROM sys_parameter ORDER BY paramtype, paramname");
    return Value::of({{"parameterlist", row_list(rows)}, {"total", int64_t(rows.size())}});
}

}  // namespace vy
