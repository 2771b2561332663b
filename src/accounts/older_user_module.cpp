/*
 * Serves the "sysuser" operations mostly by calling shared account functions with this module's
 * own choices of credential table, numbering and reply shape. operations() maps names to handlers,
 * and parse runs node messages through that map. older_user_functions hands out the same map with
 * parse and funindex_result added.
 */
#include "accounts/older_user_module.h"

#include <stdexcept>
#include <string>

#include "accounts/account_admin.h"
#include "accounts/admin_utilities.h"
#include "accounts/credentials.h"
#include "accounts/devices_labels.h"
#include "accounts/sysuser_accounts.h"
#include "accounts/user_lookup.h"
#include "accounts/user_records.h"
#include "core/lib/helpers.h"
#include "core/lib/request_fields.h"
#include "core/lib/text_limits.h"
#include "messaging/friend_rows.h"

namespace vy {

namespace {

constexpr const char* kCommand = "sysuser";

// Both forms are handed older_getnewvyid, so accounts and credentials draw their numbers from the
// same place.
const AccountForm kAccounts{older_getnewvyid, false};
const CredentialStore kCredentials{"userotherauth", older_getnewvyid, false};

}  // namespace

// The module's operations, named as the admin module's are.
namespace older_user {
namespace {

int64_t requested_page(const Call& call) { return numint(call.data["page"]); }

Value getnewvyid(Call& call) {
    // The call is more than a read: an unknown item gets a credential row and a number, hence the
    // admin check first.
    if (!caller_is_admin(call)) return permission_denied();
    return older_getnewvyid(call.node.db, numint(call.data["certtype"]), request_text(call.data["certitem"]));
}

Value sys_user_set(Call& call) { return maintain_account(call, kAccounts); }

Value sys_user_getlist(Call& call) { return list_accounts(call, {"*", false}); }

// Only the main extension fields, `age` from `birthday`; the account row is not touched.
Value sys_user_setsub(Call& call) {
    // Length and account are both settled before the update, so a refused call writes nothing.
    if (profile_too_long(call)) return text_too_long();
    int64_t vyid = account_acted_on(call);
    if (vyid == 0) return Value::of({{"result", false}, {"status", -1}});
    Value reply = statement_outcome(update_main_extension(call.node.db, call.data, vyid, {"birthday", false}));
    reply.set("vyid", vyid);
    return reply;
}

Value sys_user_getuserinfo(Call& call) { return user_record(call, RecordDetail::RowsOnly); }

Value sys_user_setotherauth(Call& call) { return add_credential(call, kCredentials); }

Value sys_user_getotherauth(Call& call) {
    // The table name is taken from kCredentials, which keeps this list on the table that
    // sys_user_setotherauth adds to. `certitem` is not among the columns asked for.
    return account_rows_page(call, kCredentials.table, {"id", "vyid", "certtype", "istatus"}, account_acted_on(call),
                             requested_page(call));
}

Value sys_user_getdevice(Call& call) { return device_page(call, requested_page(call)); }

Value sys_user_getlabel(Call& call) { return label_page(call, requested_page(call)); }

Value sys_user_setfriend(Call& call) { return set_friend(call, {false, "remarkname"}); }

Value sys_user_getfriend(Call& call) {
    // Lists for the acting user, where the credential list above uses account_acted_on.
    return account_rows_page(call, "userfriend", {"id", "vyid", "friendvyid", "istatus"},
                             numint(acting_user(call, "vyid")), requested_page(call));
}

// The points module has no operation behind these two.
[[noreturn]] void no_points_operation(const Call& call) {
    // Being [[noreturn]], it lets the two handlers below do without a return value; their callers
    // get the exception.
    throw std::runtime_error("the points module offers no operation for " + call.op);
}
Value sys_user_transfer(Call& call) { no_points_operation(call); }
Value sys_user_getintegralforvyid(Call& call) { no_points_operation(call); }

// The operations `parse` may run: the module's functions without the socket-road pair.
FunctionTable operations() {
    // The two entries with `vy::` are shared functions used as they are; the others are the
    // handlers above.
    return {{"getnewvyid", getnewvyid},
            {"sys_user_set", sys_user_set},
            {"sys_user_getlist", sys_user_getlist},
            {"sys_user_setsub", sys_user_setsub},
            {"sys_user_getuserinfo", sys_user_getuserinfo},
            {"sys_user_setotherauth", sys_user_setotherauth},
            {"sys_user_getotherauth", sys_user_getotherauth},
            {"sys_user_setdevice", vy::sys_user_setdevice},
            {"sys_user_getdevice", sys_user_getdevice},
            {"sys_user_setlabel", vy::sys_user_setlabel},
            {"sys_user_getlabel", sys_user_getlabel},
            {"sys_user_setfriend", sys_user_setfriend},
            {"sys_user_getfriend", sys_user_getfriend},
            {"sys_user_transfer", sys_user_transfer},
            {"sys_user_getintegralforvyid", sys_user_getintegralforvyid}};
}

// A node message whose `cmd` is "sysuser" runs the operation its `op` names.
Value parse(Call& call) {
    // Built on the first message and kept for later ones; C++ initialises it once even if several
    // messages arrive together.
    static const FunctionTable table = operations();
    return run_node_message(call, kCommand, table);
}

}  // namespace
}  // namespace older_user

int64_t older_getnewvyid(Database& db, int64_t certtype, std::string_view certitem) {
    // Thrown before credential_number runs, so an empty item neither takes the lock nor uses up a
    // number.
    if (certitem.empty()) throw std::invalid_argument("a credential needs an item");
    return vyuser::credential_number(db, "userotherauth", certtype, certitem);
}

FunctionTable older_user_functions() {
    // operations() returns a fresh table, so the two names added here do not appear in the one
    // parse dispatches from, and parse cannot call itself through a message.
    FunctionTable table = older_user::operations();
    table.emplace("parse", older_user::parse);
    table.emplace("funindex_result", funindex_result);
    return table;
}

}  // namespace vy
