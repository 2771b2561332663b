// What fills an organisation's homepage (functions of the "homepage" dapp module): banners,
// menu columns, content modules, the service and footer details, the organisation's online
// service staff and the dapps the page links to, and the assembly of a whole page in one call.
//
// Banners, columns, modules, details and links belong to a page by its sid (`pageid`); staff
// belong to the organisation (`orgid`) and outlive its page. Every writer acts only for the
// creator of the organisation that owns the page or row it names, or for an administrator;
// anyone else, and a writer naming no page or row, gets the permission refusal with nothing
// written. Texts over the client text limit get the text-limit refusal.
#pragma once

#include <string>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// The writers and readers below, by function name.
FunctionTable homepage_content_functions();

// The organisation owning the page; 0 when there is no such page.
int64_t homepage_org(Database& db, const std::string& pageid);

// Whether the call may change what the organisation's homepage shows: its creator, an
// administrator or the node's own handlers.
bool may_edit_homepage(const Call& call, Database& db, int64_t orgid);

// Field `orgid`: {result 1, status true, pageinfo, bannerlist, menulist, modulelist, bottominfo,
// serviceinfo, dapplist, listserviceonline}, each list the whole reply of its reader with
// hidden rows left out. {result -1} for orgid 0, -2 without the "homepageapp" system
// parameter, -3 when the organisation has no page (status false).
Value gethomepagelocal(Call& call);

}  // namespace vy
