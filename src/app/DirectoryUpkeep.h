// CDirectoryUpkeep: the Shared Directory's start-up and its periodic work, driven from the host's loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/DirectoryService.h"
#include "app/DirectorySnapshot.h"
#include "app/PortMappingStep.h"
#include "net/PublicAddressChannel.h"
#include "platform/Timeout.h"
#include "store/RegistryKey.h"

namespace kestrel {

class CPhonebook;

// What the window's directory timers do, for any host:
// - Start (the start-up step): loads the own entry; when this codec has a
//   directory id, fetches the phonebook's directory contacts in bulk, takes
//   their current names into the phonebook, and opens the public-address
//   channel to the server in use.
// - Poll (every pass of the host's loop): hands finished requests back;
//   when the channel reports a new public address, or the rendezvous
//   service a new public port, stores it for the stream transport and tells
//   the directory where this codec is reached ("updateip", with the address
//   inside the local network); 60 s after start and then every 540 s, while
//   the engine is idle, starts again if the last start did not reach the
//   directory, else refreshes the contacts.
// The requests run on the service thread; nothing here blocks.
// Host thread; the phonebook outlives the object.
class CDirectoryUpkeep {
public:
    static constexpr uint32_t kFirstRefreshMs = 60000;
    static constexpr uint32_t kRefreshMs = 540000;
    static constexpr uint32_t kCheckMs = 660000;
    static constexpr uint32_t kCheckBusyMs = 66000;
    using ReachabilityHandler = std::function<void(const ReachabilityOutcome&)>;

    // portMapping: UPnP gateways are searched for and asked to map the port.
    CDirectoryUpkeep(DirectoryClientConfig config, std::string serverKeyWord, CPhonebook& phonebook,
                     bool portMapping = true);
    // Waits for the request under way; the rest are dropped.
    ~CDirectoryUpkeep();
    CDirectoryUpkeep(const CDirectoryUpkeep&) = delete;
    CDirectoryUpkeep& operator=(const CDirectoryUpkeep&) = delete;

    // Collects the phonebook's contacts and posts the start-up requests;
    // again when this codec has just registered.
    void Start();
    // Called (from Poll) with each outcome of the port-mapping step.
    void SetReachabilityHandler(ReachabilityHandler handler) { onReachability_ = std::move(handler); }
    // engineIdle: no call runs or is being placed (a look-up for one
    // counts), so that the port-mapping step may bind the call's port.
    void Poll(bool engineIdle);

    // The listening port has changed: the port-mapping step runs again at
    // the next Poll while the engine is idle.
    void RenewPortMapping() { mappingDue_ = true; }

    // The service thread, for the host's own requests (registration,
    // looking up a contact before a call).
    CDirectoryService& Service() { return service_; }
    // Readable when Poll has something to do: finished requests, or a
    // datagram on the public-address channel (-1 while it is closed).
    int Fd() const { return service_.Fd(); }
    int ChannelFd() const { return channel_ ? channel_->GetHandle() : -1; }
    // The contacts as last fetched.
    IDirectoryLookup& Lookup() { return snapshot_; }
    // A start has finished (reaching the directory or not).
    bool HasStarted() const { return started_; }
    // How many starts and refreshes have changed a name in the phonebook
    // (a list of its entries is then filled again).
    uint32_t NameChanges() const { return nameChanges_; }

private:
    struct Outcome;
    void PostRefresh(bool start);
    void Apply(Outcome& outcome);
    void PostUpdateIp(int port);
    void PostPortMapping(bool checkOnly);

    DirectoryClientConfig config_;
    std::string serverKeyWord_;
    CPhonebook& phonebook_;
    CDirectoryService service_;
    CDirectorySnapshot snapshot_;
    std::unique_ptr<CPublicAddressChannel> channel_;
    CTimeout refresh_;
    CTimeout check_;
    ReachabilityHandler onReachability_;
    // The process's registry key, used on the service thread only after
    // construction (the port-mapping step writes there).
    CRegistryKey registry_;
    std::unique_ptr<CPortMappingStep> step_;
    bool busy_ = false;        // a start or refresh is under way
    bool started_ = false;     // one has finished
    bool reached_ = false;     // the last one reached the directory
    bool mapping_ = false;     // a port-mapping step is under way
    bool mappingDue_ = false;  // one waits for the engine to be idle
    uint32_t nameChanges_ = 0;
    // The last Poll's word, for the jobs on the service thread.
    std::atomic<bool> callUnderWay_{false};
};

}  // namespace kestrel
