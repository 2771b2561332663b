/*
 * Stores report definitions in vyreport, lists and reads them, and runs their stored queries.
 * report_set writes the SQL text and the JSON node as sent, without checking either; both are
 * first interpreted in report_exec, which finds the row, runs its query as a read statement and
 * then parses the node. Errors found there are thrown, whereas report_set puts a database error
 * into its reply.
 */
#include "core/modules/report.h"

#include <stdexcept>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/id_template.h"
#include "core/lib/json.h"
#include "core/lib/request_fields.h"

namespace vy {

namespace {

enum EditType : int64_t { kAdd = 0, kEdit = 1, kDelete = 2 };

Value refused() { return Value::of({{"result", 0}, {"status", false}}); }

// The report's own rptnode: JSON text as sent, or a record as its JSON.
std::string node_text(const Value& field) { return field.is_record() ? json_write(field) : request_text(field); }

// `result` holds the row count on success and the database's error text on failure, so `status`
// tells which of the two it is. An edit or delete that matches no row still has status true, with
// a count of 0.
Value written_reply(const DbResult& result, const std::string& rptid, int64_t edittype) {
    Value outcome = result.ok ? Value(result.count) : Value(result.error);
    return Value::of({{"result", outcome}, {"status", result.ok}, {"rptid", rptid}, {"edittype", edittype}});
}

// The first report whose id or function name is the given one (an empty one names nothing).
Value find_report(Database& db, const std::string& rptid, const std::string& rptfunname) {
    // At least one of the two names must be non-empty, or the WHERE clause would have no
    // condition; report_exec checks this before calling.
    std::string condition;
    std::vector<Value> params;
    if (!rptid.empty()) {
        condition = "rptid = ?";
        params.push_back(rptid);
    }
    if (!rptfunname.empty()) {
        // Conditions and parameters grow in the same order, since the placeholders are filled by
        // position. With both names given the clause is "rptid = ? OR rptfunname = ?", and if they
        // match different reports the one with the lower row id is taken, not necessarily the one
        // with the given rptid.
        condition += condition.empty() ? "rptfunname = ?" : " OR rptfunname = ?";
        params.push_back(rptfunname);
    }
    DbFirst found = db.first("SELECT * FROM vyreport WHERE " + condition + " ORDER BY id LIMIT 1", params);
    if (!found.ok) throw std::runtime_error(found.error);
    if (found.row.is_absent()) throw std::runtime_error("no report " + (rptid.empty() ? rptfunname : rptid));
    return found.row;
}

// The rows of the report's stored query, run as one read statement; `id` fills its template
// placeholders.
Value run_report_query(Database& db, const Value& report, const Value& id) {
    IdTemplateStatement statement = statement_from_id_template(request_text(report["rptsql"]));
    // The same id is bound once per placeholder: a template with three placeholders gets three
    // copies of it.
    std::vector<Value> params(statement.placeholders, id);
    DbResult result = db.exec_read_only(statement.sql, params);
    if (!result.ok) throw std::runtime_error(result.error);
    return row_list(result.records());
}

}  // namespace

Value report_set(Call& call) {
    if (!caller_is_admin(call)) return refused();
    const Value& data = call.data;
    int64_t edittype = numint(data["edittype"], kAdd);
    std::string now = now_text();
    Database& db = call.node.db;

    if (edittype == kAdd) {
        std::string rptid = uuid();
        // A new report starts with an empty editdate and status 0; the first edit fills the date
        // and sets the status to 1.
        DbResult added = db.exec(
            "INSERT INTO vyreport (rptid, orgid, vyid, rpttype, rptfunname, rpttitle, rptnode, rptsql, createdate, "
            "editdate, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, '', 0)",
            {rptid, numint(data["orgid"]), numint(acting_user(call, "vyid")), numint(data["rpttype"]),
             request_text(data["rptfunname"]), request_text(data["rpttitle"]), node_text(data["rptnode"]),
             request_text(data["rptsql"]), now});
        return written_reply(added, rptid, edittype);
    }
    std::string rptid = request_text(data["rptid"]);
    if (edittype == kEdit) {
        // Each of these columns is overwritten, so the request must carry the whole report; a
        // field left out does not keep its stored value. The owner, orgid and createdate stay as
        // they were.
        DbResult edited = db.exec(
            "UPDATE vyreport SET rpttype = ?, rptfunname = ?, rpttitle = ?, rptnode = ?, rptsql = ?, editdate = ?, "
            "status = 1 WHERE rptid = ?",
            {numint(data["rpttype"]), request_text(data["rptfunname"]), request_text(data["rpttitle"]),
             node_text(data["rptnode"]), request_text(data["rptsql"]), now, rptid});
        return written_reply(edited, rptid, edittype);
    }
    if (edittype == kDelete) return written_reply(db.exec("DELETE FROM vyreport WHERE rptid = ?", {rptid}), rptid, edittype);
    return Value();
}

Value report_getlist(Call& call) {
    int64_t page = numint(call.data["page"]);
    int64_t pagesize = numint(call.data["pagesize"]);
    Value reply = Value::of({{"rptlist", Value::record()}, {"page", page}, {"pagesize", pagesize}, {"total", 0}});
    // Without a positive page size there are no pages to count or list.
    if (pagesize <= 0) return reply;

    Database& db = call.node.db;
    DbFirst counted = db.first("SELECT COUNT(*) AS reports FROM vyreport");
    if (!counted.ok) throw std::runtime_error(counted.error);
    int64_t reports = numint(counted.row["reports"]);
    // Rounds up so that a partly filled last page counts: 25 reports at 10 a page give 2 + 1 = 3
    // pages, 20 give 2.
    int64_t pages = reports / pagesize + (reports % pagesize ? 1 : 0);
    reply.set("total", pages);
    // Pages count from 0, so 3 pages are 0 to 2, and page 3 gets an empty list with the total
    // still set. The check also keeps page * pagesize below the number of reports, so the offset
    // cannot overflow.
    if (page < 0 || page >= pages) return reply;

    // The row id settles the order of reports with the same createdate; without it they could move
    // between pages. The left join keeps reports whose user has no userreg row.
    std::vector<Value> rows = db.rowsa(
        "SELECT r.rptid, r.rptfunname, r.rpttitle, u.svyname, r.vyid FROM vyreport r "
        "LEFT JOIN userreg u ON u.vyid = r.vyid ORDER BY r.createdate DESC, r.id DESC LIMIT ? OFFSET ?",
        {pagesize, page * pagesize});
    reply.set("rptlist", row_list(rows));
    return reply;
}

Value report_get(Call& call) {
    DbFirst found = call.node.db.first(
        "SELECT r.*, u.svyname FROM vyreport r LEFT JOIN userreg u ON u.vyid = r.vyid WHERE r.rptid = ? LIMIT 1",
        {request_text(call.data["rptid"])});
    // rptstatus tells whether the query ran, not whether a report was found; for an unknown rptid
    // it can be true beside an absent rptinfo.
    return Value::of({{"rptinfo", found.row}, {"rptstatus", found.ok}});
}

Value report_exec(Call& call) {
    if (!caller_is_admin(call)) return refused();
    std::string rptid = request_text(call.data["rptid"]);
    std::string rptfunname = request_text(call.data["rptfunname"]);
    if (rptid.empty() && rptfunname.empty()) return refused();

    Database& db = call.node.db;
    Value report = find_report(db, rptid, rptfunname);
    Value rows = run_report_query(db, report, call.data["id"]);
    // The node is parsed after the query has run, so a node that is not JSON ends the request even
    // though the rows were read.
    Parsed node = json_read(request_text(report["rptnode"]));
    if (!node.ok()) throw std::runtime_error("report " + report["rptid"].as_text() + ": rptnode is not JSON: " + node.error);
    return Value::of({{"rptlist", rows}, {"rptnode", node.value}, {"rptinfo", report}});
}

}  // namespace vy
