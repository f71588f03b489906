// CAdapterList: the routes from this computer's addresses to its gateways.
#pragma once

#include <string>
#include <vector>

#include "platform/NetworkInterfaces.h"

namespace kestrel {

// One way out: a local address, its subnet mask and the gateway in that
// subnet, all as dotted text.
struct AdapterRoute {
    std::string LocalAddress;
    std::string SubnetMask;
    std::string Gateway;
    bool operator==(const AdapterRoute&) const = default;
};

// For every interface, every gateway other than 0.0.0.0, and every address
// of the interface that is in the gateway's subnet (address and mask both
// non-zero, gateway AND mask = address AND mask): one route.
// One thread uses an object.
class CAdapterList {
public:
    // From the system's interfaces and routing table.
    void Refresh() { SetInterfaces(ReadNetworkInterfaces()); }
    // From the given interfaces (what Refresh reads).
    void SetInterfaces(std::vector<NetworkInterface> interfaces);

    const std::vector<AdapterRoute>& Routes() const { return routes_; }
    // Per interface: "\nAdapter Desc: \t" and its name, "\nAddresses:" and
    // its addresses, "Gateway:" and its gateways, one address per line, an
    // address with a mask followed by "\t(", the mask and ")\n".
    std::string LogText() const;

private:
    std::vector<NetworkInterface> interfaces_;
    std::vector<AdapterRoute> routes_;
};

}  // namespace kestrel
