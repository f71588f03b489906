// EngineShared: what the connection engine's worker and its getters share, and the worker's interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/EngineEvents.h"
#include "codec/CodingParams.h"
#include "codec/FrameDecoder.h"
#include "platform/EventWaiter.h"
#include "store/PhonebookEntry.h"
#include "store/VersionRecord.h"

namespace kestrel {

class PowerInhibit;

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

// "none", "idle", "call-failed", "local-play", "local-pause", "calling",
// "connected", "measuring", "streaming", "streaming-play",
// "streaming-pause"; "" for any other value. Any thread.
const char* EngineStateName(int32_t state);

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
    CmdLiveRecordOn = 230,
    CmdLiveRecordOff = 231,
    CmdSuspendLinkOn = 501,
    CmdSuspendLinkOff = 502,
};

// The command's name in lower case with hyphens ("connect",
// "apply-audio-settings", "suspend-link-off"...); "" for any other value.
// Any thread.
const char* EngineCommandName(int32_t command);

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
inline constexpr int kIdleWaitMs = 24;
inline constexpr int kBusyWaitMs = 2;

// The engine's data that the UI thread reads through the getters and the
// values the queued operations hand to the worker. Single values are
// atomics; the records the UI copies are guarded by recordMutex, and each is
// written before the message that invites the copy.
struct EngineShared {
    // Set by Start before the worker runs; read-only afterwards.
    std::string appName;
    std::string programPath;
    int fastCpu = -1;
    VersionRecord ownVersion = VersionRecord::Cleared();

    std::atomic<int32_t> capabilities{0};
    std::atomic<int32_t> state{StateNone};
    std::atomic<bool> inCall{false};
    std::atomic<int32_t> outputLevel{0};
    std::atomic<int32_t> libraryLevel{0};
    std::atomic<int32_t> filePosition{0};
    std::atomic<int32_t> fileLength{0};
    std::atomic<int32_t> receiveFill{-1};
    std::atomic<int32_t> sendFill{-1};
    std::atomic<int32_t> receiveRate{-1};
    std::atomic<int32_t> sendRate{-1};
    std::atomic<bool> receiveEvent{false};
    std::atomic<bool> sendEvent{false};
    std::atomic<int32_t> peaks[4] = {};   // transmit left, right, receive left, right
    std::atomic<bool> peakReset[2] = {};  // receive, transmit
    // The receive side's loss counts of the current call.
    std::atomic<uint32_t> framesLost{0};
    std::atomic<uint32_t> framesConcealed{0};
    std::atomic<uint32_t> framesRecovered{0};
    std::atomic<uint32_t> framesRefused{0};
    // The adaptive playout's delay in 0.1 ms (-1: none) and its ratio's
    // distance from 1 in ppm.
    std::atomic<int32_t> playoutDelayTenths{-1};
    std::atomic<int32_t> playoutRatioPpm{0};
    // A live recording of the current call runs.
    std::atomic<bool> liveRecording{false};
    std::atomic<bool> errorCodePending{false};
    std::atomic<int32_t> errorCode{0};

    mutable std::mutex recordMutex;
    std::string errorText;
    PhonebookEntry remoteInfo = PhonebookEntry::Blank();
    VersionRecord remoteVersion = VersionRecord::Cleared();  // also kept in AppState
    CodingParams reportedReceive = CodingParams::Cleared();
    CodingParams reportedTransmit = CodingParams::Cleared();
    std::string playFile;
    // Written by Connect on the UI thread while the command slot is empty;
    // the command that follows hands it to the worker.
    PhonebookEntry destination = PhonebookEntry::Blank();

    CEngineEvents events;
    EventWaiter waiter;
    PowerInhibit* power = nullptr;
    // False leaves the thread's scheduling alone (tests that step the
    // worker on their own thread).
    bool changeScheduling = true;

    bool Post(uint32_t message, uint32_t wParam, uint32_t lParam) {
        return events.Post(message, wParam, lParam);
    }
    void SetErrorText(const std::string& text);
    void SetErrorCode(int32_t code);
    void SetReportedReceive(const CodingParams& coding);
    void SetReportedTransmit(const CodingParams& coding);
    void SetRemoteInfo(const PhonebookEntry& info);
    void SetLossCounts(const LossCounts& counts) {
        framesLost = counts.Lost;
        framesConcealed = counts.Concealed;
        framesRecovered = counts.Recovered;
        framesRefused = counts.Refused;
    }
    LossCounts GetLossCounts() const {
        return {framesLost.load(), framesConcealed.load(), framesRecovered.load(), framesRefused.load()};
    }
    // The remote's record lives in AppState; cleared with an empty record.
    void SetRemoteVersion(const VersionRecord& record);
    std::string PlayFile() const;
    // Applies a state's priority and power rules on the calling (worker) thread.
    void ApplyPolicy(int32_t newState);
};

// The part of the engine that runs calls: the link, the audio hub, the state
// machine and the call procedures. The engine's worker thread calls every
// operation after Create, which runs on the thread that starts the engine
// before the worker exists.
class CEngineWorker {
public:
    virtual ~CEngineWorker() = default;
    // Creates the connection manager and the audio hub; false when either fails.
    virtual bool Create() = 0;
    // Executes one command taken from the slot.
    virtual void ExecuteCommand(int32_t code) = 0;
    // The link, state and audio work of one pass at time now.
    virtual void Pass(uint32_t now) = 0;
    // The call's kind as the connection manager reports it (lParam of 1035).
    virtual int32_t Kind() const = 0;
    // Destroys the delay buffers, the audio hub and the connection manager.
    virtual void Destroy() = 0;
};

}  // namespace kestrel
