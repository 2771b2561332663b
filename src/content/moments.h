// The moments feed, the dapp module "dynamic": short posts (a text with files) to a feed app,
// aimed at nothing, a person, a group, an organisation or a department, kept the type-3 way
// (app, edit type, audience, publisher and review state in `permissions` and `constraints`).
// Readers page through the moments they may see as list items; clients count what is new
// behind their unread bubbles.
//
// The acting user is `vyid`. Edits, deletes and any other save of an existing moment's scope
// are its author's (`createvyid`) and administrators'; an id that names no moment of the app
// is refused the same way, with nothing written.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `permissions` {modid, appid}, `constraints` {releasetype, releaseitem, examinestatus},
// `page` (from 0), `pagesize` (default 10), `type`, `item`, `glisttype`, `keyword` (a plain
// substring of the text), `sid`. {result 1, status true, glist, page, pagesize, total,
// record {ct}}; with `sid` only {result 1, status true, glist}, its item with
// `constraintlist`. `type` above 0 with an empty `item`: {result -2, status false}. Without
// `permissions` or with `pagesize` 0 it throws (the error reply).
Value dynamic_getlist(Call& call);

// `permissions` {appid, operid: 0 add, 1 edit, 2 delete, other: the scope only},
// `constraints`, `sid`, `content`, `files` (stored as their JSON writing), `type`, `item`,
// `dynamictype`. {result 0, status true, sid, edittype, constraints}; a delete {result (rows
// deleted), status, sid, edittype}; with status false: -1 empty app id, -4 neither text nor
// files, -5 no category, -6 the row not written; the permission refusal for a moment not
// the caller's or not of the app.
Value dynamic_set(Call& call);

// {dynamiclist (every category in `iorder`), total}.
Value dynamic_getdynamiclist(Call& call);

// `appid`: {dycount, dyzan, dypl, dyplmine}, what is new for the viewer since their last read
// time of the app (everything without one); {result -1, status false} without an app id.
Value dynamic_getdynamicaction(Call& call);

// `sid`: stamps the moment's `lastreadtime`. {result 1, status true}; {result -1, status
// false} without `sid`, -2 when no moment has it.
Value dynamic_setdynamiclastreadtime(Call& call);

FunctionTable moment_functions();

}  // namespace vy
