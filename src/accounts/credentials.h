// The login credentials of an account in the admin module (command word "sysuser"): adding
// and removing one (administrators only), listing an account's own, and the account behind
// a phone.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/function_table.h"

namespace vy {

// Adds credential (`certtype`, `certitem`) to account `vyid`; with `vyid` 0 the number of the
// account holding it, or a new number with the credential written.
Value sys_user_setotherauth(Call& call);

// Where credentials are kept and numbered: the admin module's `userauth`, where an item
// belongs to one account, or the older user module's table, where each account may hold any
// item once.
struct CredentialStore {
    const char* table;
    int64_t (*number_for)(Database& db, int64_t certtype, std::string_view certitem);
    bool one_account_per_item;
};
// `sys_user_setotherauth` on the given store: -1 when the account has no credential there yet,
// -2 when the item is held (by any account, or by this one).
Value add_credential(Call& call, const CredentialStore& store);

// The account's credentials, the registered phone marked `certallow` 1, WeChat ones with the
// name of their last WeChat login.
Value sys_user_getotherauth(Call& call);
// Removes a credential other than the registered phone.
Value sys_user_deleteotherauth(Call& call);
// The account holding credential item `sphone`, whatever its type.
Value phonetovyid(Call& call);

// The functions above under their names.
FunctionTable credential_functions();

}  // namespace vy
