// The system's IPv4 interfaces and the gateways its routing table names for them.
#include "platform/NetworkInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace kestrel {
namespace {

// The caller must pass an AF_INET address; the netmask is read with the same sockaddr_in layout.
uint32_t HostOrder(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

std::vector<std::pair<std::string, uint32_t>> ParseRouteGateways(std::string_view table) {
    std::vector<std::pair<std::string, uint32_t>> gateways;
    std::istringstream lines{std::string(table)};
    std::string line;
    // The first line is skipped whatever it contains.
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, destination, gateway, flags;
        // A line with fewer than four words is skipped; any further columns are ignored.
        if (!(words >> name >> destination >> gateway >> flags)) continue;
        unsigned long gatewayLe = 0, flagBits = 0;
        try {
            size_t used = 0;
            // stoul throws when there are no digits or the value overflows. The used check rejects
            // trailing characters, and more than eight hex digits cannot fit in 32 bits.
            gatewayLe = std::stoul(gateway, &used, 16);
            if (used != gateway.size() || gateway.size() > 8) continue;
            flagBits = std::stoul(flags, &used, 16);
            if (used != flags.size()) continue;
        } catch (...) {
            continue;
        }
        // The route must be up and go through a gateway; a zero gateway address is dropped as
        // well.
        if ((flagBits & RTF_UP) == 0 || (flagBits & RTF_GATEWAY) == 0 || gatewayLe == 0) continue;
        // The kernel writes the address in network order as a native word.
        const uint32_t address = ntohl(static_cast<uint32_t>(gatewayLe));
        const std::pair<std::string, uint32_t> entry(name, address);
        // The search is linear and keeps the first occurrence, so the table order is kept and each
        // pair appears once.
        if (std::find(gateways.begin(), gateways.end(), entry) == gateways.end()) gateways.push_back(entry);
    }
    return gateways;
}

std::vector<NetworkInterface> ReadNetworkInterfaces() {
    std::vector<NetworkInterface> interfaces;
    // find returns the matching interface, or appends a new one. The reference is used at once,
    // before any later push_back can move the vector. Interfaces end up in the order they first
    // appear in getifaddrs.
    auto find = [&interfaces](const std::string& name) -> NetworkInterface& {
        for (NetworkInterface& i : interfaces)
            if (i.name == name) return i;
        interfaces.push_back({name, {}, {}});
        return interfaces.back();
    };
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // Entries without an address or netmask, and those that are not IPv4 (IPv6, link
            // layer), are skipped.
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_netmask == nullptr)
                continue;
            if ((a->ifa_flags & IFF_UP) == 0 || (a->ifa_flags & IFF_LOOPBACK) != 0) continue;
            // An interface with several IPv4 addresses collects all of them, each with its own
            // mask.
            find(a->ifa_name).addresses.emplace_back(HostOrder(a->ifa_addr), HostOrder(a->ifa_netmask));
        }
        freeifaddrs(list);
    }
    // The calling thread's network namespace (/proc/net is the process's).
    std::ifstream routes("/proc/thread-self/net/route");
    // This falls back to the process-wide table when /proc/thread-self is not there.
    if (!routes) routes.open("/proc/net/route");
    // If neither file opens, the text is empty and no gateways are added.
    const std::string table((std::istreambuf_iterator<char>(routes)), std::istreambuf_iterator<char>());
    for (const auto& route : ParseRouteGateways(table)) {
        const auto it = std::find_if(interfaces.begin(), interfaces.end(),
                                     [&route](const NetworkInterface& i) { return i.name == route.first; });
        // A route through an interface that has no up IPv4 address in the list is dropped.
        if (it != interfaces.end()) it->gateways.push_back(route.second);
    }
    return interfaces;
}

}  // namespace kestrel
