// CPortMappingStep: maps the Internet port, tests from outside whether calls can arrive, and keeps the
// outcome.
#include "app/PortMappingStep.h"

#include <utility>

#include "base/Trace.h"
#include "net/DirectoryClient.h"
#include "store/RegistryKey.h"

namespace kestrel {
namespace {

// The label put in reportType by both Run and RunOsPortPinhole.
constexpr const char* kReportType = "Port mapping";
// Run uses this port when the registry holds one outside 1024..65500. For example, 80 or 65501
// becomes 5007, while 1024 and 65500 are kept.
constexpr int kDefaultPort = 5007;

// The || chain stops at the first setter that fails, so the values after it are not written, and
// LastError is traced only once. The flags are stored as 1 or 0.
void Store(CRegistryKey& registry, bool requiresPinhole, bool osAssigned, int port) {
    if (!registry.SetINetRequiresPinhole(requiresPinhole ? 1 : 0) ||
        !registry.SetINetOSAssignedPinhole(osAssigned ? 1 : 0) || !registry.SetINetLastPortNumber(port)) {
        Trace("CPortMappingStep: the outcome cannot be stored: %s\n", registry.LastError().c_str());
    }
}

}  // namespace

CPortMappingStep::CPortMappingStep(CRegistryKey& registry, std::string server, int serverPort,
                                   std::string keyWord, std::string versionServer, bool portMapping)
    : registry_(registry),
      server_(std::move(server)),
      serverPort_(serverPort),
      keyWord_(std::move(keyWord)),
      versionServer_(std::move(versionServer)),
      portMapping_(portMapping),
      mapper_(registry) {}

CReachabilityTest CPortMappingStep::NewTest() const {
    // The server in use when there is one, as every request.
    return CReachabilityTest(server_, serverPort_, keyWord_, versionServer_);
}

ReachabilityOutcome CPortMappingStep::Run(CDirectoryClient& client) {
    // An empty server in use keeps the server given to the constructor. Otherwise the client's
    // server replaces it, and every later NewTest uses it.
    if (!client.ServerInUse().empty()) server_ = client.ServerInUse();
    int port = registry_.GetINetPortNumber();
    // Port 0 takes the OS-assigned path, which does no gateway mapping and no directory update.
    if (port == 0) return RunOsPortPinhole(client);
    if (port < 1024 || port > 65500) port = kDefaultPort;
    // When the mapping succeeds, the gateway's port replaces the local one and is what the
    // directory, the tests and the registry see. When it fails, the local port is kept.
    if (portMapping_ && mapper_.MapPort(port, false)) port = mapper_.MappedPort();

    DirectoryEntry own;
    // The entry is stored only when it loads, is valid and its portnumber is missing or different.
    // For example, "5007" against port 5008 is stored, and "5007" against 5007 is not.
    if (client.LoadOwnEntry(own) && IsDirectoryEntryValid(own)) {
        const auto it = own.find("portnumber");
        if (it == own.end() || it->second != std::to_string(port)) {
            own["portnumber"] = std::to_string(port);
            client.StoreOwnEntry(own, true);
        }
    }

    ReachabilityOutcome outcome;
    outcome.ran = true;
    bool requiresPinhole = false;
    CReachabilityTest test = NewTest();
    // A failed test on the mapped port falls back to a pinhole test. If that succeeds, the outcome
    // is reachable with text left as the mapper's status. If it fails, text becomes the test's
    // status.
    outcome.notReachable = !test.TestMappedPort(port);
    if (outcome.notReachable) {
        outcome.text = mapper_.Status();
        if (test.TestPinhole(port)) {
            requiresPinhole = true;
            outcome.notReachable = false;
        } else {
            outcome.text = test.Status();
        }
    }
    Store(registry_, requiresPinhole, false, port);
    client.SetNeedsPinhole(requiresPinhole);
    outcome.port = port;
    outcome.reportType = kReportType;
    outcome.reportShort = mapper_.Status() + test.Status();
    outcome.reportLong = mapper_.Log() + test.Log();
    // The mapper's report is cleared only after it has been copied into the outcome.
    mapper_.ClearReport();
    return outcome;
}

ReachabilityOutcome CPortMappingStep::RunOsPortPinhole(CDirectoryClient& client) {
    // The pinhole and OS-assigned flags are recorded before the test, so they are stored whatever
    // it finds. The outcome's port stays 0.
    Store(registry_, true, true, 0);
    client.SetNeedsPinhole(true);
    ReachabilityOutcome outcome;
    outcome.ran = true;
    CReachabilityTest test = NewTest();
    outcome.notReachable = !test.TestPinhole(0);
    if (outcome.notReachable) outcome.text = test.Status();
    outcome.reportType = kReportType;
    outcome.reportShort = outcome.text;
    outcome.reportLong = test.Log();
    return outcome;
}

ReachabilityOutcome CPortMappingStep::Check(CDirectoryClient& client) {
    // Short-circuit order means RenewMapping is tried only when the mapping is enabled and no
    // longer valid. A default outcome, with ran false, means nothing needed to be done.
    if (!portMapping_ || mapper_.IsMappingValid() || mapper_.RenewMapping()) return {};
    return Run(client);
}

}  // namespace kestrel
