// The admin module's utilities (command word "sysuser"): the installed dapp packages, the
// module's hooks for loading and for answers from other nodes, and file tools for
// administrators, which keep to the working folder.
#pragma once

#include "core/lib/call.h"
#include "core/lib/function_table.h"

namespace vy {

// The names of the installed dapp packages: the sub-folders of the dapp root.
Value getpkglist(Call& call);
// The loader's hook: nothing to set up; answers 12.
Value rely(Call& call);
// Passes an answer frame from another node on to every websocket link; administrators only.
Value funindex_result(Call& call);
// Nothing: there is no third-party login behind it.
Value thirdpartylogin(Call& call);
// The sub-folder names of `path`, a folder inside the working folder; administrators only.
Value sys_getdir(Call& call);
// Replaces the text `src` by `dst` in the file `pathfile` inside the working folder; false
// when the file cannot be read (nothing is created). Administrators only.
Value replacestringtest(Call& call);
// Writes a demo site file in place of `webserver.configfile`: the default server on
// "localhost", the time of saving and a MySQL connection from the `demo_database` settings;
// answers 0. Administrators only.
Value savetabledemo(Call& call);

// The functions above under their names.
FunctionTable admin_utility_functions();

}  // namespace vy
