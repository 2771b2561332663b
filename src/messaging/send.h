// Direct messages: the one road through which every direct message, notice and signal is
// stored and pushed. A message gets the sender's copy; a chat type between two different
// users also the receiver's copy and both conversation rows, each raising its unread count.
// The rows and the mobile push entry are written in one transaction; the frames follow the
// commit only.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "core/lib/call.h"
#include "core/lib/db.h"
#include "core/lib/value.h"

namespace vy {

// The dispatch operation. Request fields: `vyid` (the sender: the token user on the gateway
// and relay roads), `tovyid`, `msg_type`, `msg`, `iflag` (type 21: 0 when `msg` is the card
// record), `parent_msgid`, `op_type`, `ischainsql`, `websocket_name`.
// Replies {code 0}, for type 21 {code 0, msg_type, listinfo, strangermsg}; {code -1} without
// sender or receiver; {code -2} when a row could not be written (nothing is then stored or
// sent); {code -10, err} for a text the word filter refuses; {code -413, msg} for a body over
// `limits.message_bytes`, before anything is written. On the gateway and relay roads a
// type that only the node's own handlers send is refused with the permission refusal.
Value msg_send(Call& call);

// The same for the node's own handlers (welcome messages, notices, applications): `fields`
// names the sender in `vyid`, and every type may be sent.
Value msg_send_internal(Node& node, const Value& fields);

// The direct message `parent` as a quoting message carries it (`parentmsg`), when the quoting
// user is its sender or receiver; absent otherwise. `known`: display records the caller has
// read already, by user, so the parent's sender is read only when missing there.
Value quoted_message(Database& db, const std::string& parent, int64_t quoter,
                     const std::map<int64_t, Value>& known = {});

}  // namespace vy
