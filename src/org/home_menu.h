// An organisation's home menu of dapps and links (functions of the "org" dapp module): read
// whole, and replaced whole together with the homepage address.
#pragma once

#include <cstdint>

#include "core/lib/call.h"
#include "core/lib/settings.h"
#include "core/lib/value.h"

namespace vy {

// `org.max_menu_entries` (default 100): the entries one replace may write.
int64_t max_menu_entries(const Settings& settings);

// Field `orgid`. {menulist (every column of the entries, by position), orgid, orglogo,
// orgname (empty texts when the organisation has no row)}. A failed read throws.
Value sys_org_getorgunionmenu(Call& call);

// Fields `orgid`, `homepage`, `dapplist` (entries {sname, itype, surl, dappid, appid}). Sets
// the address, deletes the old entries and writes the new ones in order, as one transaction:
// {result 0, status true, orgid}, or {result -2, status false, orgid} with the old address
// and entries in place when any step fails. A client must manage the organisation (else the
// permission refusal); more entries than the bound answer {result -3, status false, orgid,
// msg "too many menu entries"} and an over-long text the text-limit refusal, nothing written.
Value sys_org_setorgdapp(Call& call);

}  // namespace vy
