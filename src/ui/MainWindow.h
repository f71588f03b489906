// CMainWindow: the program's window over the engine, the phonebook and the directory.
#pragma once

#include <QAction>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/RemoteControl.h"
#include "diag/CpuMeter.h"
#include "store/PhonebookEntry.h"
#include "ui/ColourLabel.h"
#include "ui/MenuEnabling.h"

namespace kestrel {

class CCodecEngine;
class CDirectoryService;
class CInetPage;
class CLibraryPanel;
class CMenuBarStyle;
class CSubsystems;
class CYourEntry;
struct EngineEvent;

// Turns menu commands and the page's requests into engine operations, and
// the engine's events into page updates, status texts and follow-ups
// (automatic reconnection, the bandwidth warning, error boxes). Directory
// and version exchanges run on the directory service's thread. UI thread.
class CMainWindow : public QMainWindow, private CRemoteControlHost {
    Q_OBJECT
public:
    static constexpr int kLevelsMs = 30;        // timer 101
    static constexpr int kStatusMs = 1000;      // timer 102
    static constexpr int kRepeatStopMs = 1000;  // timer 103
    static constexpr int kRedialDelayMs = 1000;
    static constexpr int kCloseWaitMs = 2000;
    static constexpr int kWarningSeconds = 10;
    static constexpr int kUpdateCheckMs = 20000;  // timer 106, once
    // The remaining library time turns red at this many ms or fewer.
    static constexpr int kShortRemainingMs = 3000;

    // subsystems must have started; remoteFactory may be empty.
    CMainWindow(CSubsystems& subsystems, RemoteControlFactory remoteFactory = nullptr);
    ~CMainWindow() override;

    // Shows the window at its stored place and starts the timers.
    void Start();
    // A call the command line asks for, placed at the first 30 ms tick (as
    // the start-up auto-connect). Before Start.
    void SetStartupCall(const PhonebookEntry& entry) { startupCall_ = entry; }

    // What the tests and the screenshot script read.
    CInetPage& Page() { return *page_; }
    QString StatusText() const { return status_->Text(); }
    bool StatusIsWarning() const { return statusWarning_; }
    QString ExtraText() const { return extra_->Text(); }
    QString ReceiveRate() const { return rxRate_->Text(); }
    QString SendRate() const { return txRate_->Text(); }
    int32_t LastState() const { return lastState_; }
    bool OutgoingCall() const { return outgoingCall_; }
    QAction* Action(int command) const;
    QAction* MenuTitle(TopMenu menu) const;
    CLibraryPanel& Library() { return *library_; }
    bool LibraryShown() const { return libraryShown_; }
    QString LibraryPosition() const { return filePosition_->Text(); }
    QString LibraryRemaining() const { return fileRemaining_->Text(); }
    bool LibraryRemainingIsShort() const { return remainingShort_; }
    // The Shared Directory menu title is drawn highlighted (flashing).
    bool DirectoryMenuFlashing() const { return menuFlashOn_; }
    bool UpdateCheckPending() const { return updateCheck_.isActive(); }

signals:
    // The engine's state after its handling (tests wait on it).
    void StateHandled(int32_t state);
    // The first one-second tick has come (the splash closes then).
    void FirstSecond();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Files dropped on the window go to the library while it is shown.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void OnEngineEvents();
    void OnLevelsTick();
    void OnStatusTick();

private:
    void BuildMenus();
    void OnCommand(int command);
    void OnEvent(const EngineEvent& event);
    void OnEngineState(int32_t state, int32_t kind);
    void OnMeasured();
    // Connection request: entry to call (from the page, a redial or the
    // remote control).
    void ConnectTo(PhonebookEntry entry);
    // Disconnect request; source says where it came from: 256 the page,
    // 1 the engine or the remote control, 0 a repeat.
    void DisconnectRequest(int source);
    void Redial();
    void RefreshStatusText();
    void SetStatus(const std::string& text, bool warning);
    void RefreshMenus();
    void CheckForUpdates(bool automatic);
    // Timer 106: due at this start (the start counter and the time of the
    // last start are taken and renewed here).
    bool AutomaticCheckDue();
    // Hides or shows the library panel, widening or narrowing the window.
    void ShowLibrary(bool shown);
    // Play with the selected library item, as the state asks.
    void PlayLibrary();
    void ShowLibraryTimes();
    void FlashDirectoryMenu();
    void PollDirectory();
    // Loads the own entry to learn whether the directory is active for the
    // user; restartLink: after a first registration, start the directory
    // upkeep again and restart the link once it is.
    void LogIn(bool restartLink);
    void ShowError(const QString& text);
    // The device selection for the input (output false) or the output; on
    // OK the engine takes the new devices and the page shows their names.
    void SelectDevice(bool output);
    void RefreshDeviceNames();
    // Audio settings; on OK the engine makes its audio hub again.
    void OpenAudioSettings();
    // Global settings; on OK the engine starts afresh with them.
    void OpenGlobalSettings();
    // Answer settings; on OK the port is mapped again when it changed, and
    // the transport listens anew.
    void OpenAnswerSettings();
    // Add: the directory search for the new destination's contact, then
    // the destination dialog.
    void SearchDirectory();
    // The destination dialog for entry, or for a new entry of contact.
    void OpenDestinationDialog(const PhonebookEntry* entry,
                               const std::map<std::string, std::string>& contact);

