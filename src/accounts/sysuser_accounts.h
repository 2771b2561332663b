// Account creation and maintenance of the admin module (command word "sysuser"): user
// numbers, registration by type, back-office add, edit and retire, and the registration
// pre-check of phones, WeChat logins and mail addresses.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/function_table.h"

namespace vy {

// A new user number, bound to nothing; the reply is the bare number.
Value getvyid(Call& call);
// Creates an account by `regtype` (0 ordinary, 1 WeChat credential, 2 phone credential,
// 3 by mail, 4 with identity card, 9 without a code: internal callers only) and adds the
// WeChat, mail and identity-card credentials the request names.
Value sys_user_new(Call& call);
// Back-office add (edittype 0), edit (1) and retire (2) of an account; administrators only.
Value sys_user_set(Call& call);

// How back-office maintenance numbers a new account from its credential, and whether it
// writes the signature, avatar and creation time (the admin module does; the older user
// module does not).
struct AccountForm {
    int64_t (*number_for)(Database& db, int64_t certtype, std::string_view certitem);
    bool writes_profile_extras;
};
// `sys_user_set` in the given form.
Value maintain_account(Call& call, const AccountForm& form);

// Whether a phone, WeChat login or mail address may be registered or bound.
Value checkphone(Call& call);

// The four functions above under their names.
FunctionTable sysuser_account_functions();

}  // namespace vy
