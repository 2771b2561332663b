// Organisation homepages as whole pages (functions of the "homepage" dapp module): the list of
// pages a user may see, one page with its menu, and add, copy, edit and delete.
//
// A page is a dapp item named by its sid, with its audience, release, review state, counts,
// likes and comments in the plugin tables. An organisation has at most one page; adding,
// copying or editing one writes the page's public address into the organisation's `homepage`:
// "https://" + `server.host` + "/homepage.html#/?id=" + orgid + "&type=1".
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/function_table.h"
#include "core/lib/settings.h"

namespace vy {

// list, info, add, copy, edit, delete.
FunctionTable homepage_page_functions();

std::string homepage_address(const Settings& settings, int64_t orgid);

}  // namespace vy
