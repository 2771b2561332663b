// Chat-page toolbars: per page command word (`dappcmd`), entries that each open a dapp.
// Both are rows of the function dispatch table.
#pragma once

#include "core/lib/call.h"

namespace vy {

// Field `dappcmd`. {toolbarlist, dappcmd}: the page's entries by `orderid`, each the whole row
// with `dappmodule` and `dappstyle` of the entry's dapp (absent when no dapp has its `appid`).
// A failed read throws.
Value toolbar_getlist(Call& call);

// Fields `edittype` (0 add, 1 edit, 2 delete), `sid`, `dappcmd`, `itype`, `dappid`,
// `dappicon`, `dappname`, `dapplink`, `mobiledapplink`, `orderid`. An add or edit stores the
// app id of the dapp that `dappid` names (by its `sid`, else its `appid`; empty for none); an
// edit sets `status` 1 and `editdate`. {result (rows written, or the database's error text),
// status, sid (the new one after an add), edittype}. Any other `edittype` writes nothing and
// throws. For administrators, as the dispatch row declares.
Value toolbar_set(Call& call);

}  // namespace vy
