// CCodecEngine: the connection engine; one worker thread runs every call, driven by queued commands.
#include "app/CodecEngine.h"

#include <cstring>

#include "base/BuildIdentity.h"
#include "base/Trace.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ThreadPriority.h"
#include "store/AppState.h"
#include "store/DestinationKind.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {

StatePolicy PolicyOfState(int32_t state) {
    using P = StatePolicy::Priority;
    using W = StatePolicy::Power;
    switch (state) {
        case StateNone:
        case StateIdle:
        case StateCallFailed:
            return {P::kNormal, W::kRestore};
        case StateLocalPlay:
        case StateLocalPause:
        case StateMeasuring:
        case StateStreaming:
        case StateStreamingPlay:
        case StateStreamingPause:
            return {P::kTimeCritical, W::kUnchanged};
        case StateConnected:
            return {P::kUnchanged, W::kInhibit};
        default:
            return {P::kUnchanged, W::kUnchanged};
    }
}

bool IsBusyState(int32_t state) {
    switch (state) {
        case StateLocalPlay:
        case StateMeasuring:
        case StateStreaming:
        case StateStreamingPlay:
        case StateStreamingPause:
            return true;
        default:
            return false;
    }
}

CCodecEngine::CCodecEngine() = default;

CCodecEngine::~CCodecEngine() {
    Shutdown();
}

bool CCodecEngine::Start(const std::string& appName, int fastCpu, bool startWorker) {
    if (appName.empty() || worker_.joinable()) return false;
    appName_ = appName;
    fastCpu_ = fastCpu;
    programPath_ = ExecutablePath();
    if (programPath_.empty()) programPath_ = appName;
    // The power settings are held on a thread of their own, so that a slow
    // bus never holds up the worker.
    power_ = std::make_unique<PowerInhibit>(appName);
    RegistryStep();
    filePosition_ = 0;
    fileLength_ = 0;
    pendingCommand_ = CmdNone;
    runningPosted_ = false;
    if (!startWorker) {
        exited_ = false;
        return true;
    }
    exited_ = false;
    run_ = true;
    try {
        worker_ = std::thread(&CCodecEngine::WorkerMain, this);
    } catch (const std::system_error& e) {
        Trace("CCodecEngine.Start: cannot start the worker: %s\n", e.what());
        run_ = false;
        exited_ = true;
        return false;
    }
    return true;
}

void CCodecEngine::RegistryStep() {
    CRegistryKey key;
    std::string name;
    std::string company;
    if (key.Open()) {
        if (key.GetDword("Version") < static_cast<int>(kVersionNumber))
            key.SetDword("Version", static_cast<int>(kVersionNumber));
        key.GetString("Name", name);
        key.GetString("Company", company);
        key.Close();
    } else {
        Trace("CCodecEngine.RegistryStep: key not open: %s\n", key.LastError().c_str());
    }
    CSettings settings;
    if (settings.GetMainIDString().empty() && !name.empty()) settings.SetMainIDString(name);
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        AppState& app = GetAppState();
        PhonebookEntry::SetText(app.registeredName, PhonebookEntry::CutText(name, 39));
        PhonebookEntry::SetText(app.registeredCompany, PhonebookEntry::CutText(company, 39));
    }
    ownVersion_ = VersionRecord::Own(settings.GetMainIDString());
    versionSent_ = false;
    versionReceived_ = false;
}

void CCodecEngine::Shutdown() {
    if (worker_.joinable()) {
        if (!exited_.load()) {
            run_ = false;
            waiter_.Signal();
            CTimeout limit;
            limit.Start(kShutdownWaitMs);
            while (!exited_.load() && !limit.Expired()) SleepMs(kShutdownStepMs);
        }
        if (exited_.load()) {
            worker_.join();
        } else {
            // The worker is stuck in a call that does not return; it cannot
            // be stopped, and waiting longer would hang the program's end.
            Trace("CCodecEngine.Shutdown: the worker did not stop within %u ms\n", kShutdownWaitMs);
            worker_.detach();
            exited_ = true;
            return;
        }
    }
    exited_ = true;
    receiveBuffer_.reset();
    sendBuffer_.reset();
    power_.reset();
}

