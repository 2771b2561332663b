/*
 * Handles joining an organisation and the administrators' examination of organisations. An
 * application is stored and announced to the creator; its answer updates the row, adds the member
 * on approval and sends notices through `msg_send_internal`. The listing operations read newest
 * rows or pages and fill in names from `SenderInfo` and `OrgInfo`, which live for one call. Rights
 * are tested within each operation that needs them, before it writes. `org_application_functions`
 * ties the operations to the names they are called by.
 */
#include "org/applications.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/lib/helpers.h"
#include "core/lib/password.h"
#include "core/lib/profile.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/applications.h"
#include "messaging/listing.h"
#include "messaging/message_codes.h"
#include "messaging/send.h"
#include "org/members.h"
#include "org/org_rows.h"

namespace vy {

namespace {

using application_status::kAgreed;

// `result` is a number or an error text, depending on the caller, so `status` is the field that
// tells success from failure.
Value pair_reply(Value result, bool status, int64_t vyid, int64_t orgid) {
    return Value::of({{"result", std::move(result)}, {"status", status}, {"vyid", vyid}, {"orgid", orgid}});
}

// The notice carries no `msg`, so its body is empty text and the type alone tells the answer. The
// creator is named as sender whoever gave the answer.
void send_answer(Node& node, int64_t creator, int64_t to, int64_t type) {
    msg_send_internal(node, Value::of({{"vyid", creator}, {"tovyid", to}, {"msg_type", type}, {"op_type", "msg"}}));
}

// The approved applicant as a member of role 2, linked to the applied department. Both rows
// exist once: a member already there stays as before, and approvals at the same moment add
// one membership and one link.
DbResult add_approved_member(Node& node, int64_t orgid, int64_t applicant, const std::string& deptno) {
    // Name and phone are copied from the account into the membership, with the hash of the default
    // member password. The membership is added before the department link, and a failure there
    // returns at once, so no link is made for a member that could not be added.
    Value account = getvyidinfo(node.db, applicant);
    OrgMember member;
    member.orgid = orgid;
    member.vyid = applicant;
    member.userid = account["sphone"].as_text();
    member.vyname = account["svyname"].as_text();
    member.userpass = stored_password_hash(default_member_password(node.settings));
    member.usertype = org_role::kMember;
    DbResult added = add_org_member_once(node.db, member);
    if (!added.ok) return added;
    return link_department_once(node.db, orgid, applicant, deptno);
}

Value application_entry(SenderInfo& users, OrgInfo& orgs, const Value& row) {
    int64_t applicant = numint(row["vyid"]);
    int64_t orgid = numint(row["orgid"]);
    Value entry = Value::of({{"vyid", applicant}, {"orgid", orgid}, {"deptno", row["deptno"]}});
    add_application_columns(entry, row);
    entry.set("vyidinfo", users.of(applicant));
    entry.set("orginfo", orgs.of(orgid));
    return entry;
}

// Columns of `orgreg` that `org_getorgforback` passes to `with_numbers`; a new numeric column
// selected by its SELECT * has to be added here to be treated alike.
constexpr std::initializer_list<const char*> kOrgNumberColumns = {
    "id",      "orgid",      "orgtype",     "createvyid",    "orderid",       "firstlogin", "firsteditpass",
    "ispower", "iscolumnpower", "orggroup", "examinestatus", "examinevyid", "orghot",     "parentorgid"};

}  // namespace

Value org_setuserapply(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"deptno", "msg", "desname", "applyfrom"})) return text_too_long();
    Database& db = call.node.db;
    // A copy, because the fields are changed below to become the message to the creator; the
    // caller's request stays as it came.
    Value fields = call.data;
    int64_t applicant = numint(acting_user(call, "vyid"));
    int64_t orgid = numint(fields["orgid"]);
    std::optional<int64_t> creator = organisation_creator(db, orgid);
    // An organisation without a creator ends here with -1, before a row is inserted, as there
    // would be nobody to address the message to.
    if (!creator) return pair_reply(-1, false, applicant, orgid);
    DbResult inserted = insert_application(db, kOrgApplications, applicant, orgid, request_text(fields["desname"]),
                                           fields, {{"deptno", request_text(fields["deptno"])}});

    // Sender, receiver and type are overwritten after the copy, so values of these names in the
    // request cannot redirect the message. The remaining fields, `msg` among them, pass through as
    // the applicant sent them.
    fields.set("vyid", applicant);
    fields.set("tovyid", *creator);
    fields.set("msg_type", msg_type::kOrgJoinApplication);
    fields.set("op_type", "msg");
    msg_send_internal(call.node, fields);
    return pair_reply(inserted.ok ? Value(inserted.count) : Value(inserted.error), inserted.ok, applicant, orgid);
}

