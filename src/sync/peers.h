// The nodes this node synchronises with: the setting `sync_peers`, a list of {host, port,
// tables}, empty by default. A frame from a peer is matched to an entry by the link's peer
// address; `port` is where this node sends to that peer; `tables` are the tables of this node
// that the peer may replicate into (none by default).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/lib/settings.h"

namespace vy {

struct SyncPeer {
    std::string host;
    int64_t port = 0;
    std::vector<std::string> tables;
};

std::vector<SyncPeer> sync_peers(const Settings& settings);
// The entry whose host is `host`, exactly as written.
std::optional<SyncPeer> listed_peer(const Settings& settings, const std::string& host);
// The entry whose host, once resolved, is the IP address `address` (a link's peer address).
std::optional<SyncPeer> peer_at_address(const Settings& settings, const std::string& address);

// True when the host name or address `host` resolves to the IP address `address`; an
// IPv4-mapped IPv6 address counts as its IPv4 form on either side.
bool is_address_of(const std::string& host, const std::string& address);

}  // namespace vy
