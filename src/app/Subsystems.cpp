// CSubsystems: the program's parts, started in a fixed order and stopped in reverse.
#include "app/Subsystems.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "app/CodecEngine.h"
#include "app/DirectoryUpkeep.h"
#include "app/LanguageDecipher.h"
#include "app/ProductWorker.h"
#include "audio/AudioDevices.h"
#include "audio/EndpointComponent.h"
#include "audio/InputMixer.h"
#include "audio/backends/WaveSystemFactory.h"
#include "base/Trace.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "store/AppState.h"
#include "store/LanguageTable.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {

// The start-up order. Later parts slot their steps in where they belong.
const CSubsystems::Step CSubsystems::kSteps[] = {
    {"settings", &CSubsystems::OpenSettings},
    {"start delay", &CSubsystems::WaitForStartDelay},
    {"single instance", &CSubsystems::ClaimSingleInstance},
    {"system", &CSubsystems::ReadSystem},
    {"options", &CSubsystems::ReadOptions},
    {"language", &CSubsystems::ReadLanguage},
    {"phonebook", &CSubsystems::OpenPhonebook},
    {"Shared Directory start", &CSubsystems::StartDirectory},
    {"engine", &CSubsystems::StartEngine},
    {"engine settle", &CSubsystems::SettleEngine},
    {"audio settings", &CSubsystems::ApplyAudioSettings},
};

namespace {

constexpr const char* kDefaultPhonebookFile = "My Phonebook.Pb";

// Moves a phonebook file that exists but cannot be loaded out of the way, so
// that saving the (empty) phonebook later cannot overwrite what it holds.
// Returns the new name, or an empty text when it stays where it is.
std::string MoveAsideUnreadable(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    for (int n = 1; n < 100; ++n) {
        std::string aside = path + (n == 1 ? ".unreadable" : ".unreadable-" + std::to_string(n));
        if (fs::exists(aside, ec)) continue;
        fs::rename(path, aside, ec);
        return ec ? std::string() : aside;
    }
    return {};
}

}  // namespace

CSubsystems::CSubsystems(SubsystemsConfig config) : config_(std::move(config)) {
    GetAppState().startTime = TimeGetTime();
    // One component for the engine's hubs and the window's device lists.
    if (!config_.endpoints) config_.endpoints = EndpointsFromSettings();
}

CSubsystems::~CSubsystems() {
    directory_.reset();
    ClosePhonebook();
    registry_.reset();
    if (engine_) engine_->Shutdown();
    // With the engine go its hubs and the sound devices' component.
    engine_.reset();
    settings_.reset();
    instanceLock_.Release();
}

bool CSubsystems::InitSubsystems(const char* appName) {
    appName_ = appName;
    for (const Step& step : kSteps) {
        if (!(this->*step.run)()) {
            failedStep_ = step.name;
            if (outcome_ == Outcome::kNotStarted) outcome_ = Outcome::kFailed;
            Trace("CSubsystems.InitSubsystems: start-up ended at step '%s'\n", step.name);
            return false;
        }
    }
    outcome_ = Outcome::kRunning;
    return true;
}

void CSubsystems::ShowError(int number, const char* text) {
    Trace("CSubsystems.InitSubsystems: error %d: %s\n", number, text);
    if (config_.showError) config_.showError(number, text);
}

bool CSubsystems::OpenSettings() {
    if (!config_.iniPath.empty()) CSettings::SetDefaultPath(config_.iniPath);
    settings_ = std::make_unique<CSettings>();
    registry_ = std::make_unique<CRegistryKey>();
    // Without the key the program still runs on its defaults; what it cannot
    // store is reported where it is written.
    if (!registry_->Open())
        Trace("CSubsystems.OpenSettings: registry key not open: %s\n", registry_->LastError().c_str());
    return true;
}

bool CSubsystems::WaitForStartDelay() {
    uint32_t seconds = ChooseStartDelay(config_.commandLineStartDelay, settings_->GetMainStartDelay());
    if (seconds == 0) return true;
    Trace("CSubsystems.WaitForStartDelay: %u s\n", seconds);
    PauseFunction pause = config_.pause ? config_.pause : [](uint32_t ms) {
        SleepMs(ms);
        return true;
    };
    if (WaitStartDelay(GetAppState().startTime, seconds, pause)) return true;
    outcome_ = Outcome::kAbandoned;
    return false;
}

bool CSubsystems::ClaimSingleInstance() {
    std::string folder = config_.runtimeDir.empty() ? RuntimeDir() : config_.runtimeDir;
    switch (instanceLock_.Acquire(folder, kMainWindowClassName)) {
        case InstanceLock::Result::kAcquired:
            return true;
        case InstanceLock::Result::kHeldElsewhere:
            // Silently: the running instance stays as it is.
            outcome_ = Outcome::kAlreadyRunning;
            return false;
        case InstanceLock::Result::kFailed:
            break;
    }
    // Without the lock the rule cannot be kept; starting anyway could run two
    // instances on one port and one settings file.
    ShowError(0, ("Cannot check for another running instance: " + instanceLock_.ErrorText()).c_str());
    return false;
}

