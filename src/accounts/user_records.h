// User records of the admin module (command word "sysuser"): the back-office user lists and
// dashboard (administrators only), the profile extension, the full user record, the display
// name and avatar, and the two password operations.
#pragma once

#include <cstdint>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/function_table.h"

namespace vy {

// Accounts not retired, paged from 0 (a page of 1 reads as 0); `type` 1 the first 200.
Value sys_user_getlist(Call& call);
// Accounts of kind `type` (1 all, 2 created today, 3 logged in today, 4 retired and logged in
// today), newest first, paged from 1.
Value sys_user_getlist_forback(Call& call);
// The dashboard counts and sums.
Value sys_user_getinfo(Call& call);
// Profile update by `type`: 1 the account row, 2 the main extension fields, 3 the area fields,
// 0 all three, 4 the first two.
Value sys_user_setsub(Call& call);
// The account row without its password, its profile extension and its membership of `orgid`.
Value sys_user_getuserinfo(Call& call);
Value updateusername(Call& call);
Value sys_user_editava(Call& call);
// Password reset with the phone's verification code; runs before login.
Value sys_user_setpassword(Call& call);
// Password change with the old password.
Value sys_user_updatepassword(Call& call);

// The user list's columns and paging: the admin module's (`type` 1 the first 200, a page of 1
// read as 0), or the older user module's (pages from 0 as sent). An account row never carries
// its password.
struct AccountListForm {
    const char* columns;
    bool admin_paging;
};
Value list_accounts(Call& call, const AccountListForm& form);

// The full user record: Enriched adds the organisation membership, decodes the JSON profile
// columns and falls back to the WeChat head image; RowsOnly gives the two rows as stored.
enum class RecordDetail { Enriched, RowsOnly };
Value user_record(Call& call, RecordDetail detail);

// A text field of a profile update is longer than the client text limit.
bool profile_too_long(const Call& call);
// Where the main profile update reads `age` from (default the time of the update) and whether
// it writes the card background.
struct ExtensionForm {
    const char* age_field;
    bool writes_card_background;
};
// The main profile extension fields of `userregsub`, `iversion` raised by one.
DbResult update_main_extension(Database& db, const Value& d, int64_t vyid, const ExtensionForm& form);

// The operations above under their names.
FunctionTable user_record_functions();

}  // namespace vy
