// The archiver: packs a folder into a 7-Zip archive and unpacks one, through the outside
// 7-Zip tool run with an argument list (never a shell), and `dapp_7zip`, which packs an
// installed dapp module into the node's archive folder.
#pragma once

#include <string>

#include "core/lib/call.h"
#include "core/lib/host_api.h"
#include "core/lib/settings.h"

namespace vy {

// The tool: "7z.exe" in `tools` under the working folder when the host's system is "win",
// else "7za" from the search path.
std::string archiver_program(HostApi& host, const Settings& settings);

// Runs the tool with "a", the archive and the source; its exit status, -1 when it could not
// be started or did not exit.
int pack7z(HostApi& host, const Settings& settings, const std::string& archive, const std::string& source);

// Runs the tool with "x", the archive, "-aoa" (every file already in the folder is
// overwritten) and "-o" joined to the folder; its exit status as pack7z gives it.
int unpack7z(HostApi& host, const Settings& settings, const std::string& archive, const std::string& folder);

// The folder `dapp_7zip` writes its archives into: `archives` under the working folder,
// created when missing, never inside the web root.
std::string archive_folder(const Settings& settings);

// Fields `spath` (an installed module: one of the folder names of the dapp root) and
// `zipname` (a bare file name): packs the module into that file of the archive folder and
// answers nothing, whatever the tool's status. Any other `spath` or `zipname` throws (the
// error reply) and runs nothing. Administrators only, as its table row declares.
Value dapp_7zip(Call& call);

}  // namespace vy
