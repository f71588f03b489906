// CPortMappingStep: maps the Internet port, tests from outside whether calls can arrive, and keeps the
// outcome.
#pragma once

#include <memory>
#include <string>

#include "net/PortMapper.h"
#include "net/ReachabilityTest.h"

namespace kestrel {

class CDirectoryClient;
class CRegistryKey;

// What a run found, for the host's status line and the diagnostic report
// it uploads to the directory.
struct ReachabilityOutcome {
    bool ran = false;
    bool notReachable = false;
    std::string text;  // the findings behind a warning
    int port = 0;      // "INet-LastPortNumber" after the run
    std::string reportType, reportShort, reportLong;
};

// The port-mapping step, with its results in the registry:
// "INet-PortNumber" 0 lets the system choose a port, which is reached only
// through a pinhole; otherwise the port (5007 for one below 1024 or above
// 65500) is mapped on the UPnP gateway, the directory is told it, and the
// rendezvous service tests whether datagrams reach it, first on the
// mapping, then through a pinhole. "INet-RequiresPinhole",
// "INet-OSAssignedPinhole" and "INet-LastPortNumber" record the outcome,
// and the transport listens accordingly once it is made again.
// Blocks for its tests and the gateway's answers: the directory's service
// thread alone uses an object.
class CPortMappingStep {
public:
    // Without portMapping no gateway is searched for or asked to map.
    CPortMappingStep(CRegistryKey& registry, std::string server, int serverPort, std::string keyWord,
                     std::string versionServer, bool portMapping = true);

    // The gateway search of start-up.
    void StartDiscovery() {
        if (portMapping_) mapper_.StartDiscovery();
    }
    // The whole step.
    ReachabilityOutcome Run(CDirectoryClient& client);
    // The periodic check: a mapping the gateway has lost and cannot renew
    // runs the whole step again (ran is false otherwise).
    ReachabilityOutcome Check(CDirectoryClient& client);

    CPortMapper& Mapper() { return mapper_; }

private:
    ReachabilityOutcome RunOsPortPinhole(CDirectoryClient& client);
    CReachabilityTest NewTest() const;

    CRegistryKey& registry_;
    std::string server_;
    int serverPort_;
    std::string keyWord_, versionServer_;
    bool portMapping_;
    CPortMapper mapper_;
};

}  // namespace kestrel
