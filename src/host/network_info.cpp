/*
 * Folds the flat list from getifaddrs, which has an entry per address, into one record per
 * interface name. An entry fills the field of its address family, and the records become the
 * returned list once the system's own is freed. If getifaddrs fails, the list is empty.
 */
#include "host/network_info.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vy {

namespace {

struct Interface {
    std::string name;
    std::string mac = "00:00:00:00:00:00";
    std::string ipv4, ipv6;
};

std::string mac_text(const sockaddr_ll& link) {
    if (link.sll_halen != 6) return "00:00:00:00:00:00";
    // Six pairs of digits and five colons make 17 characters, plus the terminating zero.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", link.sll_addr[0], link.sll_addr[1], link.sll_addr[2],
                  link.sll_addr[3], link.sll_addr[4], link.sll_addr[5]);
    return text;
}

std::string address_text(int family, const void* address) {
    char text[INET6_ADDRSTRLEN] = {};
    // A failed conversion gives an empty text, which the caller treats as no address yet, so a
    // later one of that family can still fill the field.
    return ::inet_ntop(family, address, text, sizeof text) ? text : "";
}

// The reference holds only until a later call adds an interface, since the vector may then move
// its elements.
Interface& entry_for(std::vector<Interface>& interfaces, const char* name) {
    for (auto& i : interfaces)
        if (i.name == name) return i;
    interfaces.emplace_back().name = name;
    return interfaces.back();
}

}  // namespace

Value read_network_info() {
    ifaddrs* list = nullptr;
    Value out = Value::list();
    if (::getifaddrs(&list) != 0) return out;
    std::vector<Interface> interfaces;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_name) continue;
        Interface& entry = entry_for(interfaces, a->ifa_name);
        // Checked after the record exists, so an interface without addresses is still listed, with
        // the defaults.
        if (!a->ifa_addr) continue;
        switch (a->ifa_addr->sa_family) {
        case AF_PACKET:
            entry.mac = mac_text(*reinterpret_cast<const sockaddr_ll*>(a->ifa_addr));
            break;
        case AF_INET:
            if (entry.ipv4.empty())
                entry.ipv4 = address_text(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr);
            break;
        case AF_INET6:
            if (entry.ipv6.empty())
                entry.ipv6 = address_text(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr);
            break;
        }
    }
    ::freeifaddrs(list);
    for (const auto& i : interfaces)
        out.push(Value::of({{"name", i.name},
                            {"mac", i.mac},
                            {"ipv4", i.ipv4.empty() ? "0.0.0.0" : i.ipv4},
                            {"ipv6", i.ipv6.empty() ? "::" : i.ipv6}}));
    return out;
}

}  // namespace vy
