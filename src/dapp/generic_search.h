// The search box: one text searched for the acting user in the user's direct and group
// messages, friends, chat groups and organisations, among the people of the user's industry
// and city, and in the dapps the user may see. An operation of the function dispatch table;
// it writes nothing.
#pragma once

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// `itype` (0 every kind, 1 messages, 2 contacts, 3 connections, 4 dapps), `vyid` (the acting
// user), `swhere` (the text, literal: its wildcards match themselves), `page` (from 0),
// `pagesize` (3, cut to `messaging.max_list_rows`). {result 1, status true, slist (each
// kind's groups of a count and a page of display records)}; {result -1, status false} for
// user 0; {result -2, status false} for an empty text where messages or dapps are searched.
// The direct messages show at most 3 peers of the 5 newest matching conversation groups, on
// no page; a page size of 0 or below gives empty lists with the real counts. Another `itype`
// answers an empty `slist`.
Value generic_srh(Call& call);

}  // namespace vy
