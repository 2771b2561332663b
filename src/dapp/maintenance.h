// The back office's upkeep of the dapp registry, functions of the "dapplist" dapp module:
// module templates, styles, list categories (a module's defaults and an app's own), base
// operations and each dapp's operation map, with the archiver's `dapp_7zip`.
//
// Reads are open. Modules, styles, default categories and base operations are kept by
// administrators; an app's own categories and its operation map also by the owner of that
// dapp: the dapp that the request's `appid` names for an add, the dapp of the row's own
// `appid` for a write that finds its row by `sid`. Others get the permission refusal and
// nothing is written. A write answers {result 1, status true}, or {result 0, status false,
// msg (the database's error)} when its statement fails.
#pragma once

#include "core/lib/function_table.h"

namespace vy {

FunctionTable dapp_maintenance_functions();

}  // namespace vy