Value org_setorganswer(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"deptno", "msg"})) return text_too_long();
    Database& db = call.node.db;
    // In this operation `vyid` names the applicant, not the acting user, so it is read straight
    // from the request; who is calling matters only to the rights test below.
    int64_t applicant = numint(call.data["vyid"]);
    int64_t orgid = numint(call.data["orgid"]);
    std::string deptno = request_text(call.data["deptno"]);
    int64_t status = numint(call.data["status"]);
    if (applicant == 0) return pair_reply(-1, false, applicant, orgid);
    // Kept for two decisions: a client must be allowed to manage the organisation, and it must hit
    // an existing application. A call from the node itself skips both.
    bool client = from_client(call);
    if (client && !may_manage_org(call, db, orgid)) return permission_denied();

    // The department belongs to the key, so an applicant with applications to two departments gets
    // each answered on its own. `applyunread` is set to 1 with every answer.
    DbResult answered = db.exec("UPDATE orgapply SET status = ?, answermsg = ?, editdate = ?, applyunread = 1 "
                                "WHERE vyid = ? AND orgid = ? AND deptno = ?",
                                {status, request_text(call.data["msg"]), now_text(), applicant, orgid, deptno});
    if (!answered.ok) return pair_reply(answered.error, false, applicant, orgid);
    // Without this test a client could approve somebody who never applied, since the member is
    // added below without another look at the application.
    if (client && answered.count == 0) return pair_reply(-2, false, applicant, orgid);

    bool approved = status == kAgreed;
    // The member is added before the notices, so a failure here returns the error and nobody is
    // told of an approval that gave no membership.
    if (approved) {
        DbResult added = add_approved_member(call.node, orgid, applicant, deptno);
        if (!added.ok) return pair_reply(added.error, false, applicant, orgid);
    }
    if (std::optional<int64_t> creator = organisation_creator(db, orgid)) {
        // Any status other than `kAgreed` sends the refusal type, not just one particular number.
        int64_t type = approved ? msg_type::kOrgJoinApproved : msg_type::kOrgJoinRefused;
        // The creator receives the notice as a message to himself, then the applicant gets his
        // own. If the organisation has no creator, both are left out and the reply still reports
        // success.
        send_answer(call.node, *creator, *creator, type);
        send_answer(call.node, *creator, applicant, type);
    }
    return pair_reply(0, true, applicant, orgid);
}

Value org_getorgapplylist(Call& call) {
    Database& db = call.node.db;
    int64_t viewer = numint(acting_user(call, "vyid"));
    // Three ways to see an application: as the applicant, as the creator of the organisation, or
    // as a member with the manager role. The viewer is therefore bound three times and the role
    // last.
    NewestRows found = newest_applications(
        db, call.node.settings, kOrgApplications,
        "vyid = ? OR orgid IN (SELECT orgid FROM orgreg WHERE createvyid = ?) "
        "OR orgid IN (SELECT orgid FROM orguser WHERE vyid = ? AND usertype = ?)",
        {viewer, viewer, viewer, org_role::kManager});
    SenderInfo users(db);
    users.prefetch(found.rows, {"vyid"});
    OrgInfo orgs(db);
    Value days = Value::record();
    for (const DayGroup& day : group_by_day(found.rows)) {
        Value list = Value::record();
        // Rows of one day stay together under its `cdate`, and `count` is the number of rows in
        // this answer for that day, while `total` comes from the query.
        for (const Value& row : day.rows) list.push(application_entry(users, orgs, row));
        days.push(Value::of({{"cdate", day.cdate}, {"datelist", list}, {"count", int64_t(day.rows.size())}}));
    }
    return Value::of({{"slist", days}, {"total", found.total}, {"result", 0}, {"status", true}});
}

