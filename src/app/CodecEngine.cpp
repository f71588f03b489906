// CCodecEngine: the connection engine; one worker thread runs every call, driven by queued commands.
#include "app/CodecEngine.h"

#include <cstring>
#include <system_error>

#include "base/BuildIdentity.h"
#include "base/Trace.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ThreadPriority.h"
#include "platform/Timeout.h"
#include "store/AppState.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {

// The stored version is raised to kVersionNumber, never lowered. When the key cannot be opened,
// this is traced and the name and company stay empty.
VersionRecord RunRegistryStep() {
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
    // An IDString that is already set is kept; the registered name fills it only when it is empty.
    if (settings.GetMainIDString().empty() && !name.empty()) settings.SetMainIDString(name);
    AppState& app = GetAppState();
    // Name and company are cut to 39 characters before they go into AppState.
    PhonebookEntry::SetText(app.registeredName, PhonebookEntry::CutText(name, 39));
    PhonebookEntry::SetText(app.registeredCompany, PhonebookEntry::CutText(company, 39));
    return VersionRecord::Own(settings.GetMainIDString());
}

CCodecEngine::CCodecEngine(EngineWorkerFactory factory) : factory_(std::move(factory)) {}

CCodecEngine::~CCodecEngine() {
    Shutdown();
}

// An empty appName, a thread already running or an existing worker makes this return false, so a
// second start is refused.
bool CCodecEngine::Start(const std::string& appName, int fastCpu, bool startWorker) {
    if (appName.empty() || thread_.joinable() || worker_) return false;
    shared_.appName = appName;
    shared_.fastCpu = fastCpu;
    shared_.programPath = ExecutablePath();
    // An empty executable path falls back to appName.
    if (shared_.programPath.empty()) shared_.programPath = appName;
    // The power settings are held on a thread of their own, so that a slow
    // bus never holds up the worker.
    power_ = std::make_unique<PowerInhibit>(appName);
    shared_.power = power_.get();
    {
        // The registry step runs outside the lock; only the store into ownVersion is guarded.
        VersionRecord own = RunRegistryStep();
        std::lock_guard<std::mutex> lock(shared_.recordMutex);
        shared_.ownVersion = own;
    }
    // Without a factory the engine runs alone. A worker that fails Create is dropped, and Start
    // fails.
    if (factory_) {
        worker_ = factory_(shared_);
        if (!worker_ || !worker_->Create()) {
            Trace("CCodecEngine.Start: the connection manager or the audio hub cannot be created\n");
            worker_.reset();
            return false;
        }
    }
    // These are reset so that a restarted engine begins with an empty slot and posts its running
    // notice again.
    shared_.filePosition = 0;
    shared_.fileLength = 0;
    pendingCommand_ = CmdNone;
    runningPosted_ = false;
    exited_ = false;
    // exited_ is already false here even without a thread, so PostCommand keeps waiting for a
    // test's Pass to empty the slot.
    if (!startWorker) return true;
    run_ = true;
    // A thread that cannot be created marks the engine as exited, so later commands are refused at
    // once.
    try {
        thread_ = std::thread(&CCodecEngine::WorkerMain, this);
    } catch (const std::system_error& e) {
        Trace("CCodecEngine.Start: cannot start the worker: %s\n", e.what());
        run_ = false;
        exited_ = true;
        return false;
    }
    return true;
}

// Clears run_ and wakes the waiter, then checks exited_ every kShutdownStepMs for up to
// kShutdownWaitMs; with the defaults that is 5000 / 100 = 50 checks.
void CCodecEngine::Shutdown() {
    if (thread_.joinable()) {
        if (!exited_.load()) {
            run_ = false;
            shared_.waiter.Signal();
            CTimeout limit;
            limit.Start(kShutdownWaitMs);
            while (!exited_.load() && !limit.Expired()) SleepMs(kShutdownStepMs);
        }
        if (!exited_.load()) {
            // The worker is stuck in a call that does not return; waiting
            // longer would hang the program's end, and what it uses must
            // stay alive, so it is left as it is.
            Trace("CCodecEngine.Shutdown: the worker did not stop within %u ms\n", kShutdownWaitMs);
            thread_.detach();
            (void)worker_.release();
            (void)power_.release();
            exited_ = true;
            return;
        }
        thread_.join();
    }
    // The worker and the power object are destroyed only once no thread runs. shared_.power is
    // cleared before power_ is reset, so it never points at a freed object.
    exited_ = true;
    if (worker_) worker_->Destroy();
    worker_.reset();
    shared_.power = nullptr;
    power_.reset();
}

// Checks the single command slot every kCommandStepMs; with the defaults that is about 2000 / 50 =
// 40 checks. An exited worker fails at once, since nothing would empty the slot.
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
    // Signal wakes the worker from its wait, so the command runs without waiting out the pass's
    // wait time.
    shared_.waiter.Signal();
    return true;
}

bool CCodecEngine::AttachWindow(std::string* programPath) {
    // The event receiver is attached before the command, so the state the worker posts in reply
    // has somewhere to go.
    shared_.events.Attach(true);
    if (programPath) *programPath = shared_.programPath;
    return PostCommand(CmdAttachWindow);
}

// The level goes into shared state first; the command only tells the worker to apply it.
bool CCodecEngine::SetOutputLevel(int32_t level) {
    shared_.outputLevel = level;
    return PostCommand(CmdSetOutputLevel);
}

bool CCodecEngine::SetLibraryLevel(int32_t level) {
    shared_.libraryLevel = level;
    return PostCommand(CmdSetLibraryLevel);
}

