// CSubsystems: the program's parts, started in a fixed order and stopped in reverse.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/AudioServices.h"
#include "app/StartDelay.h"
#include "platform/InstanceLock.h"

namespace kestrel {

class CSettings;
class CRegistryKey;
class CPhonebook;
class CCodecEngine;
class CAudioRecordingSink;
class CDirectoryUpkeep;
class CInputMixer;

// The name the single-instance rule goes by.
inline constexpr const char* kMainWindowClassName = "KestrelMarlinFreeClass";
// The pause after the engine has started, before it is given its settings.
inline constexpr uint32_t kEngineSettleMs = 150;

struct SubsystemsConfig {
    // Seconds from the command line; 0 lets the "StartDelay" setting decide.
    uint32_t commandLineStartDelay = 0;
    // The settings file; empty for "KestrelFree.Ini" in the current folder.
    std::string iniPath;
    // Where the single-instance lock lives; empty for RuntimeDir().
    std::string runtimeDir;
    // Sleeps between looks at the clock during the start delay and returns
    // false to abandon start-up (Ctrl+C). Empty: SleepMs, never abandons.
    PauseFunction pause;
    // Shows a start-up error to the user: its number in the language table
    // (0 for a text that has none) and its default text. Empty: the error is
    // only traced.
    std::function<void(int number, const char* text)> showError;
    // The sound devices' endpoint component for the audio hubs; empty: the
    // one the environment or the settings choose.
    EndpointSource endpoints;
    // The engine's level/recording sink; null: the hubs meter on their own.
    CAudioRecordingSink* recordingSink = nullptr;
};

// The program's parts for one run: the window and the headless host each
// own one. The constructor records the start time in AppState;
// InitSubsystems starts the parts in order; the destructor stops them in the
// reverse order, releasing the single-instance lock last.
// UI thread.
class CSubsystems {
public:
    enum class Outcome {
        kNotStarted,
        kRunning,         // every step succeeded
        kAlreadyRunning,  // another instance runs; nothing was shown
        kAbandoned,       // the start delay was cut short (Ctrl+C)
        kFailed,          // a step failed; its error was shown
    };

    explicit CSubsystems(SubsystemsConfig config);
    ~CSubsystems();
    CSubsystems(const CSubsystems&) = delete;
    CSubsystems& operator=(const CSubsystems&) = delete;

    // Runs the start-up steps in order; the first that fails ends start-up.
    // True when all succeeded. Call once.
    bool InitSubsystems(const char* appName);
    Outcome GetOutcome() const { return outcome_; }
    // The step that failed or ended start-up, or nullptr.
    const char* FailedStep() const { return failedStep_; }

    // Valid after the "settings" step.
    CSettings& Settings() { return *settings_; }
    CRegistryKey& Registry() { return *registry_; }
    // Valid after the "phonebook" step.
    CPhonebook& Phonebook() { return *phonebook_; }
    // Valid after the "Shared Directory start" step.
    CDirectoryUpkeep& Directory() { return *directory_; }
    // Valid after the "engine" step.
    CCodecEngine& Engine() { return *engine_; }
    // The WAVE input's mixer; valid after the "audio settings" step.
    CInputMixer& InputMixer() { return *inputMixer_; }

    // After the audio interface or device settings have changed: selects the
    // configured recording source again and hands the settings to the
    // engine.
    void AudioSettingsChanged();
    // The endpoint component of the engine's audio hubs (the configured
    // one, else the one the settings choose).
    const EndpointSource& Endpoints() const { return config_.endpoints; }

private:
    struct Step {
        const char* name;
        bool (CSubsystems::*run)();
    };
    static const Step kSteps[];

    bool OpenSettings();
    bool WaitForStartDelay();
    bool ClaimSingleInstance();
    bool ReadSystem();
    bool ReadOptions();
    bool ReadLanguage();
    bool OpenPhonebook();
    void ClosePhonebook();
    bool StartDirectory();
    bool StartEngine();
    bool SettleEngine();
    bool ApplyAudioSettings();
    void SelectRecordingSource();

    void ShowError(int number, const char* text);

    SubsystemsConfig config_;
    const char* appName_ = "";
    Outcome outcome_ = Outcome::kNotStarted;
    const char* failedStep_ = nullptr;

    // Declared first so that it is released last.
    InstanceLock instanceLock_;
    std::unique_ptr<CSettings> settings_;
    std::unique_ptr<CRegistryKey> registry_;
    std::unique_ptr<CPhonebook> phonebook_;
    // Uses the phonebook and the registry key, so it goes before them.
    std::unique_ptr<CDirectoryUpkeep> directory_;
    std::unique_ptr<CCodecEngine> engine_;
    std::unique_ptr<CInputMixer> inputMixer_;
    bool waveDevicesRead_ = false;
};

}  // namespace kestrel