bool CCodecEngine::WaitSlotFree() {
    CTimeout limit;
    limit.Start(kCommandWaitMs);
    for (;;) {
        if (pendingCommand_.load() == CmdNone) return true;
        if (exited_.load()) return false;
        SleepMs(kCommandStepMs);
        if (limit.Expired()) return false;
    }
}

bool CCodecEngine::PostCommand(int32_t code) {
    // One producer (the UI thread): a free slot stays free until it stores.
    if (!WaitSlotFree()) return false;
    pendingCommand_.store(code);
    waiter_.Signal();
    return true;
}

bool CCodecEngine::AttachWindow(std::string* programPath) {
    events_.Attach(true);
    if (programPath) *programPath = programPath_;
    return PostCommand(CmdAttachWindow);
}

bool CCodecEngine::SetOutputLevel(int32_t level) {
    outputLevel_ = level;
    return PostCommand(CmdSetOutputLevel);
}

bool CCodecEngine::SetLibraryLevel(int32_t level) {
    libraryLevel_ = level;
    return PostCommand(CmdSetLibraryLevel);
}

bool CCodecEngine::SetPlayFile(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(recordMutex_);
        playFile_ = path;
    }
    return PostCommand(CmdSetPlayFile);
}

bool CCodecEngine::Connect(const PhonebookEntry& destination) {
    if (appName_.empty() || (destination.Kind & capabilities_.load()) == 0) return false;
    PhonebookEntry d = destination;
    if (!d.Coding.Complete(fastCpu_ != 0, true) || programPath_.empty()) return false;
    // The worker reads the destination while it executes a connect; the slot
    // is empty only after the last command has finished, and storing the
    // next command publishes the new destination.
    if (!WaitSlotFree()) return false;
    destination_ = d;
    if (!PostCommand(CmdConnectCoding)) return false;
    return PostCommand(CmdConnect);
}

void CCodecEngine::GetPeakLevels(bool transmitSide, int32_t& left, int32_t& right) {
    const int base = transmitSide ? 0 : 2;
    left = peaks_[base].load();
    right = peaks_[base + 1].load();
    peakReset_[transmitSide ? 1 : 0] = true;
}

void CCodecEngine::GetFileProgress(int32_t& position, int32_t& length) const {
    position = filePosition_.load();
    length = fileLength_.load();
}

void CCodecEngine::GetBufferFill(int32_t& receivePercent, int32_t& sendFreePercent) const {
    receivePercent = receiveFill_.load();
    const int32_t send = sendFill_.load();
    sendFreePercent = send < 0 ? -1 : 100 - send;
}

void CCodecEngine::GetLinkStatistics(int32_t* receiveRate, int32_t* sendRate, bool* receiveEvent,
                                     bool* sendEvent) {
    const int32_t rx = receiveRate_.load();
    const int32_t tx = sendRate_.load();
    if (receiveRate && rx != -1) *receiveRate = rx;
    if (sendRate && tx != -1) *sendRate = tx;
    if (receiveEvent) *receiveEvent = receiveEvent_.exchange(false);
    if (sendEvent) *sendEvent = sendEvent_.exchange(false);
}

PhonebookEntry CCodecEngine::GetRemoteInfo() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return remoteInfo_;
}

VersionRecord CCodecEngine::GetRemoteVersion() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return GetAppState().remoteVersion;
}

CodingParams CCodecEngine::GetReceiveCoding() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return reportedReceive_;
}

CodingParams CCodecEngine::GetTransmitCoding() const {
    std::lock_guard<std::mutex> lock(recordMutex_);
    return reportedTransmit_;
}

bool CCodecEngine::TakeErrorText(std::string& out) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    if (errorText_.empty()) return false;
    out = std::move(errorText_);
    errorText_.clear();
    return true;
}

