// The organisation registry: numbers, full and quick creation, edits and the logo, the hand-over
// of the creator role and deletion under SMS codes, and the read of one organisation. Functions
// of the "org" dapp module; each reply is the record the gateway wraps as `routereply`.
//
// On the gateway and relay roads the acting user (`vyid` of create and delete) is the token
// user. Edits and the logo are for the organisation's managers, the hand-over for its creator;
// administrators pass. Refusals are `permission_denied()` and write nothing. Passwords are kept
// as Argon2id hashes and never returned.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// The next organisation number from the "maxorgid" counter; 0 when the counter is missing or
// not a number.
int64_t allocate_orgid(Database& db);

// No fields; the new organisation number itself (a bare number, not a record).
Value sys_org_getorgid(Call& call);

// Field `itype`: 0 creates the organisation with its creator as a member of the organisation
// itself, 5 creates the row alone, 1 edits the row `orgid` (the creator stays, an omitted
// password keeps its hash). `orgtype` 0 answers -3 and a number that cannot be drawn -1.
// {result (rows the final statement wrote, or its error), status, orgid}.
Value sys_org_setorg(Call& call);

// Fields `orgid`, `companylogo`. {result 0, status true}, or the statement's error.
Value sys_org_editava(Call& call);

// Fields `orgid`, `fromvyid` (the creator), `tovyid`, `fromphone`, `tophone` (their phone
// credentials), `fromcode`, `tocode` (codes of type 1 sent to those phones). The organisation,
// both roles and the use of both codes change in one transaction. {result 0}; {result -1, err}
// for the old creator's phone or code, {result -2, err} for the new creator's.
Value sys_org_editcreatevyid(Call& call);

// The organisations' check of an SMS code of type 1 for a phone, through the shared check
// (wrong tries counted per phone, the code kept): 0 valid, -1 none, -2 300 seconds old or older.
int64_t sys_get_smscodestatussub(Node& node, int64_t code, std::string_view phone);
// Fields `code` (a number), `phone`. {result (the check above), phone, code}.
Value sys_get_smscodestatus(Call& call);

// Field `orgid`. {result 0, status true, orginfo (the display record)}.
Value sys_org_getorg(Call& call);

// Fields `vyid` (the creator), `orgid`, `scode` (a code of any type sent to the creator's
// member phone). Uses the code up and deletes the organisation row; its members, departments
// and links stay. {result (rows deleted), status}; -1 not the creator's organisation, -2 no
// such code, -3 the code is 300 seconds old or older.
Value sys_org_deleteorg(Call& call);

FunctionTable org_registry_functions();

}  // namespace vy