    void OnRemoteMakeConnection() override;
    void OnRemoteStopConnection() override;
    void OnRemoteAnswerChanged() override;

    CSubsystems& subsystems_;
    CCodecEngine& engine_;
    RemoteControlFactory remoteFactory_;
    std::unique_ptr<CRemoteControl> remote_;
    CInetPage* page_ = nullptr;
    CLibraryPanel* library_ = nullptr;
    CMenuBarStyle* menuStyle_ = nullptr;
    CColourLabel *status_, *extra_, *rxRate_, *txRate_, *cpu_, *filePosition_, *fileRemaining_;
    std::map<int, QAction*> actions_;
    std::map<TopMenu, QAction*> menus_;
    QTimer levels_, statusTimer_, repeatStop_, remotePoll_, updateCheck_;
    std::unique_ptr<QSocketNotifier> engineNotifier_;
    CCpuMeter cpuMeter_;

    PhonebookEntry currentDest_ = PhonebookEntry::Blank();
    int32_t lastState_ = 0;
    int32_t kind_ = 0;
    bool outgoingCall_ = false;
    bool receiveOff_ = false;
    bool transmitOff_ = false;
    bool started_ = false;  // the first 30 ms tick has come
    bool autoDialPending_ = false;
    std::optional<PhonebookEntry> startupCall_;
    bool directoryActive_ = false;
    bool directoryFailed_ = false;
    bool hasOtherEntry_ = false;
    CYourEntry* yourEntry_ = nullptr;
    bool portUnreachable_ = false;
    bool linkRestartPending_ = false;
    bool libraryShown_ = false;
    bool remainingShort_ = false;
    bool firstSecond_ = false;
    int flashCount_ = 1;
    bool noMenuFlash_ = false;
    bool menuFlashOn_ = false;
    int startCounter_ = 0;
    uint32_t nameChanges_ = 0;  // of the directory upkeep, when the list was filled
    bool statusWarning_ = false;
    int warningCountdown_ = 0;
    bool closing_ = false;  // the close confirmation was answered Yes
    bool redialPending_ = false;
    std::string lastError_;
    std::string remoteName_;
    int32_t capabilities_ = -1;
    bool bandwidthOpen_ = false;
    bool recordToggled_ = false;  // the record button was pressed since the last second

    // The subsystems' directory service: its completions run here.
    CDirectoryService* directory_ = nullptr;
    std::unique_ptr<QSocketNotifier> directoryNotifier_;
};

}  // namespace kestrel