bool CCodecEngine::TakeErrorCode(int32_t& out) {
    if (!errorCodePending_.exchange(false)) return false;
    out = errorCode_.load();
    return true;
}

void CCodecEngine::SetErrorText(const std::string& text) {
    std::lock_guard<std::mutex> lock(recordMutex_);
    errorText_ = text;
}

void CCodecEngine::SetErrorCode(int32_t code) {
    errorCode_ = code;
    errorCodePending_ = true;
}

bool CCodecEngine::Post(uint32_t message, uint32_t wParam, uint32_t lParam) {
    return events_.Post(message, wParam, lParam);
}

void CCodecEngine::WorkerMain() {
    Trace("CCodecEngine.WorkerMain: running\n");
    while (run_.load()) {
        const int wait = Pass(TimeGetTime());
        if (wait > 0 && run_.load()) waiter_.Wait(wait);
    }
    // Leave the thread and the power settings as they were before any call.
    if (power_) power_->Request(false);
    SetCurrentThreadPriority(ThreadPriorityLevel::kNormal);
    exited_ = true;
}

int CCodecEngine::Pass(uint32_t now) {
    (void)now;
    const int32_t command = pendingCommand_.load();
    if (command != CmdNone) {
        ExecuteCommand(command);
        pendingCommand_.store(CmdNone);
    }
    if (!runningPosted_) runningPosted_ = Post(WM_ENGINE_RUNNING, 0, 0);
    return IsBusyState(state_.load()) ? kBusyWaitMs : kIdleWaitMs;
}

void CCodecEngine::ExecuteCommand(int32_t code) {
    switch (code) {
        case CmdAttachWindow:
            Post(WM_ENGINE_STATE, static_cast<uint32_t>(state_.load()), 0);
            break;
        case CmdConnectCoding: {
            {
                std::lock_guard<std::mutex> lock(recordMutex_);
                reportedTransmit_ = destination_.Coding;
            }
            if (!inCall_.load() && !transmitCoding_.SameFormat(destination_.Coding))
                transmitCoding_ = destination_.Coding;
            break;
        }
        case CmdSetPlayFile:
            if (state_.load() == StateIdle || state_.load() == StateStreaming) {
                filePosition_ = 0;
                fileLength_ = 0;
            }
            break;
        case CmdSetOutputLevel:
        case CmdSetLibraryLevel:
            // The levels are kept in the engine; the audio hub takes them
            // whenever it is created or a stream starts.
            break;
        case CmdVoiceOverOn:
        case CmdVoiceOverOff:
            voiceOver_ = code == CmdVoiceOverOn;
            break;
        case CmdSuspendLinkOn:
            linkSuspended_ = true;
            break;
        case CmdSuspendLinkOff:
            linkSuspended_ = false;
            break;
        default:
            Trace("CCodecEngine.ExecuteCommand: %d needs the link and the audio hub\n", code);
            break;
    }
}

void CCodecEngine::ApplyPolicy(int32_t state) {
    const StatePolicy policy = PolicyOfState(state);
    if (policy.priority != StatePolicy::Priority::kUnchanged) {
        std::string what = SetCurrentThreadPriority(policy.priority == StatePolicy::Priority::kTimeCritical
                                                        ? ThreadPriorityLevel::kTimeCritical
                                                        : ThreadPriorityLevel::kNormal);
        Trace("CCodecEngine.SetState: %d, worker %s\n", state, what.c_str());
    }
    if (power_ && policy.power != StatePolicy::Power::kUnchanged)
        power_->Request(policy.power == StatePolicy::Power::kInhibit);
}

void CCodecEngine::SetState(int32_t state) {
    const int32_t old = state_.load();
    if (state == old) return;
    state_ = state;
    ApplyPolicy(state);
    switch (state) {
        case StateNone:
            inCall_ = false;
            break;
        case StateCalling:
        case StateMeasuring:
        case StateStreaming:
            inCall_ = true;
            break;
        default:
            break;
    }
    Post(WM_ENGINE_STATE, static_cast<uint32_t>(state), 0);
}

}  // namespace kestrel
