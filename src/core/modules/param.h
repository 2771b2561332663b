// System parameters: the named settings the back office keeps in `sys_parameter`.
#pragma once


#include "core/lib/call.h"

namespace vy {

// {result 1, status true, parametervalue} for the row named `parametername`; -1 without a
// name, -2 when no row has it.
Value getparameter(Call& call);
// Adds (edittype 0), edits (1) or deletes (2) one row; administrators only.
Value setparameter(Call& call);
// {parameterlist, total}: every row, or those of `parametertype` when it is above 0.
Value getparameterlist(Call& call);

}  // namespace vy
