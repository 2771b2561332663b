// The dapp lists, functions of the "dapplist" dapp module: a user's shortcut apps, other users'
// dapps and an organisation's, the back office's table of every dapp, keyword searches, one
// dapp's card, the user's shortcut links, the public dapp menu and the older maintenance of
// dapp rows by `sid`.
//
// The lists that filter by scope show the dapps the acting user (`vyid`) may see under the
// app id of the request's `permissions`, with the release and review filters of its
// `constraints`. Paged lists answer `total` (pages, rounded up) and, where they say so,
// `totalrecord` (rows); a page size of 0 or below gives an empty page with the real counts,
// a larger one than `messaging.max_list_rows` is cut to it, and the lists without pages show
// at most that many rows. Lists that count pages from 1 read 0 or an absent page as the first.
// A failed read throws, so the caller gets the error reply.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `type` 0 (the acting user's shortcuts, newest link first), 1 (other users' visible dapps,
// newest first) or 2 (the visible dapps on the home menu of organisation `orgid`, unpaged);
// `ftype` (0 any, else that `apptype`, types 0 and 1), `page` (from 0), `pagesize` (10),
// `resulttag`. Rows carry `svyname`, `dappuser`, `sp`, `fileexists` and the decoded
// `dappsrc`. {funlist (the group "我的应用" once per `dapptype` row), page, pagesize, total,
// totalrecord, resulttag}; any other type gives an empty `funlist` with counts 0.
Value dapp_getlist(Call& call);

// Administrators only. Every dapp, newest first; `page` from 1, `pagesize`. {funlist, page
// (the page served, from 0), pagesize, total, totalrecord, resulttag}.
Value dapp_getlistforback(Call& call);

// The dapps on the acting user's shortcut list, newest dapp first; `page` from 0, `pagesize`.
// {funlist (the rows), page, pagesize, total}.
Value dapp_user_getlist(Call& call);

// Every dapp of the acting user, newest first; `dappuser` is the user when the dapp is on the
// user's shortcut list, else 0. {funlist, vyid}.
Value dapp_getlistall(Call& call);

// Other users' dapps whose sid, title, command or description contains `keyword`, newest
// first; `page` from 1. {funlist (the group titled with the keyword), page (served, from 0),
// pagesize, total}; {result -10, status false} without a keyword.
Value dapp_search(Call& call);

// The first dapp whose `sid` is the request's `sid` or whose `appid` is its `appid`, with the
// owner's `svyname` and the copy source's `fromsvyname`. {dappinfo (absent when none),
// constraintlist (the scope of the item `sid`), status true}.
Value dapp_getinfo(Call& call);

// The acting user's shortcut to the dapp `sid`: `edittype` 2 removes it ({result rows
// deleted, status true}); otherwise it is added once ({result 1, status true}, or {result 0,
// status true, sid, edittype} when it was there).
Value dapp_user(Call& call);

// {dappindex (every row of the public menu, by `orderid`), status true}.
Value dapp_getdappmenuindex(Call& call);

// Administrators only. `edittype` 0 inserts a dapp row from the request's fields (a new `sid`,
// no app id), 1 updates the row `sid`, 2 deletes it: {result (rows), status true, sid,
// edittype}, or {result 0, status false, msg} when the statement fails; another edit type
// writes nothing and answers no record.
Value dapp_set(Call& call);

FunctionTable dapp_list_functions();

}  // namespace vy
