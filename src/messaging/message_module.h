// Functions of the message module that no dispatch row reaches, by name: the module's own
// `reg_getbatchapply` and `msg_status_send`. They run for the node's own callers, which name
// the user in `vyid`.
#pragma once

#include "core/lib/function_table.h"

namespace vy {

// `reg_getbatchapply`: `batchid`, `vyid` (the viewer). {result 0, status true, slist} with
// the batch's invitation expansion for the viewer ({invifriend (keyed `tovyid`), invigroup,
// inviorg}, each entry with `applyvyid`, the inviting user, and the viewer's `status`);
// {result -1, status false} when no invitation has the batch id. A failed read throws.
//
// `msg_status_send`: `vyid` (the reader), `msgid` (default ""), `status`: raises the direct
// message the reader received and tells its sender ("msgstatus"). Answers nothing.
FunctionTable message_module_functions();

}  // namespace vy
