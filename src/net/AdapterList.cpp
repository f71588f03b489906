// CAdapterList: the routes from this computer's addresses to its gateways.
#include "net/AdapterList.h"

#include "platform/SocketApi.h"

namespace kestrel {

void CAdapterList::SetInterfaces(std::vector<NetworkInterface> interfaces) {
    interfaces_ = std::move(interfaces);
    // Cleared first so that calling this again, as each Refresh does, replaces the routes instead
    // of adding to them.
    routes_.clear();
    for (const NetworkInterface& i : interfaces_) {
        for (const uint32_t gateway : i.gateways) {
            if (gateway == 0) continue;
            for (const auto& [address, mask] : i.addresses) {
                if (address == 0 || mask == 0 || (gateway & mask) != (address & mask)) continue;
                routes_.push_back({FormatIpv4(address), FormatIpv4(mask), FormatIpv4(gateway)});
            }
        }
    }
}

std::string CAdapterList::LogText() const {
    std::string log;
    for (const NetworkInterface& i : interfaces_) {
        log += "\nAdapter Desc: \t" + i.name + "\nAddresses:\n";
        for (const auto& [address, mask] : i.addresses)
            log += FormatIpv4(address) + "\t(" + FormatIpv4(mask) + ")\n";
        log += "Gateway:\n";
        for (const uint32_t gateway : i.gateways) log += FormatIpv4(gateway) + "\n";
    }
    return log;
}

}  // namespace kestrel
