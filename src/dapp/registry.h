// The dapp registry, functions of the "dapplist" dapp module: dapps made from a module
// template and a style, copied, edited, read and deleted. A new dapp gets its own app id, a
// copy of its module's default operation map (or of its source's) and list categories, and
// its scope, release and review under the app id of the request's `permissions`.
//
// Replies carry `result` (1 done, negative codes in the order of the checks) and `status`.
// A failed read throws, so the caller gets the error reply.
#pragma once

#include <string>

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// A new app id: the MD5 hex of 12 random hex digits, the last seven digits of the time in
// seconds reversed and a random number from 1000 to 9999.
std::string new_appid();

// Fields `title`, `appinfo`, `appicon`, `istyle`, `dappmodule`, `cmd`, `apptype`, `dappsql`,
// `url`, `permissions`, `constraints`; the owner is the acting user (`vyid`). Codes: -1 user
// 0, -2 empty title, -3 empty icon, -4 empty style, -5 empty module, -6 apptype 0, -7 no such
// module, -8 no such style, -10 a `dappsql` that is no item query, -9 not inserted.
// {result 1, status true, sid, appid, edittype 0, dappinfo, constraints}.
Value dapp_new(Call& call);

// Fields `srcappid`, `fromvyid`, `title`, `appinfo`, `appicon`, `apptype` (0 stored as 1),
// `permissions`, `constraints`; the owner is the acting user. Codes: -1 no source, -2 not
// inserted. {result, status true, sid, appid, dappinfo, constraints}.
Value dapp_copy(Call& call);

// The fields of `dapp_new` with `appid` in place of the owner; for the dapp's owner and
// administrators. Codes: -1 empty appid, -2 … -8 and -10 as `dapp_new`, -9 no such dapp or
// not updated. Raises `version` by 0.1. {result 1, status true, sid, appid, dappinfo,
// constraints}.
Value dapp_update(Call& call);

// Fields `appid`; the acting user (`vyid`) must own it. Codes: -1 empty appid, -2 user 0, -3
// not the user's, -4 on an organisation home menu, -5 on a chat toolbar. Clears the dapp's
// map, categories, comments, scope and extension rows. {result 1, status true}.
Value dapp_delete(Call& call);

// Fields `appid`; administrators only. Deletes the dapp with its map and categories, with no
// check of owner or references. Codes: -1 empty appid. {result, status, appid}.
Value dapp_deletemaster(Call& call);

// Fields `appid`. Codes: -1 empty, -2 no such dapp. {result 1, status true, dappinfo (the
// row with svyname, fromsvyname, url and ext, its scope)}.
Value dapp_get(Call& call);

// A fresh app id as bare text (the MD5 hex digest of 12 random hex digits, the last 7 digits
// of the Unix time lowest first and a random number from 1000 to 9999, unchecked against
// existing ids); stores nothing.
Value dapp_getappid(Call& call);

FunctionTable dapp_registry_functions();

}  // namespace vy
