// The system's IPv4 interfaces and the gateways its routing table names for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel {

// One network interface: its IPv4 addresses with their masks and the
// gateways of the routes that leave through it. Addresses in host byte
// order (10.1.2.3 is 0x0A010203).
struct NetworkInterface {
    std::string name;
    std::vector<std::pair<uint32_t, uint32_t>> addresses;  // (address, mask)
    std::vector<uint32_t> gateways;
};

// The interfaces that are up, from getifaddrs, with the gateways of
// /proc/net/route. Loopback is left out. Empty when neither can be read.
// Any thread.
std::vector<NetworkInterface> ReadNetworkInterfaces();

// The gateways of the routing table's text (the /proc/net/route format: a
// header line, then per route the interface, destination, gateway and
// flags, addresses as little-endian hex): (interface, gateway) for each
// route that is up, goes through a gateway and names one, in table order,
// each pair once. Lines that do not parse are skipped.
std::vector<std::pair<std::string, uint32_t>> ParseRouteGateways(std::string_view table);

}  // namespace kestrel
