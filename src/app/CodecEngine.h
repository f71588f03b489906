// CCodecEngine: the connection engine; one worker thread runs every call, driven by queued commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/EngineShared.h"
#include "codec/CodingParams.h"
#include "platform/PowerInhibit.h"
#include "store/PhonebookEntry.h"
#include "store/VersionRecord.h"

namespace kestrel {

// Makes the worker that runs calls for an engine (tests give their own).
using EngineWorkerFactory = std::function<std::unique_ptr<CEngineWorker>(EngineShared&)>;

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

    // factory empty: the engine alone, without a connection manager or an
    // audio hub (ProductWorkerFactory() gives the program's own worker).
    explicit CCodecEngine(EngineWorkerFactory factory = nullptr);
    ~CCodecEngine();
    CCodecEngine(const CCodecEngine&) = delete;
    CCodecEngine& operator=(const CCodecEngine&) = delete;

    // --- lifecycle (UI thread) ---
    // Runs the registry step, creates the connection manager and the audio
    // hub, and starts the worker. False when appName is empty or a part
    // cannot be created or started. startWorker false leaves the worker
    // thread unstarted, so tests can step Pass() themselves.
    bool Start(const std::string& appName, int fastCpu, bool startWorker = true);
    // Stops the worker (waits at most kShutdownWaitMs) and destroys what the
    // engine owns. Safe to call twice.
    void Shutdown();

    // --- synchronous getters (any thread) ---
    int32_t GetState() const { return shared_.state.load(); }
    bool IsInCall() const { return shared_.inCall.load(); }
    int32_t GetCapabilities() const { return shared_.capabilities.load(); }
    // The pair of one side (transmitSide true: transmit); the read arms its
    // reset, so the next level update starts from zero.
    void GetPeakLevels(bool transmitSide, int32_t& left, int32_t& right);
    void GetFileProgress(int32_t& position, int32_t& length) const;
    // -1 for a side without a delay buffer; send side as free percent.
    void GetBufferFill(int32_t& receivePercent, int32_t& sendFreePercent) const;
    // Each output may be null. Rates stay untouched while unknown (-1); the
    // event flags are cleared by the read.
    void GetLinkStatistics(int32_t* receiveRate, int32_t* sendRate, bool* receiveEvent, bool* sendEvent);
    // The receive side's frames of the current call (zero from the start of
    // each call) that were lost, made up, rebuilt from redundancy or refused
    // by the decoder. Any thread.
    LossCounts GetLossCounts() const { return shared_.GetLossCounts(); }
    // The adaptive playout's delay in 0.1 ms (-1 when the output does not
    // play out adaptively) and its resampling ratio's distance from 1 in ppm.
    int32_t GetPlayoutDelayTenths() const { return shared_.playoutDelayTenths.load(); }
    int32_t GetPlayoutRatioPpm() const { return shared_.playoutRatioPpm.load(); }
    // A live recording of the current call runs (the switch is on, or
    // [Recording] Always, and its files could be written). Any thread.
    bool IsLiveRecording() const { return shared_.liveRecording.load(); }
    PhonebookEntry GetRemoteInfo() const;
    VersionRecord GetRemoteVersion() const;
    CodingParams GetReceiveCoding() const;
    CodingParams GetTransmitCoding() const;
    // False when nothing is pending; else hands it over and clears it.
    bool TakeErrorText(std::string& out);
    bool TakeErrorCode(int32_t& out);
    VersionRecord OwnVersion() const;

    // --- queued operations (UI thread); true when the command was accepted ---
    // Attaches the receiver of Events() and asks for the current state.
    bool AttachWindow(std::string* programPath);
    bool ApplyAudioSettings() { return PostCommand(CmdApplyAudioSettings); }
    bool SetOutputLevel(int32_t level);
    bool RestartAudio() { return PostCommand(CmdRestartAudio); }
    bool Reinitialise() { return PostCommand(CmdReinitialise); }
    bool RestartLink() { return PostCommand(CmdRestartLink); }
    // Refused (false, nothing posted) for a kind without a transport or a
    // coding that cannot be completed.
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
    // The live-recording switch (the record button): on records the running
    // call from now on (between calls: the next call), off ends its
    // recording; after each call it is back to the [Recording] Always
    // setting. IsLiveRecording tells whether a recording runs.
    bool SetLiveRecording(bool on) { return PostCommand(on ? CmdLiveRecordOn : CmdLiveRecordOff); }
    bool SuspendLink(bool on) { return PostCommand(on ? CmdSuspendLinkOn : CmdSuspendLinkOff); }

    // The hand-off: waits up to kCommandWaitMs, in kCommandStepMs steps, for
    // the slot to be free; false when it stays taken or the worker has exited.
    bool PostCommand(int32_t code);

    // Where the engine reports (WM_ENGINE_* messages).
    CEngineEvents& Events() { return shared_.events; }

    // One pass of the worker loop at time now: the pending command, the call
    // work, the running notice. Returns how long the worker may wait for the
    // next event (ms). Worker thread, or a test's thread on an engine
    // started without its worker.
    int Pass(uint32_t now);

private:
    bool WaitSlotFree();
    void WorkerMain();

    EngineWorkerFactory factory_;
    EngineShared shared_;
    std::unique_ptr<CEngineWorker> worker_;
    std::unique_ptr<PowerInhibit> power_;
    std::atomic<int32_t> pendingCommand_{CmdNone};
    std::atomic<bool> run_{false};
    std::atomic<bool> exited_{true};
    bool runningPosted_ = false;
    std::thread thread_;
};

// The registry step of the engine's start (and of Reinitialise): raises the
// stored protocol version, takes "Name" and "Company" into AppState, gives an
// empty "IDString" the name, and builds this unit's version record from
// "IDString". Any thread; reads and writes the process's settings files.
VersionRecord RunRegistryStep();

}  // namespace kestrel
