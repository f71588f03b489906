// CCodecEngine: the connection engine; one worker thread runs every call, driven by queued commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/CallCoding.h"
#include "app/DelayBuffer.h"
#include "app/EngineEvents.h"
#include "app/LinkMeasurement.h"
#include "codec/CodingParams.h"
#include "platform/EventWaiter.h"
#include "platform/PowerInhibit.h"
#include "platform/Timeout.h"
#include "store/PhonebookEntry.h"
#include "store/VersionRecord.h"

namespace kestrel {

// Engine states (reported with WM_ENGINE_STATE).
enum EngineState : int32_t {
    StateNone = 0,
    StateIdle = 16,
    StateCallFailed = 17,
    StateLocalPlay = 21,
    StateLocalPause = 22,
    StateCalling = 32,
    StateConnected = 48,
    StateMeasuring = 49,
    StateStreaming = 50,
    StateStreamingPlay = 58,
    StateStreamingPause = 59,
};

// Command codes handed to the worker through the pending-command slot.
enum EngineCommand : int32_t {
    CmdNone = 0,
    CmdConnectCoding = 10,
    CmdAttachWindow = 11,
    CmdApplyAudioSettings = 12,
    CmdSetOutputLevel = 14,
    CmdRestartAudio = 20,
    CmdReinitialise = 21,
    CmdRestartLink = 22,
    CmdConnect = 100,
    CmdListen = 101,
    CmdAcceptMeasurement = 102,
    CmdRepeatMeasurement = 103,
    CmdDisconnect = 110,
    CmdPlay = 200,
    CmdPause = 201,
    CmdStopPlay = 202,
    CmdSetPlayFile = 210,
    CmdSetLibraryLevel = 211,
    CmdVoiceOverOn = 220,
    CmdVoiceOverOff = 221,
    CmdSuspendLinkOn = 501,
    CmdSuspendLinkOff = 502,
};

// What a state asks of the worker's scheduling and of the power settings.
struct StatePolicy {
    enum class Priority { kUnchanged, kNormal, kTimeCritical };
    enum class Power { kUnchanged, kRestore, kInhibit };
    Priority priority = Priority::kUnchanged;
    Power power = Power::kUnchanged;
    bool operator==(const StatePolicy&) const = default;
};
StatePolicy PolicyOfState(int32_t state);

// True in the states in which audio flows or is measured: the worker then
// waits at most kBusyWaitMs between passes instead of kIdleWaitMs.
bool IsBusyState(int32_t state);

// The engine. The UI thread (the window or the headless host) calls its
// operations; the worker thread does all real work and reports through
// Events(). Getters may be called from any thread; queued operations from
// one thread only (the UI thread), which is the slot's one producer.
class CCodecEngine {
public:
    static constexpr uint32_t kCommandWaitMs = 2000;
    static constexpr uint32_t kCommandStepMs = 50;
    static constexpr uint32_t kShutdownWaitMs = 5000;
    static constexpr uint32_t kShutdownStepMs = 100;
    static constexpr int kIdleWaitMs = 24;
    static constexpr int kBusyWaitMs = 2;

    CCodecEngine();
    ~CCodecEngine();
    CCodecEngine(const CCodecEngine&) = delete;
    CCodecEngine& operator=(const CCodecEngine&) = delete;

    // --- lifecycle (UI thread) ---
    // Runs the registry step and starts the worker. False when appName is
    // empty or the worker cannot be started. startWorker false leaves the
    // worker unstarted, so tests can step Pass() themselves.
    bool Start(const std::string& appName, int fastCpu, bool startWorker = true);
    // Stops the worker (waits at most kShutdownWaitMs) and releases what the
    // engine owns. Safe to call twice.
    void Shutdown();

    // --- synchronous getters (any thread) ---
    int32_t GetState() const { return state_.load(); }
    bool IsInCall() const { return inCall_.load(); }
    int32_t GetCapabilities() const { return capabilities_.load(); }
    // The pair of one side (transmitSide true: transmit); the read arms its
    // reset, so the next level update starts from zero.
    void GetPeakLevels(bool transmitSide, int32_t& left, int32_t& right);
    void GetFileProgress(int32_t& position, int32_t& length) const;
    // -1 for a side without a delay buffer; send side as free percent.
    void GetBufferFill(int32_t& receivePercent, int32_t& sendFreePercent) const;
    // Each output may be null. Rates stay untouched while unknown (-1); the
    // event flags are cleared by the read.
    void GetLinkStatistics(int32_t* receiveRate, int32_t* sendRate, bool* receiveEvent, bool* sendEvent);
    PhonebookEntry GetRemoteInfo() const;
    VersionRecord GetRemoteVersion() const;
    CodingParams GetReceiveCoding() const;
    CodingParams GetTransmitCoding() const;
    // False when nothing is pending; else hands it over and clears it.
    bool TakeErrorText(std::string& out);
    bool TakeErrorCode(int32_t& out);
    const VersionRecord& OwnVersion() const { return ownVersion_; }

