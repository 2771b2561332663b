// Finding organisations (a function of the "org" dapp module), each marked with the viewer's
// membership and its link to the viewer's organisation.
#pragma once

#include <cstdint>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// Page size when the request gives none.
constexpr int64_t kOrgSearchPageLimit = 8;

// `itype` (0 newest organisations, other: search), `vyid` (acting), `orgid` (the viewer's
// organisation, 0 none), `swhere`, `page` (from 0), `pagelimit` (default 8, cut to
// `messaging.max_list_rows`). A search finds the organisations whose name holds `swhere` or
// whose number is `swhere`, whatever their review state; newest first either way. {slist
// (orgid, orgname, companydesc, companylogo, createvyid, inorg, vyidinfo of the creator, tag),
// totalrecord, totalpage (matches / pagelimit, not rounded up; both 0 for itype 0), status
// true, result 0}; {result -1, status false} for itype 1 with an empty `swhere`. `tag` is 2
// when a link makes the organisation a child of `orgid`, else 1 when one makes it its parent,
// else -1 for `orgid` itself, else 0. A negative page gives an empty page, and so does a page
// limit of 0 or below, with `totalpage` 0. A failed read throws.
Value org_srhorg(Call& call);

}  // namespace vy