Value sys_org_getorglist(Call& call) {
    if (!caller_is_admin(call)) return permission_denied();
    if (!call.data.has("page")) throw std::runtime_error("sys_org_getorglist needs page");
    Database& db = call.node.db;
    int64_t state = numint(call.data["status"]);
    int64_t size = bounded_page_size(call.node.settings, numint(call.data["pagesize"]));
    // State 0 makes the first half true and lists every organisation; any other state must equal
    // `examinestatus`. The state is bound twice, and count and page share this text so that both
    // see the same rows.
    std::string where = " FROM orgreg WHERE (? = 0 OR examinestatus = ?)";
    int64_t orgcount = numint(db.rowsa("SELECT COUNT(id) AS n" + where, {state, state}).front()["n"]);

    Value orglist = Value::record();
    // Pages count from 1 here while `page_offset` counts from 0: page 3 is passed as 2, and 0, 1
    // or a negative page all give the first. Without an offset the list stays empty, but
    // `orgcount` is still reported.
    std::optional<int64_t> offset = page_offset(std::max<int64_t>(numint(call.data["page"]), 1) - 1, size);
    if (offset) {
        std::vector<Value> rows = db.rowsa(
            "SELECT orgid, orgname, createdate, companydesc, createvyid, examinevyid" + where +
                " ORDER BY orgid DESC LIMIT ? OFFSET ?",
            {state, state, size, *offset});
        SenderInfo users(db);
        users.prefetch(rows, {"createvyid", "examinevyid"});
        for (const Value& row : rows) {
            Value entry = Value::of({{"orgid", numint(row["orgid"])},
                                     {"orgname", row["orgname"]},
                                     {"createdate", row["createdate"]},
                                     {"companydesc", row["companydesc"]},
                                     {"createname", users.of(numint(row["createvyid"]))["svyname"]}});
            // An organisation nobody has examined has reviewer 0, and its entry carries no
            // `examinename` at all instead of an empty one.
            if (int64_t reviewer = numint(row["examinevyid"]); reviewer != 0)
                entry.set("examinename", users.of(reviewer)["svyname"]);
            orglist.push(entry);
        }
    }
    return Value::of({{"result", 0}, {"status", true}, {"orglist", orglist}, {"orgcount", orgcount}});
}

// The codes tell which value is absent: -1 the organisation, -2 the reviewer, -3 the state. State
// 0 is refused because the listing above uses it for "any state". An update that fails and one
// that matches no organisation both give -4.
Value sys_org_examine(Call& call) {
    if (!caller_is_admin(call)) return permission_denied();
    if (fields_exceed(call.node.settings, call.data, {"instructions"})) return text_too_long();
    int64_t orgid = numint(call.data["orgid"]);
    int64_t reviewer = numint(acting_user(call, "vyid"));
    int64_t state = numint(call.data["status"]);
    if (orgid == 0) return result_reply(-1, false);
    if (reviewer == 0) return result_reply(-2, false);
    if (state == 0) return result_reply(-3, false);
    DbResult updated = call.node.db.exec(
        "UPDATE orgreg SET examinestatus = ?, examinevyid = ?, examinetime = ?, examineinstructions = ? WHERE orgid = ?",
        {state, reviewer, now_text(), request_text(call.data["instructions"]), orgid});
    if (!updated.ok || updated.count == 0) return result_reply(-4, false);
    return result_reply(1, true);
}

Value org_getorgforback(Call& call) {
    Database& db = call.node.db;
    int64_t creator = numint(acting_user(call, "vyid"));
    // Counted apart from the rows, which are cut at the list limit, so `total` can be larger than
    // the number of entries in `data`.
    int64_t total = numint(db.rowsa("SELECT COUNT(id) AS n FROM orgreg WHERE createvyid = ?", {creator}).front()["n"]);
    Value data = Value::record();
    // Each row is taken by value, because it is altered and then moved into the answer.
    for (Value row : db.rowsa("SELECT * FROM orgreg WHERE createvyid = ? ORDER BY orgid LIMIT ?",
                              {creator, max_list_rows(call.node.settings)})) {
        // SELECT * brings the password columns along, so they must be removed before the row is
        // pushed. A further column that is not meant for the client needs its own line here.
        row.remove("managepass");
        row.remove("userpass");
        data.push(with_numbers(std::move(row), kOrgNumberColumns));
    }
    return Value::of({{"result", 0}, {"status", true}, {"data", data}, {"total", total}});
}

// Maps the names of the operations to the functions; one that is not entered here is not offered
// by this table.
FunctionTable org_application_functions() {
    return {{"org_setuserapply", org_setuserapply},       {"org_setorganswer", org_setorganswer},
            {"org_getorgapplylist", org_getorgapplylist}, {"sys_org_getorglist", sys_org_getorglist},
            {"sys_org_examine", sys_org_examine},         {"org_getorgforback", org_getorgforback}};
}

}  // namespace vy
