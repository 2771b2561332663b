/*
 * Binds two message functions to the names they are looked up by. Each reads its fields from the
 * call, leaves the work to the invitation or receipt code and shapes what comes back.
 */
#include "messaging/message_module.h"

#include <optional>

#include "accounts/invitation_wishes.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "messaging/receipts.h"

namespace vy {

namespace {

Value reg_getbatchapply(Call& call) {
    std::optional<Value> slist = invitation_expansion(call.node.db, request_text(call.data["batchid"]),
                                                      numint(acting_user(call, "vyid")), "tovyid", true);
    // Only an absent expansion fails; an expansion without entries would still be answered as a
    // success.
    if (!slist) return Value::of({{"result", -1}, {"status", false}});
    return Value::of({{"result", 0}, {"status", true}, {"slist", *slist}});
}

Value msg_status_send(Call& call) {
    updatemessagestatus(call.node, numint(acting_user(call, "vyid")), request_text(call.data.get("msgid", "")),
                        numint(call.data["status"]));
    return {};
}

}  // namespace

FunctionTable message_module_functions() {
    return {{"reg_getbatchapply", reg_getbatchapply}, {"msg_status_send", msg_status_send}};
}

}  // namespace vy
