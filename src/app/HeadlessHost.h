// CHeadlessHost: runs the program without a window until Ctrl+C or SIGTERM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/DirectCall.h"
#include "app/HeadlessDirectory.h"
#include "app/PortMappingStep.h"
#include "app/RemoteControl.h"
#include "app/StartupCommandLine.h"
#include "diag/CpuMeter.h"

namespace kestrel {

class CCodecEngine;
class CDirectoryUpkeep;
class CPhonebook;
class CRegistryKey;
struct EngineEvent;

// Starts the program's parts as the window would, then lives on the engine's
// events as the main window does where no window is needed: it prints one
// line per engine event and a status line every second to standard output
// (formats in docs/headless.md), writes call errors to standard error,
// reconnects dropped outgoing calls of a destination that asks for it, and
// places or answers the direct call of the command line. With a remote
// control it polls the handler every kRemotePollMs, tells it the engine's
// news and carries out its requests as the window does.
// BlockTerminationSignals must have run in main() before any thread was
// created. Main thread.
class CHeadlessHost : private CRemoteControlHost {
public:
    // remoteFactory: makes the remote-control handler from the settings
    // (empty: none).
    explicit CHeadlessHost(RemoteControlFactory remoteFactory = nullptr)
        : remoteFactory_(std::move(remoteFactory)) {}

    // Returns the exit status: 0 after a clean shutdown, also when another
    // instance is already running (nothing is printed then) or when start-up
    // was interrupted during the start delay; 1 when start-up failed; 2 for
    // a direct call the command line describes badly.
    int Run(const CStartupCommandLine& commandLine);

private:
    void OnEvent(CCodecEngine& engine, const EngineEvent& event, uint32_t now);
    void PrintStatus(CCodecEngine& engine, uint32_t now);
    // Tells the outcome of the port-mapping step and has the transport
    // made again.
    void OnReachability(const ReachabilityOutcome& outcome);
    void PlaceCall(CCodecEngine& engine);
    void LookUpDueContact(CCodecEngine& engine, const CDirectoryUpkeep& upkeep, uint32_t now);
    // Plays the --play item into the call once it runs both ways.
    void PlayItem(CCodecEngine& engine);
    // The remote control's 200 ms step; while a bandwidth shortfall waits
    // for its decision, takes that decision.
    void PollRemote(CCodecEngine& engine, uint32_t now);
    void OnRemoteMakeConnection() override;
    void OnRemoteStopConnection() override;
    void OnRemoteAnswerChanged() override;

    CCpuMeter cpuMeter_;
    DirectCall call_;
    CHeadlessDirectory directory_{
        [](const std::string& line) {
            std::fputs((line + "\n").c_str(), stdout);
            std::fflush(stdout);
        },
        [](const std::string& line) { std::fprintf(stderr, "kestrel: %s\n", line.c_str()); }};
    CPhonebook* phonebook_ = nullptr;
    std::string playItem_;
    bool voiceOver_ = false;
    std::optional<int> playLevel_;  // --play-level, else the settings' level
    bool played_ = false;           // the item has been started in this call
    bool receiving_ = false;        // the other side's audio is being decoded
    uint32_t startTime_ = 0;
    int32_t state_ = 0;
    bool outgoingCall_ = false;
    bool callPlaced_ = false;
    bool listening_ = false;
    bool linkRestartPending_ = false;
    bool contactDue_ = false;     // a directory contact is to be looked up for a call
    uint32_t contactDueBy_ = 0;   // looked up then at the latest
    bool lookupPending_ = false;  // a directory contact is looked up for a call
    bool redialPending_ = false;
    bool stopping_ = false;  // after a termination signal: report, start nothing
    uint32_t redialAt_ = 0;
    PhonebookEntry current_ = PhonebookEntry::Blank();
    RemoteControlFactory remoteFactory_;
    std::unique_ptr<CRemoteControl> remote_;
    CCodecEngine* engine_ = nullptr;  // while Run runs, for the remote control's requests
    uint32_t nextRemotePoll_ = 0;
    bool awaitingDecision_ = false;  // a bandwidth shortfall went to the control application
    uint32_t decisionUntil_ = 0;
};

// After a dropped outgoing call the host waits this long before calling again.
inline constexpr uint32_t kRedialDelayMs = 1000;
// A call to a directory contact waits at most this long for the public
// address (see LookUpDueContact).
inline constexpr uint32_t kPublicAddressWaitMs = 3000;
// At the end the host waits at most this long for a call to be hung up.
inline constexpr uint32_t kCloseWaitMs = 2000;
// A bandwidth shortfall waits this long for the control application's
// decision, then the call is hung up.
inline constexpr uint32_t kBandwidthDecisionMs = 30000;

}  // namespace kestrel
