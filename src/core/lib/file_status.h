// The seam between the file download and messaging: when a client reports that it has
// downloaded a message's file, messaging raises that message's status to 3 (file
// downloaded) and tells the sender with a status push. The message tables belong to
// messaging, so the files module only names the raise it needs.
#pragma once

#include <functional>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

enum class DownloadedMessageKind { Direct, Room };

struct FileDownloaded {
    DownloadedMessageKind kind;
    Value msgid;
    Value reader;  // the user who downloaded the file; a room message raises this member's row
};

// Raises the status of the message whose file was downloaded; its own result is not used.
using FileStatusRaise = std::function<void(Call& call, const FileDownloaded& download)>;

}  // namespace vy
