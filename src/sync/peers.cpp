/*
 * Reads the configured peer list into SyncPeer values and answers two lookups over it: by the host
 * text as written, and by the address a link comes from. Both lookups rebuild the list from the
 * settings on every call, so nothing is cached here and the first matching entry wins. The address
 * lookup relies on is_address_of, which may ask the name resolver and can therefore block.
 */
#include "sync/peers.h"

#include <netdb.h>
#include <sys/socket.h>

#include <array>
#include <string_view>

#include "core/lib/helpers.h"

namespace vy {

namespace {

std::string without_v4_mapping(std::string address) {
    constexpr std::string_view kMapped = "::ffff:";
    if (address.rfind(kMapped, 0) == 0 && address.find('.') != std::string::npos) address.erase(0, kMapped.size());
    return address;
}

}  // namespace

std::vector<SyncPeer> sync_peers(const Settings& settings) {
    std::vector<SyncPeer> peers;
    for (const auto& [position, entry] : settings.tree["sync_peers"].as_record()) {
        if (!entry["host"].is_text() || entry["host"].as_text().empty()) continue;
        SyncPeer peer{entry["host"].as_text(), numint(entry["port"]), {}};
        for (const auto& [index, table] : entry["tables"].as_record())
            if (table.is_text()) peer.tables.push_back(table.as_text());
        peers.push_back(std::move(peer));
    }
    return peers;
}

std::optional<SyncPeer> listed_peer(const Settings& settings, const std::string& host) {
    for (const SyncPeer& peer : sync_peers(settings))
        if (peer.host == host) return peer;
    return std::nullopt;
}

std::optional<SyncPeer> peer_at_address(const Settings& settings, const std::string& address) {
    if (address.empty()) return std::nullopt;
    for (const SyncPeer& peer : sync_peers(settings))
        if (is_address_of(peer.host, address)) return peer;
    return std::nullopt;
}

bool is_address_of(const std::string& host, const std::string& address) {
    const std::string wanted = without_v4_mapping(address);
    if (host.empty() || wanted.empty()) return false;
    // Equal texts settle the matter here, so a host written as an address needs no resolver call
    // when it matches.
    if (without_v4_mapping(host) == wanted) return true;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return false;
    bool matches = false;
    for (addrinfo* entry = found; entry && !matches; entry = entry->ai_next) {
        std::array<char, NI_MAXHOST> text{};
        if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text.data(), text.size(), nullptr, 0, NI_NUMERICHOST) == 0)
            matches = without_v4_mapping(text.data()) == wanted;
    }
    freeaddrinfo(found);
    return matches;
}

}  // namespace vy
