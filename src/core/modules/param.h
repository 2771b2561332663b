// System parameters: the named settings the back office keeps in `sys_parameter`, and the id
// counters new users, chat groups and organisations take their numbers from.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/lib/call.h"

namespace vy {

// {result 1, status true, parametervalue} for the row named `parametername`; -1 without a
// name, -2 when no row has it.
Value getparameter(Call& call);
// Adds (edittype 0), edits (1) or deletes (2) one row; administrators only.
Value setparameter(Call& call);
// {parameterlist, total}: every row, or those of `parametertype` when it is above 0.
Value getparameterlist(Call& call);

// Raises the counter row `name` by one and returns the raised value, as one atomic step: two
// raises of the same counter never see the same value, and different counters never wait
// for each other. 0 when the counter row is missing or the statement fails.
int64_t raise_counter(Database& db, std::string_view name);

}  // namespace vy
