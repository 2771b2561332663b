#include "org/applications.h"

#include <ctime>
#include <optional>

#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/applications.h"
#include "messaging/message_codes.h"
#include "messaging/send.h"

namespace vy {

namespace {

std::optional<int64_t> organisation_creator(Database& db, int64_t orgid) {
    DbFirst row = db.first("SELECT createvyid FROM orgreg WHERE orgid = ? LIMIT 1", {orgid});
    if (row.row.is_absent()) return std::nullopt;
    return numint(row.row["createvyid"]);
}

Value pair_reply(Value result, bool status, int64_t vyid, int64_t orgid) {
    return Value::of({{"result", std::move(result)}, {"status", status}, {"vyid", vyid}, {"orgid", orgid}});
}

}  // namespace

Value org_setuserapply(Call& call) {
    if (fields_exceed(call.node.settings, call.data, {"deptno", "msg", "desname", "applyfrom"})) return text_too_long();
    Database& db = call.node.db;
    Value fields = call.data;
    int64_t applicant = numint(acting_user(call, "vyid"));
    int64_t orgid = numint(fields["orgid"]);
    std::optional<int64_t> creator = organisation_creator(db, orgid);
    if (!creator) return pair_reply(-1, false, applicant, orgid);
    DbResult inserted = insert_application(db, kOrgApplications, applicant, orgid, request_text(fields["desname"]),
                                           fields, {{"deptno", request_text(fields["deptno"])}});

    fields.set("vyid", applicant);
    fields.set("tovyid", *creator);
    fields.set("msg_type", msg_type::kOrgJoinApplication);
    fields.set("op_type", "msg");
    msg_send_internal(call.node, fields);
    return pair_reply(inserted.ok ? Value(inserted.count) : Value(inserted.error), inserted.ok, applicant, orgid);
}

Value org_setorganswer(Call& call) {
    return pair_reply(-1, false, numint(call.data["vyid"]), numint(call.data["orgid"]));
}

}  // namespace vy
