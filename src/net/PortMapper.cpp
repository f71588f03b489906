// CPortMapper: asks the UPnP gateway to forward this codec's UDP port.
#include "net/PortMapper.h"

#include "platform/Clock.h"
#include "store/RegistryKey.h"

namespace kestrel {
namespace {

// UPnP error codes that the gateway reports and that upnp_.ErrorCode() reads back; MapPort and
// MapSingle decide what to do next from them.
constexpr int kErrorConflict = 718;
constexpr int kErrorNoSuchEntry = 714;
constexpr int kErrorOnlyPermanentLeases = 725;
constexpr int kErrorInvalidArgs = 601;

}  // namespace

void CPortMapper::StartDiscovery() {
    adapters_.Refresh();
    log_ += adapters_.LogText();
    const auto& routes = adapters_.Routes();
    if (routes.empty()) {
        status_ = "No gateway configured on network";
        return;
    }
    // With exactly one route, the search names that route's gateway as the one expected; with
    // several routes, no single gateway is named.
    upnp_.StartDiscovery(routes.size() == 1 ? routes.front().Gateway : std::string());
}

bool CPortMapper::MapPort(int port, bool searchRange) {
    // A computer started before its network has no route yet: look again.
    if (adapters_.Routes().empty()) adapters_.Refresh();
    if (adapters_.Routes().empty()) {
        status_ = "No gateway configured on network";
        return false;
    }
    if (!upnp_.IsDiscovering()) StartDiscovery();
    const auto routes = adapters_.Routes();
    const std::string expected = routes.size() == 1 ? routes.front().Gateway : std::string();
    int round = 0;
    // The search lasts up to 80 rounds with a 50 ms sleep after each, about 4 s of sleep plus the
    // answer waits, and stops early when HandleNextAnswer returns true; round ends at 80 only when
    // nothing broke the loop.
    for (; round < 80; ++round) {
        if (upnp_.HandleNextAnswer(expected, kDiscoveryMs)) break;
        SleepMs(50);
    }
    if (round == 80) log_ += "MapPort backup loop limit tripped!\n";
    // Discovery is closed before any mapping request goes out, whether a gateway answered or not.
    upnp_.CloseDiscovery();

    // With several routes, each gateway is asked for the same port at its own route's local
    // address, and a gateway that only takes permanent leases is retried once with lease 0. The
    // result is true when any gateway accepted. There is no range search, and mappedPort_ and the
    // registry stay unchanged.
    if (routes.size() > 1) {
        bool any = false;
        for (const AdapterRoute& route : routes) {
            bool mapped = upnp_.MapThroughGateway(route.Gateway, route.LocalAddress, port, kLeaseSeconds, {});
            if (!mapped && upnp_.ErrorCode() == kErrorOnlyPermanentLeases)
                mapped = upnp_.MapThroughGateway(route.Gateway, route.LocalAddress, port, 0, {});
            any = any || mapped;
        }
        status_ = "Found multiple gateways.";
        return any;
    }
    return MapSingle(routes.front(), port, searchRange);
}

bool CPortMapper::MapSingle(const AdapterRoute& route, int port, bool searchRange) {
    // The remembered device location is offered only when it was stored for this same gateway
    // address.
    const std::string previous =
        registry_.GetGatewayAddress() == route.Gateway ? registry_.GetGatewayLocation() : std::string();
    bool conflicted = false;
    for (;;) {
        if (upnp_.MapThroughGateway(route.Gateway, route.LocalAddress, port, lease_, previous)) {
            // After an earlier success on a different port, that earlier port is released so it
            // does not stay forwarded.
            if (mappedPort_ != 0 && mappedPort_ != port) {
                // The old port is given back (gone already counts as done).
                if (!upnp_.DeletePortMapping(upnp_.Mapping(), mappedPort_) &&
                    upnp_.ErrorCode() != kErrorNoSuchEntry) {
                    log_ += "Unable to remove the mapping of port " + std::to_string(mappedPort_) + "\n";
                }
            }
            mappedPort_ = port;
            mappedAddress_ = route.LocalAddress;
            // Verified when the gateway itself confirms it.
            mappingVerified_ = true;
            // IsMappingValid returns true without asking while mappingVerified_ is false, so the
            // flag is set first to make it query the gateway's entry for real.
            mappingVerified_ = IsMappingValid();
            // The device that accepted is stored so that a later MapSingle on the same gateway can
            // offer its location.
            registry_.SetGatewayAddress(upnp_.Mapping().Host);
            registry_.SetGatewayLocation(upnp_.Mapping().Location);
            log_ += "\n\nMapping was fine!\n\n";
            status_ = "Port mapped OK.";
            return true;
        }
        const int error = upnp_.ErrorCode();
        if (error != 0) status_ = "Port mapping error: " + std::to_string(error);
        // A refusal of the two-year lease (725 or 601) gets one retry at lease 0; lease_ then
        // stays 0, so RenewMapping and later calls use the permanent lease.
        if (error == kErrorOnlyPermanentLeases || error == kErrorInvalidArgs) {
            if (lease_ != 0) {
                lease_ = 0;
                continue;
            }
            log_ += "\n\nTried with leasetime of zero and still not accepted!\n\n";
            return false;
        }
        // Only a conflict while searchRange is set moves on to another port; any other error, or
        // none reported, ends the attempt.
        if (!searchRange || error != kErrorConflict) {
            log_ += "\n\nUnable to map a port!\n\n";
            return false;
        }
        // The first conflict jumps to kRangeFirst and later ones step up by one. For example, 5004
        // conflicts, then 5007, 5008 and so on up to 5017 are tried, and 5018 is past kRangeLast
        // and fails. Starting at 5007, the first conflict goes to 5008.
        if (!conflicted && port != kRangeFirst) {
            port = kRangeFirst;
        } else {
            ++port;
        }
        conflicted = true;
        if (port > kRangeLast) {
            log_ += "\n\nTried to complete range, but none is free!\n\n";
            return false;
        }
    }
}

bool CPortMapper::IsMappingValid() {
    // With no port mapped, or a mapping not confirmed, there is nothing to check, so the answer is
    // valid.
    if (mappedPort_ == 0 || !mappingVerified_) return true;
    if (!upnp_.HasMapping()) return false;
    std::string client;
    // The mapping is valid only when the gateway still lists the port and the entry points at the
    // local address that was mapped.
    return upnp_.GetSpecificPortMappingEntry(upnp_.Mapping(), mappedPort_, client) &&
           client == mappedAddress_;
}

bool CPortMapper::RenewMapping() {
    if (mappedPort_ == 0) return true;
    if (!upnp_.HasMapping()) return false;
    // The same mapping is sent again with the current lease_, which is 0 once the gateway forced
    // permanent leases.
    return upnp_.AddPortMapping(upnp_.Mapping(), mappedPort_, mappedAddress_, lease_);
}

}  // namespace kestrel
