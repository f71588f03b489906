// CPortMapper: asks the UPnP gateway to forward this codec's UDP port.
#pragma once

#include <string>

#include "net/AdapterList.h"
#include "net/UpnpClient.h"

namespace kestrel {

class CRegistryKey;

// Maps a UDP port (external and internal the same) on the Internet gateway
// of this computer's single route, or on every gateway of several, with a
// lease of two years (0, for ever, when the gateway only takes permanent
// ones); checks and renews the mapping. Every step goes to Log; Status
// says in one line how it went ("No gateway configured on network", "Port
// mapping error: %d", "Found multiple gateways.", "Port mapped OK.").
// Remembers the device used last in the registry ("Gateway-Address",
// "Gateway-Location") to try it when it does not answer discovery.
// Blocks for the waits of discovery (up to 4 s) and of each HTTP exchange
// (about 5 s): a service thread alone uses an object.
class CPortMapper {
public:
    static constexpr int kLeaseSeconds = 63072000;  // two years
    static constexpr int kRangeFirst = 5007;
    static constexpr int kRangeLast = 5017;
    static constexpr uint32_t kDiscoveryMs = 3500;

    explicit CPortMapper(CRegistryKey& registry) : registry_(registry) {}

    // Reads the routes and sends the discovery search (the start-up's
    // gateway search; MapPort does it again whenever it is not under way).
    void StartDiscovery();
    // Maps port; with searchRange a conflict (718) moves on through 5007
    // to 5017. MappedPort() tells the port.
    bool MapPort(int port, bool searchRange);
    // A verified mapping still points at this computer (asked of the
    // gateway); true when there is nothing to check.
    bool IsMappingValid();
    // Sends the mapping again; true when there is none.
    bool RenewMapping();

    int MappedPort() const { return mappedPort_; }
    const std::string& MappedAddress() const { return mappedAddress_; }
    bool MappingVerified() const { return mappingVerified_; }
    int Lease() const { return lease_; }
    const std::string& Status() const { return status_; }
    const std::string& Log() const { return log_; }
    void ClearReport() {
        status_.clear();
        log_.clear();
    }
    CUpnpClient& Upnp() { return upnp_; }

private:
    bool MapSingle(const AdapterRoute& route, int port, bool searchRange);

    CRegistryKey& registry_;
    int lease_ = kLeaseSeconds;
    int mappedPort_ = 0;
    std::string mappedAddress_;
    bool mappingVerified_ = false;
    std::string status_;
    std::string log_;
    CAdapterList adapters_;
    CUpnpClient upnp_{log_};
};

}  // namespace kestrel