    // --- queued operations (UI thread); true when the command was accepted ---
    // Attaches the receiver of Events() and asks for the current state.
    bool AttachWindow(std::string* programPath);
    bool ApplyAudioSettings() { return PostCommand(CmdApplyAudioSettings); }
    bool SetOutputLevel(int32_t level);
    bool RestartAudio() { return PostCommand(CmdRestartAudio); }
    bool Reinitialise() { return PostCommand(CmdReinitialise); }
    bool RestartLink() { return PostCommand(CmdRestartLink); }
    bool Connect(const PhonebookEntry& destination);
    bool Listen() { return PostCommand(CmdListen); }
    bool AcceptMeasurement() { return PostCommand(CmdAcceptMeasurement); }
    bool RepeatMeasurement() { return PostCommand(CmdRepeatMeasurement); }
    bool Disconnect() { return PostCommand(CmdDisconnect); }
    bool Play() { return PostCommand(CmdPlay); }
    bool Pause() { return PostCommand(CmdPause); }
    bool StopPlay() { return PostCommand(CmdStopPlay); }
    bool SetPlayFile(const std::string& path);
    bool SetLibraryLevel(int32_t level);
    bool SetVoiceOver(bool on) { return PostCommand(on ? CmdVoiceOverOn : CmdVoiceOverOff); }
    bool SuspendLink(bool on) { return PostCommand(on ? CmdSuspendLinkOn : CmdSuspendLinkOff); }

    // The hand-off: waits up to kCommandWaitMs, in kCommandStepMs steps, for
    // the slot to be free; false when it stays taken or the worker has exited.
    bool PostCommand(int32_t code);

    // Where the engine reports (WM_ENGINE_* messages).
    CEngineEvents& Events() { return events_; }

    // --- worker side ---
    // One pass of the worker loop at time now: the pending command, the link
    // and state work, the running notice. Returns how long the worker may
    // wait for the next event before the following pass (ms). Worker thread,
    // or a test's thread on an engine started without its worker.
    int Pass(uint32_t now);
    // Changes the state with its priority, power and call rules. Worker.
    void SetState(int32_t state);

private:
    bool WaitSlotFree();
    void WorkerMain();
    void ExecuteCommand(int32_t code);
    void RegistryStep();
    bool Post(uint32_t message, uint32_t wParam, uint32_t lParam);
    void ApplyPolicy(int32_t state);
    void SetErrorText(const std::string& text);
    void SetErrorCode(int32_t code);

    // --- identity and settings ---
    std::string appName_;
    std::string programPath_;
    int fastCpu_ = -1;
    VersionRecord ownVersion_ = VersionRecord::Cleared();

    // --- state shared with the getters ---
    std::atomic<int32_t> capabilities_{0};
    std::atomic<int32_t> state_{StateNone};
    std::atomic<int32_t> pendingCommand_{CmdNone};
    std::atomic<bool> run_{false};
    std::atomic<bool> exited_{true};
    std::atomic<bool> inCall_{false};
    std::atomic<int32_t> outputLevel_{0};
    std::atomic<int32_t> libraryLevel_{0};
    std::atomic<int32_t> filePosition_{0};
    std::atomic<int32_t> fileLength_{0};
    std::atomic<int32_t> receiveFill_{-1};
    std::atomic<int32_t> sendFill_{-1};
    std::atomic<int32_t> receiveRate_{-1};
    std::atomic<int32_t> sendRate_{-1};
    std::atomic<bool> receiveEvent_{false};
    std::atomic<bool> sendEvent_{false};
    std::atomic<int32_t> peaks_[4] = {};   // transmit left, right, receive left, right
    std::atomic<bool> peakReset_[2] = {};  // receive, transmit
    std::atomic<bool> errorCodePending_{false};
    std::atomic<int32_t> errorCode_{0};

    // Records the UI copies; written by the worker before the message that
    // invites the copy, guarded so that a later write cannot tear a copy.
    mutable std::mutex recordMutex_;
    std::string errorText_;
    PhonebookEntry remoteInfo_ = PhonebookEntry::Blank();
    CodingParams reportedReceive_ = CodingParams::Cleared();
    CodingParams reportedTransmit_ = CodingParams::Cleared();
    std::string playFile_;

    // --- worker-only call data ---
    PhonebookEntry destination_ = PhonebookEntry::Blank();  // written by Connect before its commands
    CodingParams receiveCoding_ = CodingParams::Cleared();
    CodingParams transmitCoding_ = CodingParams::Cleared();
    CodingParams remoteAnnounced_ = CodingParams::Cleared();
    CodingParams answerTransmit_ = CodingParams::Cleared();
    AnswerSettings answer_;
    int32_t netType_ = NT_TYPE1;
    int32_t netSubType_ = 0;
    int32_t fixedDelayMs_ = 0;
    bool linkSuspended_ = false;
    bool voiceOver_ = false;
    bool versionSent_ = false;
    bool versionReceived_ = false;
    bool alertPlayed_ = false;
    bool notifyPlayed_ = false;
    bool runningPosted_ = false;
    uint32_t bytesReceived_ = 0;
    uint32_t bytesSent_ = 0;
    CLinkMeasurement measurement_;
    CTimeout statistics_;
    CTimeout firstAudio_;
    CTimeout decoderRestart_;
    CTimeout startFlush_;
    std::unique_ptr<CDelayBuffer> receiveBuffer_;
    std::unique_ptr<CDelayBuffer> sendBuffer_;

    CEngineEvents events_;
    EventWaiter waiter_;
    std::unique_ptr<PowerInhibit> power_;
    std::thread worker_;
};

}  // namespace kestrel
