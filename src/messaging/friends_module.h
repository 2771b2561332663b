// The "friends" dapp module: friend applications and answers, friend rows, blacklists and
// search, with the socket-road pair every module carries (`parse`, `funindex_result`) and
// its initialiser `rely`.
#pragma once

#include "core/lib/function_table.h"

namespace vy {

// Every function of the module under its name.
FunctionTable friends_functions();

}  // namespace vy
