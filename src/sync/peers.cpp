#include "sync/peers.h"

#include "core/lib/helpers.h"

namespace vy {

std::vector<SyncPeer> sync_peers(const Settings& settings) {
    std::vector<SyncPeer> peers;
    for (const auto& [position, entry] : settings.tree["sync_peers"].as_record())
        if (entry["host"].is_text() && !entry["host"].as_text().empty())
            peers.push_back({entry["host"].as_text(), numint(entry["port"])});
    return peers;
}

std::optional<SyncPeer> listed_peer(const Settings& settings, const std::string& host) {
    for (const SyncPeer& peer : sync_peers(settings))
        if (peer.host == host) return peer;
    return std::nullopt;
}

}  // namespace vy