bool CSubsystems::ReadSystem() {
    AppState& state = GetAppState();
    // The shared-mode endpoint component is part of this program on every
    // system it runs on.
    state.sharedModeAvailable = true;
    unsigned processors = std::thread::hardware_concurrency();
    state.processorCount = processors > 0 ? static_cast<int>(processors) : 1;
    if (!settings_->SetMainFastCPU(1))
        Trace("CSubsystems.ReadSystem: cannot write FastCPU: %s\n", settings_->LastError().c_str());
    return true;
}

bool CSubsystems::ReadOptions() {
    AppState& state = GetAppState();
    state.traceEnabled = settings_->GetOptionsTrace() != 0;
    state.miniIsdnEnabled = settings_->GetMiniIsdnEnabled() != 0;
    if (state.traceEnabled && !TraceEnabled()) SetTraceToStderr();
    return true;
}

bool CSubsystems::ReadLanguage() {
    // A file that cannot be used leaves the built-in texts; start-up goes on.
    LoadLanguage(settings_->GetMainLanguage(), GetAppState().miniIsdnEnabled,
                 MakeLanguageDecipher(settings_->GetMainLanguageKeyWord()));
    return true;
}

bool CSubsystems::OpenPhonebook() {
    phonebook_ = std::make_unique<CPhonebook>();
    std::string path = settings_->GetMainPhoneFile();
    phonebook_->SetFile(path);
    // A missing file leaves the phonebook empty, silently.
    if (!phonebook_->Load(true)) {
        std::string aside = MoveAsideUnreadable(path);
        if (!aside.empty()) {
            Trace("CSubsystems.OpenPhonebook: %s cannot be read (%s); kept as %s\n", path.c_str(),
                  phonebook_->LastError().c_str(), aside.c_str());
        } else {
            Trace("CSubsystems.OpenPhonebook: %s not loaded: %s\n", path.c_str(),
                  phonebook_->LastError().c_str());
        }
    }
    return true;
}

void CSubsystems::ClosePhonebook() {
    if (!phonebook_) return;
    if (registry_ && registry_->GetDirGone() != 0) {
        phonebook_->DeleteDirectoryEntries();
        registry_->SetDirGone(false);
    }
    if (!phonebook_->Save()) {
        Trace("CSubsystems.ClosePhonebook: cannot save %s: %s\n", phonebook_->GetFile().c_str(),
              phonebook_->LastError().c_str());
        settings_->SetMainPhoneFile(kDefaultPhonebookFile);
        phonebook_->SetFile(kDefaultPhonebookFile);
        phonebook_->Save();
    }
    phonebook_.reset();
}

bool CSubsystems::StartDirectory() {
    // Its requests run on a thread of its own; a directory that cannot be
    // reached shows in the status, and start-up goes on.
    DirectoryClientConfig config = DirectoryClientConfigFromSettings();
    config.SoundCard = AudioDeviceDescription(*settings_, config_.endpoints);
    directory_ = std::make_unique<CDirectoryUpkeep>(std::move(config), settings_->GetServersServerKeyWord(),
                                                    *phonebook_, settings_->GetINetPortMapping() != 0);
    directory_->Start();
    return true;
}

bool CSubsystems::StartEngine() {
    engine_ =
        std::make_unique<CCodecEngine>(ProductWorkerFactory({config_.endpoints, config_.recordingSink}));
    if (engine_->Start(appName_, settings_->GetMainFastCPU())) return true;
    ShowError(4, "Unable to init Codec object.");
    return false;
}

bool CSubsystems::SettleEngine() {
    SleepMs(kEngineSettleMs);
    return true;
}

bool CSubsystems::ApplyAudioSettings() {
    // Each level is given twice, as the window does at start; a command the
    // worker does not take in time only leaves the level as it was.
    for (int i = 0; i < 2; ++i) engine_->SetOutputLevel(settings_->GetPlayLevel());
    for (int i = 0; i < 2; ++i) engine_->SetLibraryLevel(settings_->GetLibraryLevel());
    SelectRecordingSource();
    return true;
}

void CSubsystems::AudioSettingsChanged() {
    SelectRecordingSource();
    engine_->ApplyAudioSettings();
}

void CSubsystems::SelectRecordingSource() {
    int kind = CAudioDevices(*settings_, nullptr, false).ReadInterfaceKind();
    if (kind == AIK_SHARED) {
        // Without a sound server the shared-mode kind runs on WAVE devices.
        std::shared_ptr<CEndpointComponent> shared = config_.endpoints();
        kind = CAudioDevices(*settings_, shared.get(), shared && shared->Available()).UsableInterfaceKind();
    }
    // The WAVE devices are read once they are the kind in use.
    if (kind == AIK_WAVE && !waveDevicesRead_) {
        inputMixer_ = std::make_unique<CInputMixer>(CreateWaveSystem());
        waveDevicesRead_ = true;
    }
    if (!inputMixer_) inputMixer_ = std::make_unique<CInputMixer>(nullptr);
    inputMixer_->Apply(kind, settings_->GetRecCard(), settings_->GetRecInput());
}

}  // namespace kestrel
