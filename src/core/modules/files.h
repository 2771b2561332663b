// The file module of the dispatch table: stored uploads served again by their code, and the
// report that a message's file was downloaded.
#pragma once

#include "core/lib/call.h"
#include "core/lib/file_status.h"

namespace vy {

// Writes the stored file `filecode` as the HTTP response (offered under the name it was
// uploaded with, as application/octet-stream) and gives {result 0, status true}; without
// writing anything {result -1|-2|-3, status true} for an empty code, an unknown code, or a
// row without file name or path (or one whose path leads out of the web root).
// Its road is the action page's download: an internal call carrying the HTTP page. On the
// gateway and relay roads it writes nothing and answers the permission refusal, since the
// gateway's own JSON reply would follow the file in the same response.
Value getfile(Call& call);

// {result -1, status true} without `code`; else raises the status of the message `msgid`
// (`msgtype` 0 or "0" a direct message, else a room message, for the acting user `vyid`)
// through `raise` and gives {result 0, status true}. The dispatch row passes messaging's
// status raise.
Value setloadfilestatus_with(Call& call, const FileStatusRaise& raise);

}  // namespace vy
