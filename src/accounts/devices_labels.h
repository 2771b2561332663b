// The devices and labels an account keeps, in the admin module (command word "sysuser"):
// each operation acts on the token user's own account (an administrator's on the account
// named), and an edit names its row by `id`.
#pragma once

#include <cstdint>

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// `edittype` 0 adds a device, 1 edits one, 2 deletes the account's device `deviceid`.
Value sys_user_setdevice(Call& call);
// The account's devices, paged from 1.
Value sys_user_getdevice(Call& call);
// `edittype` 0 adds a label, 1 edits one, 2 deletes one (every label without an `id`).
Value sys_user_setlabel(Call& call);
Value sys_user_getlabel(Call& call);
// One page of the account's devices or labels, `page` counted from 0:
// {userdevice or userlabel, page, pagesize, total (pages)}.
Value device_page(Call& call, int64_t page);
Value label_page(Call& call, int64_t page);

// The functions above under their names.
FunctionTable device_label_functions();

}  // namespace vy
