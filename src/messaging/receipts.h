// Receipts, recall and chain marking of direct and room messages.
//
// A status raise to S touches only rows below S, so concurrent raises never lower a status,
// and tells the sender with a status frame even when no row changed. A raise comes only from
// a party: the receiver of a direct message, a member of the message's group; anyone else's
// changes nothing and tells no one. A sender may recall a
// message up to 120 seconds after it was stored; a party may mark it for a chain copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/lib/call.h"
#include "core/lib/file_status.h"
#include "core/lib/value.h"

namespace vy {

// The longest age, in seconds, at which a message can still be recalled.
constexpr int64_t kRecallSeconds = 120;

// Raises both copies of the direct message that `reader` received and tells its sender
// ("msgstatus").
void updatemessagestatus(Node& node, int64_t reader, const std::string& msgid, int64_t status);
// Raises everything `partner` sent to `reader` and tells the partner ("msgstatus").
void updatemessagestatusforvyid(Node& node, int64_t reader, int64_t partner, int64_t status);
// Raises the reader's delivery row of the room message and tells its sender
// ("roommsgstatus"), when the reader is a member of its group. 0 when the reader sent the
// message (nothing changes), else absent.
Value updateroommessagestatus(Node& node, int64_t reader, const std::string& msgid, int64_t status);
// Raises the reader's rows of one page of room messages and tells each sender whose row
// this raise changed ("roommsgstatus", one frame per row).
void updateroommessagestatusformsgidlist(Node& node, int64_t roomid, int64_t reader,
                                         const std::vector<std::string>& msgids, int64_t status);
// Raises all of the reader's rows in the room and tells every member ("roommsgstatus").
void updateroommessagestatusforvyid(Node& node, int64_t reader, int64_t roomid, int64_t status);

// The file of a message was downloaded: raises it to status 3 (for a room message, the
// downloading member's row). The raise that `setloadfilestatus` is given.
void raise_file_status(Call& call, const FileDownloaded& download);

// Recall by the sender, `vyid` the acting user: {code 0}; -1 no `msgid`, -2 no message of the
// acting user with that id, -3 older than 120 seconds, -4 the update failed.
Value msg_cancel(Call& call);
// Recall of a room message by its sender: {code 0}; -1 no `msgid`, -2 `roomid` 0, -3 no message
// of the acting user in that room, -4 older than 120 seconds, -5 the update failed.
Value roommsg_cancel(Call& call);
// Chain marking by a party of the message (sender or receiver): {code 0}; -1 no `msgid`, -2 no
// such message, -4 the update failed; anyone else gets the permission refusal.
Value msg_ischain(Call& call);
// Chain marking of a room message by a member: {code 0}; -1 no `msgid`, -2 `roomid` 0, -3 no
// such message in the room, -5 the update failed; anyone else gets the permission refusal.
Value roommsg_ischain(Call& call);

}  // namespace vy
