// The older form of the user maintenance module (command word "sysuser"): the admin module's
// operations of the same names, keeping credentials in a table of its own (`userotherauth`)
// and numbering new users from it, with paged lists, two friend operations and two points
// operations that end in an error. Nothing registers it, so no road of the node reaches it.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/db.h"
#include "core/lib/function_table.h"

namespace vy {

// The account number of the `userotherauth` credential (`certtype`, `certitem`), or a new
// number with the credential written for it: the largest number there plus one, 4000001 for
// the first. The lookup, the largest number and the insert hold one lock, so two calls never
// share a number. Throws std::invalid_argument for an empty item and std::runtime_error when
// the lock cannot be had or the row is not written.
int64_t older_getnewvyid(Database& db, int64_t certtype, std::string_view certitem);

// Every operation of the module under its name.
FunctionTable older_user_functions();

}  // namespace vy