bool CCodecEngine::SetPlayFile(const std::string& path) {
    // Waiting before writing playFile keeps a command still running from seeing the path change,
    // as with the destination in Connect.
    if (!WaitSlotFree()) return false;
    {
        std::lock_guard<std::mutex> lock(shared_.recordMutex);
        shared_.playFile = path;
    }
    return PostCommand(CmdSetPlayFile);
}

bool CCodecEngine::Connect(const PhonebookEntry& destination) {
    // Refused when the engine never started (empty appName) or the kind has no bit in the
    // capabilities mask. The completed copy, not the caller's entry, is what gets stored.
    if (shared_.appName.empty() || (destination.Kind & shared_.capabilities.load()) == 0) return false;
    PhonebookEntry d = destination;
    if (!d.Coding.Complete(shared_.fastCpu != 0, true) || shared_.programPath.empty()) return false;
    // The worker reads the destination while it executes a connect; the slot
    // is empty only after the last command has finished, and storing the
    // next command publishes the new destination.
    if (!WaitSlotFree()) return false;
    {
        std::lock_guard<std::mutex> lock(shared_.recordMutex);
        shared_.destination = d;
    }
    // The connect command waits in PostCommand until the worker has finished the coding command;
    // if the first is refused, no connect is posted.
    if (!PostCommand(CmdConnectCoding)) return false;
    return PostCommand(CmdConnect);
}

void CCodecEngine::GetPeakLevels(bool transmitSide, int32_t& left, int32_t& right) {
    const int base = transmitSide ? 0 : 2;
    left = shared_.peaks[base].load();
    right = shared_.peaks[base + 1].load();
    // Arms the reset that UpdatePeaks consumes: index 1 for transmit, 0 for receive.
    shared_.peakReset[transmitSide ? 1 : 0] = true;
}

void CCodecEngine::GetFileProgress(int32_t& position, int32_t& length) const {
    position = shared_.filePosition.load();
    length = shared_.fileLength.load();
}

void CCodecEngine::GetBufferFill(int32_t& receivePercent, int32_t& sendFreePercent) const {
    receivePercent = shared_.receiveFill.load();
    const int32_t send = shared_.sendFill.load();
    // Send fill is turned into free space, so a fill of 30 reads as 70, and -1 (no buffer) stays
    // -1.
    sendFreePercent = send < 0 ? -1 : 100 - send;
}

void CCodecEngine::GetLinkStatistics(int32_t* receiveRate, int32_t* sendRate, bool* receiveEvent,
                                     bool* sendEvent) {
    const int32_t rx = shared_.receiveRate.load();
    const int32_t tx = shared_.sendRate.load();
    if (receiveRate && rx != -1) *receiveRate = rx;
    if (sendRate && tx != -1) *sendRate = tx;
    if (receiveEvent) *receiveEvent = shared_.receiveEvent.exchange(false);
    if (sendEvent) *sendEvent = shared_.sendEvent.exchange(false);
}

PhonebookEntry CCodecEngine::GetRemoteInfo() const {
    std::lock_guard<std::mutex> lock(shared_.recordMutex);
    return shared_.remoteInfo;
}

VersionRecord CCodecEngine::GetRemoteVersion() const {
    std::lock_guard<std::mutex> lock(shared_.recordMutex);
    return shared_.remoteVersion;
}

CodingParams CCodecEngine::GetReceiveCoding() const {
    std::lock_guard<std::mutex> lock(shared_.recordMutex);
    return shared_.reportedReceive;
}

CodingParams CCodecEngine::GetTransmitCoding() const {
    std::lock_guard<std::mutex> lock(shared_.recordMutex);
    return shared_.reportedTransmit;
}

VersionRecord CCodecEngine::OwnVersion() const {
    std::lock_guard<std::mutex> lock(shared_.recordMutex);
    return shared_.ownVersion;
}

bool CCodecEngine::TakeErrorText(std::string& out) {
    std::lock_guard<std::mutex> lock(shared_.recordMutex);
    if (shared_.errorText.empty()) return false;
    // The moved-from string is left unspecified, so it is cleared to keep the empty check above
    // valid.
    out = std::move(shared_.errorText);
    shared_.errorText.clear();
    return true;
}

bool CCodecEngine::TakeErrorCode(int32_t& out) {
    // The exchange takes and clears the pending flag in one step, so each error code is handed out
    // once.
    if (!shared_.errorCodePending.exchange(false)) return false;
    out = shared_.errorCode.load();
    return true;
}

void CCodecEngine::WorkerMain() {
    Trace("CCodecEngine.WorkerMain: running\n");
    // A wait of zero or less loops again at once, and a stop request skips the wait.
    while (run_.load()) {
        const int wait = Pass(TimeGetTime());
        if (wait > 0 && run_.load()) shared_.waiter.Wait(wait);
    }
    // Leave the thread and the power settings as they were before any call.
    if (power_) power_->Request(false);
    SetCurrentThreadPriority(ThreadPriorityLevel::kNormal);
    exited_ = true;
}

// The pending command runs before the call work, and the slot is emptied only after the command
// has finished, which is what WaitSlotFree waits for.
int CCodecEngine::Pass(uint32_t now) {
    const int32_t command = pendingCommand_.load();
    if (command != CmdNone) {
        if (worker_) {
            worker_->ExecuteCommand(command);
        } else if (command == CmdAttachWindow) {
            shared_.Post(WM_ENGINE_STATE, static_cast<uint32_t>(shared_.state.load()), 0);
        }
        pendingCommand_.store(CmdNone);
    }
    if (worker_) worker_->Pass(now);
    // The running notice is tried on every pass until Post succeeds, then never again.
    if (!runningPosted_) runningPosted_ = shared_.Post(WM_ENGINE_RUNNING, 0, 0);
    return IsBusyState(shared_.state.load()) ? kBusyWaitMs : kIdleWaitMs;
}

}  // namespace kestrel
