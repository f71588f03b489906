// CDirectoryUpkeep: the Shared Directory's start-up and its periodic work, driven from the host's loop.
#include "app/DirectoryUpkeep.h"

#include <map>
#include <utility>
#include <vector>

#include "base/Trace.h"
#include "store/AppState.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"

namespace kestrel {

// What a start or refresh hands back to the host's thread.
struct CDirectoryUpkeep::Outcome {
    bool reached = false;
    bool start = false;
    bool registered = false;  // this codec has an id and its directory is active
    std::string server;
    std::map<uint32_t, DirectoryFields> entries;
    std::unique_ptr<CPublicAddressChannel> channel;
};

CDirectoryUpkeep::CDirectoryUpkeep(DirectoryClientConfig config, std::string serverKeyWord,
                                   CPhonebook& phonebook, bool portMapping)
    : config_(config),
      serverKeyWord_(std::move(serverKeyWord)),
      phonebook_(phonebook),
      service_(std::move(config)) {
    registry_.Open();
    step_ = std::make_unique<CPortMappingStep>(registry_, config_.DirectoryServer, config_.Port,
                                               serverKeyWord_, config_.VersionServer, portMapping);
}

CDirectoryUpkeep::~CDirectoryUpkeep() {
    // The jobs use the step: the service thread ends first.
    service_.Stop();
}

void CDirectoryUpkeep::Start() {
    service_.Post([step = step_.get()](CDirectoryClient& client) -> CDirectoryService::Completion {
        // Only a codec with a directory id maps its port: without one the
        // network is not searched at all.
        if (client.MyId() != 0 && client.DirectoryActive()) step->StartDiscovery();
        return {};
    });
    phonebook_.CollectDirectoryIds(snapshot_);
    PostRefresh(true);
    refresh_.Start(kFirstRefreshMs);
}

void CDirectoryUpkeep::PostRefresh(bool start) {
    busy_ = true;
    const std::vector<uint32_t> ids(snapshot_.WantedIds().begin(), snapshot_.WantedIds().end());
    service_.Post(
        [this, start, ids, server = config_.DirectoryServer, port = config_.Port, keyWord = serverKeyWord_,
         versionServer = config_.VersionServer](CDirectoryClient& client) -> CDirectoryService::Completion {
            auto outcome = std::make_shared<Outcome>();
            outcome->start = start;
            // Read here: a port-mapping step before this job may have changed it.
            client.SetNeedsPinhole(registry_.GetINetRequiresPinhole() != 0);
            if (start) {
                DirectoryEntry own;
                client.LoadOwnEntry(own);
            }
            if (client.MyId() != 0) {
                for (uint32_t id : ids) client.AddCacheId(id);
                if (!start) client.ExpireCache();
                client.RefreshCache();
                for (uint32_t id : ids) {
                    DirectoryEntry entry;
                    if (client.CachedEntry(id, entry)) outcome->entries[id] = std::move(entry);
                }
                if (start && client.State() == CDirectoryClient::kStateConnected) {
                    auto channel = std::make_unique<CPublicAddressChannel>();
                    const std::string& to = client.ServerInUse().empty() ? server : client.ServerInUse();
                    if (channel->Start(to, port, keyWord, versionServer)) {
                        outcome->channel = std::move(channel);
                    } else {
                        Trace("CDirectoryUpkeep: the public-address channel to %s cannot be opened\n",
                              to.c_str());
                    }
                }
            }
            outcome->reached = client.State() == CDirectoryClient::kStateConnected;
            outcome->registered = client.MyId() != 0 && client.DirectoryActive();
            outcome->server = client.ServerInUse();
            return [this, outcome] { Apply(*outcome); };
        });
}

void CDirectoryUpkeep::Apply(Outcome& outcome) {
    busy_ = false;
    started_ = true;
    reached_ = outcome.reached;
    if (!outcome.server.empty()) GetAppState().directoryServer.Set(outcome.server);
    snapshot_.Update(outcome.reached, outcome.entries);
    if (outcome.channel) channel_ = std::move(outcome.channel);
    if (phonebook_.RefreshNamesFromDirectory(snapshot_)) ++nameChanges_;
    // The port-mapping step ends each start that reached the directory.
    // The port-mapping step ends each start that reached the directory, as
    // soon as no call runs (its tests would take the call's port).
    if (outcome.start && outcome.reached && outcome.registered) mappingDue_ = true;
}

void CDirectoryUpkeep::Poll(bool engineIdle) {
    callUnderWay_ = !engineIdle;
    service_.RunCompletions();
    if (channel_ && channel_->Poll() == 1) {
        GetAppState().publicAddress.Set(channel_->PublicAddress());
        Trace("CDirectoryUpkeep: public address %s\n", channel_->PublicAddress().c_str());
        PostUpdateIp(0);
        if (!mapping_) check_.Start(kCheckMs);
    }
    if (const int port = GetAppState().pinholePort.exchange(0); port != 0) PostUpdateIp(port);
    if (engineIdle && !busy_ && refresh_.Expired()) {
        refresh_.Start(kRefreshMs);
        PostRefresh(!reached_);
    }
    if (mappingDue_ && engineIdle && !mapping_) {
        mappingDue_ = false;
        PostPortMapping(false);
    }
    if (check_.Expired()) {
        if (!engineIdle || mapping_) {
            check_.Start(kCheckBusyMs);
        } else {
            PostPortMapping(true);
        }
    }
}

void CDirectoryUpkeep::PostPortMapping(bool checkOnly) {
    mapping_ = true;
    check_.Stop();
    service_.Post(
        [this, checkOnly, step = step_.get()](CDirectoryClient& client) -> CDirectoryService::Completion {
            if (client.MyId() == 0 || !client.DirectoryActive()) return [this] { mapping_ = false; };
            // A call that has begun since this was posted would lose its
            // port to the tests: the step waits for the next idle moment.
            if (callUnderWay_) {
                return [this, checkOnly] {
                    mapping_ = false;
                    if (checkOnly) {
                        check_.Start(kCheckBusyMs);
                    } else {
                        mappingDue_ = true;
                    }
                };
            }
            auto outcome =
                std::make_shared<ReachabilityOutcome>(checkOnly ? step->Check(client) : step->Run(client));
            // The directory learns the port and the way in that the step found.
            if (outcome->ran && !client.UpdateIp(outcome->port))
                Trace("CDirectoryUpkeep: updateip for port %d failed\n", outcome->port);
            if (outcome->ran && !outcome->reportLong.empty() &&
                !client.UploadDebug(outcome->reportType, outcome->reportShort, outcome->reportLong)) {
                Trace("CDirectoryUpkeep: the port-mapping report cannot be uploaded\n");
            }
            return [this, outcome] {
                mapping_ = false;
                check_.Start(kCheckMs);
                if (outcome->ran && onReachability_) onReachability_(*outcome);
            };
        });
}

void CDirectoryUpkeep::PostUpdateIp(int port) {
    service_.Post([this, port](CDirectoryClient& client) -> CDirectoryService::Completion {
        if (client.MyId() == 0) return {};
        // The public port the rendezvous service saw for a port the system
        // chose, else the port listened on; both as the last port-mapping
        // step left them, which may have run since this was posted.
        const int reported = port != 0 ? port : registry_.GetINetLastPortNumber();
        client.SetNeedsPinhole(registry_.GetINetRequiresPinhole() != 0);
        if (!client.UpdateIp(reported)) Trace("CDirectoryUpkeep: updateip for port %d failed\n", reported);
        return {};
    });
}

}  // namespace kestrel
