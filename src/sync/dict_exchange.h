// The dictionary exchange between nodes (command word "dbdict"): a node asks a peer for its
// dictionary, the peer rebuilds its own from its schema and sends it back on a new link, and
// the asking node stores it under a language id of its own. Each frame goes on its own short
// link, and only to and from the peers listed in `sync_peers`.
//
// Nothing hands received "dbdict" frames to dbdictmain: it is the entry for a node that wires
// the exchange up.
#pragma once

#include <cstdint>
#include <string>

#include "core/lib/call.h"
#include "core/lib/value.h"

namespace vy {

// The language id of a dictionary frame that names none.
constexpr const char* kDefaultDictionaryLangId = "cs113";

// dictdatatotable's refusal of the node's own database name as language id: storing under it
// would overwrite the local dictionary.
constexpr int64_t kOwnLangIdRefused = -403;
// dictdatatotable's answer when the rows could not be stored; the earlier dictionary stays.
constexpr int64_t kDictionaryNotStored = -5;

// Sends the request frame to the listed peer `remote_host` (at its listed port), asking it to
// send its dictionary to local_host:local_port under the language id `remote_host`.
void databasedictforremote(Node& node, const std::string& remote_host, int64_t remote_port,
                           const std::string& local_host, int64_t local_port);

// Sends this node's dictionary, rebuilt first when `reload` is 1, to the listed peer
// `remote_host` at its listed port: -1 no database name configured, -2 the rebuild failed,
// -3 the send failed, -4 no link opened or the host is not a listed peer, 0 sent.
int64_t getdatabasedict(Node& node, const std::string& remote_host, int64_t remote_port, int64_t reload,
                        const std::string& lang_id);

// Replaces the dictionary of the language with the rows, in one transaction: 0 stored, -1 an
// empty class list (the dictionary there was stays), kOwnLangIdRefused, kDictionaryNotStored.
int64_t dictdatatotable(Node& node, const std::string& lang_id, const Value& classes, const Value& properties);

// The exchange's entry for a frame received on the link of the host's link record (`cid`):
// frames from links whose peer is not listed are dropped. Gives the called routine's code,
// absent for the remote order, an unknown `op` or a dropped frame.
Value dbdictmain(Node& node, const Value& link_record, const Value& frame);

}  // namespace vy
