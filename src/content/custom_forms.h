// Users' own form definitions: functions of the "custom" dapp module. A form is a name, a
// title, a kind and a list of fields; each field is given a storage slot named after its type
// letter and its rank among the form's fields of that type (the first "s" field sfield0, the
// second sfield1, the first "i" field ifield0 ...). Definitions are stored only: no operation
// reads, edits or removes them.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"
#include "core/lib/value.h"

namespace vy {

// `tbname`, `tbtitle`, `tbtype`, `tbinfo`, `tblogo`, `vyid` (acting), `clmlist` (entries
// {clmname, clmtype, clmlen (0 or none: 60), clmdefvalue, clmorder}, at most
// `messaging.max_list_rows`). The form and its fields are written in one transaction.
// {result 0, status true}; with status false: -1 the form row not stored, -2 a field row not
// stored (`errorfield` its `clmname`), nothing of the form left; -413 a text over
// `limits.text_bytes` or too many fields, nothing written.
Value setcustomtable(Call& call);

// The module's table, with the node-protocol entry `parse` (which no protocol registry lists).
FunctionTable custom_form_functions();

}  // namespace vy
