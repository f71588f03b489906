// CMainWindow: the program's window over the engine, the phonebook and the directory.
#include "ui/MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <ctime>
#include <utility>

#include "app/AudioDeviceSet.h"
#include "app/CodecEngine.h"
#include "app/DirectoryService.h"
#include "app/DirectoryUpkeep.h"
#include "app/EngineEvents.h"
#include "app/Subsystems.h"
#include "audio/EndpointComponent.h"
#include "base/BuildIdentity.h"
#include "net/ErrorText.h"
#include "net/VersionCheck.h"
#include "net/proto/DirectoryEntry.h"
#include "store/DestinationKind.h"
#include "store/LanguageTable.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "ui/AboutDialog.h"
#include "ui/AnswerSettingsDialog.h"
#include "ui/AudioSettingsDialog.h"
#include "ui/BandwidthDialog.h"
#include "ui/DeviceDialog.h"
#include "ui/DirSearchDialog.h"
#include "ui/GlobalSettingsDialog.h"
#include "ui/InetDestDialog.h"
#include "ui/InetPage.h"
#include "ui/LibraryPanel.h"
#include "ui/LiveRecordDialog.h"
#include "ui/MenuBarStyle.h"
#include "ui/SizeGrip.h"
#include "ui/StatusText.h"
#include "ui/YourEntry.h"

namespace kestrel {
namespace {

// These are the status field colours: the normal pair for ordinary text, and the warning pair for
// warnings, a short remaining time, high CPU load and rate events.
constexpr ColourRef kNormalText = 0x000000;
constexpr ColourRef kNormalBack = 0xE0E8E0;
constexpr ColourRef kWarningText = 0x0000FF;
constexpr ColourRef kWarningBack = 0xD2D2E0;
// Menu texts come from this language section; MenuText falls back to the built-in text when the
// section has no entry.
constexpr int kMenuSection = 1;
// The update question's download page.
constexpr const char* kDownloadPage = "https://kestrel-codec.org/download";

// Looks up entry in the given section of the language table, with text as the fallback.
QString Tr(int section, int entry, const char* text) {
    return QString::fromUtf8(Lookup(section, entry, text));
}

// A menu item's text from section 1, keeping the accelerator text.
QString MenuText(int entry, const char* text) {
    const QString builtIn = QString::fromUtf8(text);
    // A lookup with a null fallback tells whether a translation exists. The part of the built-in
    // text from its last tab on, such as "\tCtrl+O" of "Open phonebook...\tCtrl+O", is appended to
    // the translation.
    const char* translated = Lookup(kMenuSection, entry, nullptr);
    if (!translated) return builtIn;
    QString result = QString::fromUtf8(translated);
    const qsizetype tab = builtIn.lastIndexOf('\t');
    if (tab >= 0) result += builtIn.mid(tab);
    return result;
}

// The not-in-use text is shown when the coding's Direction equals offDirection; otherwise the
// coding describes itself.
QString CodingText(const CodingParams& coding, int32_t offDirection) {
    if (coding.Direction == offDirection) return QStringLiteral("(Not in use)");
    return QString::fromStdString(coding.Describe());
}

}  // namespace

CMainWindow::CMainWindow(CSubsystems& subsystems, RemoteControlFactory remoteFactory)
    : subsystems_(subsystems), engine_(subsystems.Engine()), remoteFactory_(std::move(remoteFactory)) {
    setWindowTitle(QStringLiteral("Kestrel Marlin FREE %1 (%2)").arg(kVersionText, kWebAddress));
    setWindowIcon(QIcon(QStringLiteral(":/kestrel/kestrel.svg")));

    auto* central = new QWidget(this);
    auto* row = new QHBoxLayout(central);
    row->setContentsMargins(4, 4, 4, 0);
    auto* column = new QVBoxLayout;
    row->addLayout(column, 1);
    auto* title = new CColourLabel(central, 0x666666, 0xAABBAA, 700, true);
    title->SetText(Tr(0, 20, "Internet Network Connections"));
    title->SetFontHeight(14);
    title->setMinimumHeight(20);
    column->addWidget(title);
    page_ = new CInetPage(subsystems.Phonebook(), subsystems.Registry(), subsystems.Settings(), central);
    column->addWidget(page_, 1);
    // The panel starts hidden. Start shows it from the stored setting through ShowLibrary, which
    // also widens the window.
    library_ = new CLibraryPanel(subsystems.Settings(), central);
    library_->hide();
    row->addWidget(library_);
    setCentralWidget(central);

    // Each status field is a colour label with a minimum width. The first two stretch with weights
    // 3 and 2; the rest are permanent fields on the right.
    auto field = [this](int minWidth) {
        auto* label = new CColourLabel(statusBar(), kNormalText, kNormalBack, 400);
        label->SetFontHeight(12);
        label->setMinimumSize(minWidth, 18);
        return label;
    };
    status_ = field(260);
    extra_ = field(220);
    rxRate_ = field(90);
    txRate_ = field(90);
    cpu_ = field(70);
    filePosition_ = field(60);
    fileRemaining_ = field(60);
    filePosition_->setToolTip(QStringLiteral("Position in the library item"));
    fileRemaining_->setToolTip(QStringLiteral("Time left of the library item"));
    statusBar()->addWidget(status_, 3);
    statusBar()->addWidget(extra_, 2);
    statusBar()->addPermanentWidget(filePosition_);
    statusBar()->addPermanentWidget(fileRemaining_);
    statusBar()->addPermanentWidget(rxRate_);
    statusBar()->addPermanentWidget(txRate_);
    statusBar()->addPermanentWidget(cpu_);
    statusBar()->setSizeGripEnabled(false);
    // Qt's own grip is switched off and replaced by one drawn in the status colours.
    statusBar()->addPermanentWidget(new CSizeGrip(statusBar(), 0x808080, kNormalBack));

    BuildMenus();

    // A request before the first levels tick, while started_ is false, is ignored. A call in
    // progress is dropped first with source 0, which does not start the repeated stop.
    connect(page_, &CInetPage::ConnectRequested, this, [this](const PhonebookEntry& entry) {
        if (!started_) return;
        if (engine_.IsInCall()) DisconnectRequest(0);
        ConnectTo(entry);
    });
    // Stop passes a nonzero source, so while a call is up the repeat-stop timer keeps
    // disconnecting until the engine leaves the call.
    connect(page_, &CInetPage::StopRequested, this, [this] { DisconnectRequest(256); });
    // Every call may be recorded: the engine's recorder is always there.
    page_->SetRecordingAvailable(true);
    connect(page_, &CInetPage::RecordToggled, this, [this](bool on) {
        engine_.SetLiveRecording(on);
        // The flag makes the next status tick skip following the engine, so the button is not
        // reset before the engine has taken the press.
        recordToggled_ = true;
    });
    connect(page_, &CInetPage::OutputLevelChanged, this, [this](int level) {
        // The level is both stored and applied to the engine at once.
        subsystems_.Settings().SetPlayLevel(level);
        engine_.SetOutputLevel(level);
    });
    connect(page_, &CInetPage::DeviceSelectRequested, this, &CMainWindow::SelectDevice);
    // A null entry stands for a new destination, which begins with a directory search.
    connect(page_, &CInetPage::EditRequested, this, [this](const PhonebookEntry* entry) {
        if (entry)
            OpenDestinationDialog(entry, {});
        else
            SearchDirectory();
    });

    // The panel's buttons go through OnCommand with the menu's own command numbers, the same path
    // that the F5 to F7 keys take.
    connect(library_, &CLibraryPanel::PlayRequested, this, [this] { OnCommand(kCmdPlay); });
    connect(library_, &CLibraryPanel::PauseRequested, this, [this] { OnCommand(kCmdPause); });
    connect(library_, &CLibraryPanel::StopRequested, this, [this] { OnCommand(kCmdStop); });
    // Close hides the panel through ShowLibrary, which narrows the window and unchecks the menu
    // item.
    connect(library_, &CLibraryPanel::CloseRequested, this, [this] { ShowLibrary(false); });
    connect(library_, &CLibraryPanel::VoiceOverChanged, this, [this](bool on) { engine_.SetVoiceOver(on); });
    connect(library_, &CLibraryPanel::LevelChanged, this,
            [this](int level) { engine_.SetLibraryLevel(level); });
    // A change in the list or its selection recomputes the greying, and that sends the play button
    // states back to the panel.
    connect(library_, &CLibraryPanel::Changed, this, &CMainWindow::RefreshMenus);

    // The timers are only configured here. Start starts levels, status and remote polling (polling
    // only with a remote), DisconnectRequest starts repeatStop_, and closeEvent stops them all.
    levels_.setInterval(kLevelsMs);
    statusTimer_.setInterval(kStatusMs);
    repeatStop_.setInterval(kRepeatStopMs);
    remotePoll_.setInterval(static_cast<int>(CRemoteControl::kRemotePollMs));
    connect(&levels_, &QTimer::timeout, this, &CMainWindow::OnLevelsTick);
    connect(&statusTimer_, &QTimer::timeout, this, &CMainWindow::OnStatusTick);
    // Each repeat tick disconnects again with source 0; DisconnectRequest stops this timer once
    // the engine is no longer in a call.
    connect(&repeatStop_, &QTimer::timeout, this, [this] { DisconnectRequest(0); });
    connect(&remotePoll_, &QTimer::timeout, this, [this] {
        if (remote_) remote_->Poll();
    });
    // The update timer is single-shot. Start arms it only when AutomaticCheckDue says so;
    // CheckForUpdates, the calling and connected states, and closing stop it.
    updateCheck_.setSingleShot(true);
    updateCheck_.setInterval(kUpdateCheckMs);
    connect(&updateCheck_, &QTimer::timeout, this, [this] { CheckForUpdates(true); });
}

// The remote control is released before the directory notifier, ahead of the other members.
CMainWindow::~CMainWindow() {
    remote_.reset();
    directoryNotifier_.reset();
}

// Returns null for a command that has no action; RefreshMenus relies on this for commands that its
// rules name.
QAction* CMainWindow::Action(int command) const {
    const auto it = actions_.find(command);
    return it == actions_.end() ? nullptr : it->second;
}

QAction* CMainWindow::MenuTitle(TopMenu menu) const {
    const auto it = menus_.find(menu);
    return it == menus_.end() ? nullptr : it->second;
}

void CMainWindow::BuildMenus() {
    // Owned by the menu bar, so that it outlives it.
    menuStyle_ = new CMenuBarStyle;
    menuStyle_->setParent(menuBar());
    menuBar()->setStyle(menuStyle_);
    struct Item {
        int command;
        int entry;  // section 1, -1 for none
        const char* text;
        QKeySequence keys;
        bool checkable = false;
    };
    // Stores the top menu's action under id, and each item's action under its command number;
    // Action, MenuTitle, OnCommand and RefreshMenus read these maps. A command of 0 adds a
    // separator.
    auto addMenu = [this](TopMenu id, int entry, const char* text, std::initializer_list<Item> items) {
        QMenu* menu = menuBar()->addMenu(MenuText(entry, text));
        menus_[id] = menu->menuAction();
        for (const Item& item : items) {
            if (item.command == 0) {
                menu->addSeparator();
                continue;
            }
            // The accelerator text stays in the menu's own column.
            QString label = item.entry >= 0 ? MenuText(item.entry, item.text) : QString::fromUtf8(item.text);
            // Everything from the first tab on is dropped, and the shortcut set below supplies the
            // accelerator: "Exit\tAlt+F4" becomes "Exit" with Alt+F4.
            label = label.section('\t', 0, 0);
            QAction* action = menu->addAction(label);
            action->setShortcut(item.keys);
            action->setCheckable(item.checkable);
            // Commands named by IsAlwaysGreyed start disabled, and RefreshMenus keeps them
            // disabled whatever its rules say.
            if (IsAlwaysGreyed(item.command)) action->setEnabled(false);
            const int command = item.command;
            connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
            actions_[command] = action;
        }
        return menu;
    };
    addMenu(TopMenu::kFile, 1, "&File",
            {{kCmdOpenPhonebook, 6, "Open phonebook...\tCtrl+O", QKeySequence(Qt::CTRL | Qt::Key_O)},
             {kCmdSavePhonebookAs, 7, "Save phonebook As...\tCtrl+S", QKeySequence(Qt::CTRL | Qt::Key_S)},
             {0, -1, "", {}},
             {kCmdExit, 8, "Exit\tAlt+F4", QKeySequence(Qt::ALT | Qt::Key_F4)}});
    addMenu(TopMenu::kView, 2, "&View",
            {{kCmdViewIsdn, 9, "ISDN Codec Connections\tAlt+1", QKeySequence(Qt::ALT | Qt::Key_1)},
             {kCmdViewInternet, -1, "Internet Connections\tAlt+2", QKeySequence()},
             {kCmdViewMulticast, 11, "Multicast Net\tAlt+3", QKeySequence(Qt::ALT | Qt::Key_3)},
             {kCmdViewLegacy, 10, "Legacy Net\tAlt+4", QKeySequence(Qt::ALT | Qt::Key_2)},
             {0, -1, "", {}},
             {kCmdEnableMulticast, -1, "Enable Multicast", {}, true},
             {kCmdEnableLegacy, -1, "Enable Legacy", {}, true},
             {0, -1, "", {}},
             {kCmdAlwaysOnTop, 0, "Always on Top", {}, true}});
    addMenu(TopMenu::kFilePlay, 3, "File &Play",
            {{kCmdShowLibrary, 12, "Show Audio Library\tF2", QKeySequence(Qt::Key_F2), true},
             {kCmdPlay, 13, "Play\tF5", QKeySequence(Qt::Key_F5)},
             {kCmdPause, 14, "Pause\tF6", QKeySequence(Qt::Key_F6)},
             {kCmdStop, 15, "Stop\tF7", QKeySequence(Qt::Key_F7)},
             {kCmdPreviousItem, 16, "Previous Item\tF9", QKeySequence(Qt::Key_F9)},
             {kCmdNextItem, 17, "Next Item\tF10", QKeySequence(Qt::Key_F10)}});
    addMenu(TopMenu::kDirectory, -1, "Shared &Directory",
            {{kCmdFindIsdn, -1, "Find ISDN Contact...", {}},
             {kCmdFindInternet, -1, "Find Internet Contact...", {}},
             {kCmdYourEntry, -1, "Create Your &Entry...", {}},
             {kCmdOtherEntry, -1, "Your &Other Entry...", {}}});
    addMenu(TopMenu::kSettings, 4, "&Settings",
            {{kCmdGlobalSettings, 18, "Global settings...", {}},
             {kCmdAudioSettings, 19, "Audio settings...", {}},
             {kCmdLiveRecordSettings, 20, "Live Record Settings...", {}},
             {kCmdAnswerSettings, 21, "Answer settings...", {}},
             {kCmdIsdnCardSettings, -1, "ISDN card settings...", {}},
             {kCmdSocksSettings, 22, "SOCKS proxy server settings...", {}}});
    addMenu(TopMenu::kHelp, 5, "&Help",
            {{kCmdHelp, 24, "Help...\tF1", QKeySequence(Qt::Key_F1)},
             {kCmdCheckUpdates, -1, "Check for updates", {}},
             {kCmdAbout, 25, "&About...", {}}});
    // The library's keys without a menu item: F4 toggles voice-over,
    // Ctrl+1 ... Ctrl+9 and Ctrl+0 select items 1 ... 10.
    auto addKey = [this](int command, QKeySequence keys) {
        // Key-only actions are added to the window itself, so their shortcuts work anywhere in it.
        // They share actions_, so RefreshMenus can grey them too.
        auto* action = new QAction(this);
        action->setShortcut(keys);
        addAction(action);
        connect(action, &QAction::triggered, this, [this, command] { OnCommand(command); });
        actions_[command] = action;
    };
    addKey(kCmdVoiceOver, QKeySequence(Qt::Key_F4));
    static constexpr Qt::Key kDigits[] = {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5,
                                          Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9, Qt::Key_0};
    // kDigits holds ten keys, so the select range may span at most ten commands; Ctrl+0, the
    // tenth, selects item 10.
    for (int i = 0; i <= kCmdSelectItemLast - kCmdSelectItemFirst; ++i)
        addKey(kCmdSelectItemFirst + i, QKeySequence(Qt::CTRL | kDigits[i]));
    // View Internet is made checkable and always checked; OnCommand checks it again when it is
    // clicked.
    actions_[kCmdViewInternet]->setCheckable(true);
    actions_[kCmdViewInternet]->setChecked(true);
    // The checkable items start from the stored values, and OnCommand writes them back when they
    // are toggled.
    actions_[kCmdAlwaysOnTop]->setChecked(subsystems_.Settings().GetMainOnTop() != 0);
    actions_[kCmdEnableMulticast]->setChecked(subsystems_.Registry().GetMulticastPageActive() != 0);
    actions_[kCmdEnableLegacy]->setChecked(subsystems_.Registry().GetLegacyPageActive() != 0);
}

void CMainWindow::Start() {
    CSettings& settings = subsystems_.Settings();
    // The position is always restored, the size only when both stored dimensions are positive. The
    // stored width leaves out the library panel, which ShowLibrary adds back later in Start.
    move(settings.GetMainXPos(), settings.GetMainYPos());
    if (settings.GetMainWidth() > 0 && settings.GetMainHeight() > 0)
        resize(settings.GetMainWidth(), settings.GetMainHeight());
    if (settings.GetMainOnTop()) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    engine_.SetOutputLevel(settings.GetPlayLevel());
    page_->SetOutputLevel(settings.GetPlayLevel());
    RefreshDeviceNames();
    // The engine's events come through a file descriptor. A read notifier on it drains them
    // through OnEngineEvents; no notifier is made when the descriptor is negative.
    if (engine_.AttachWindow(nullptr)) {
        if (engine_.Events().Fd() >= 0) {
            engineNotifier_ = std::make_unique<QSocketNotifier>(engine_.Events().Fd(), QSocketNotifier::Read);
            connect(engineNotifier_.get(), &QSocketNotifier::activated, this, &CMainWindow::OnEngineEvents);
        }
    } else {
        ShowError(Tr(17, 4, "Unable to init Codec object."));
    }

    CDirectoryUpkeep& upkeep = subsystems_.Directory();
    directory_ = &upkeep.Service();
    if (upkeep.Fd() >= 0) {
        directoryNotifier_ = std::make_unique<QSocketNotifier>(upkeep.Fd(), QSocketNotifier::Read);
        connect(directoryNotifier_.get(), &QSocketNotifier::activated, this, &CMainWindow::PollDirectory);
    }
    // The handler records reachability for the status line. It leaves the link restart to
    // OnStatusTick, which runs it only once no call is active.
    upkeep.SetReachabilityHandler([this](const ReachabilityOutcome& outcome) {
        portUnreachable_ = outcome.notReachable;
        // The transport listens as the step decided once it is made again.
        linkRestartPending_ = true;
        RefreshStatusText();
    });
    // The page gets the directory marked inactive until the completion of LogIn reports its real
    // state.
    page_->SetDirectory(directory_, false);
    yourEntry_ = new CYourEntry(*directory_, subsystems_.Registry(), this);
    connect(yourEntry_, &CYourEntry::Stored, this, [this](bool) {
        // Not logged in yet (a first registration): log in now, and let the
        // transport take the directory's rendezvous once that succeeds.
        if (!directoryActive_ || directoryFailed_) LogIn(true);
        RefreshMenus();
        // With no call active, the page is handed the idle state again after the entry is stored.
        if (lastState_ <= StateIdle) page_->OnEngineState(StateIdle, DK_INTERNET);
    });
    // The first login does not restart the link; only the login after a stored entry asks for
    // that.
    LogIn(false);

    if (remoteFactory_) {
        RemoteControlNotice notice;
        // The factory may return null and may fill notice.warning; the warning is shown either
        // way, and polling starts only when there is a remote.
        remote_ = remoteFactory_(settings, *this, notice);
        if (remote_) remotePoll_.start();
        if (!notice.warning.empty()) ShowError(QString::fromStdString(notice.warning));
    }
    // Auto-dial and a startup call are not placed here but on the first levels tick, after the
    // window is shown.
    autoDialPending_ = settings.GetMainAutoDial() != 0;
    noMenuFlash_ = settings.GetMainNoMenuFlash() != 0;
    // ShowLibrary runs even when the result is false, so drop acceptance, the menu check and the
    // greying are set up.
    ShowLibrary(settings.GetMainLibrary() != 0);
    levels_.start();
    statusTimer_.start();
    // AutomaticCheckDue also counts this start and stores its time, so it must run exactly once
    // per start.
    if (AutomaticCheckDue()) updateCheck_.start();
    RefreshMenus();
    show();
}

bool CMainWindow::AutomaticCheckDue() {
    CRegistryKey& registry = subsystems_.Registry();
    // The counter is read and then stored one higher. The value read is the one this start uses,
    // and it is kept in startCounter_ for manual checks too: a stored 4 gives startCounter_ 4 and
    // stores 5.
    startCounter_ = registry.GetMaturity();
    registry.SetMaturity(startCounter_ + 1);
    const auto now = static_cast<uint32_t>(std::time(nullptr));
    const bool due = ShouldCheckAutomatically(registry, now, startCounter_);
    // The start time is stored only after ShouldCheckAutomatically has read the registry.
    registry.SetStarted(now);
    return due;
}

void CMainWindow::LogIn(bool restartLink) {
    // Whether the directory is active for this user, and has a second entry.
    directory_->Post([this, restartLink](CDirectoryClient& client) -> CDirectoryService::Completion {
        DirectoryEntry own;
        const bool reached = client.LoadOwnEntry(own);
        const bool active = client.DirectoryActive();
        const bool other = client.OtherEntryLoaded();
        return [this, reached, active, other, restartLink] {
            directoryActive_ = active;
            directoryFailed_ = !reached;
            hasOtherEntry_ = other;
            page_->SetDirectory(directory_, active);
            // The link is restarted only when a restart was asked for and the login reached an
            // active directory, as after a first registration.
            if (restartLink && reached && active) {
                subsystems_.Directory().Start();
                engine_.RestartLink();
            }
            RefreshStatusText();
            RefreshMenus();
        };
    });
}

void CMainWindow::PollDirectory() {
    CDirectoryUpkeep& upkeep = subsystems_.Directory();
    // Upkeep is told whether the window is idle, meaning no call and no redial waiting. The list
    // is refilled only while idle and only when the count of name changes has moved.
    const bool idle = lastState_ <= StateIdle && !redialPending_;
    upkeep.Poll(idle);
    if (idle && upkeep.NameChanges() != nameChanges_) {
        nameChanges_ = upkeep.NameChanges();
        page_->FillList();
    }
}

void CMainWindow::SearchDirectory() {
    CDirSearchDialog search(directory_, directoryActive_, subsystems_.Registry(), "inet", false,
                            DialogColours::Page(), this);
    if (search.exec() != QDialog::Accepted) return;
    OpenDestinationDialog(nullptr, search.Chosen());
}

void CMainWindow::OpenDestinationDialog(const PhonebookEntry* entry, const DirectoryEntry& contact) {
    CInetDestDialog dialog(subsystems_.Phonebook(), subsystems_.Settings(), directory_, directoryActive_,
                           entry, this);
    // A new destination starts from the contact chosen in the search; an existing one starts from
    // its entry.
    if (!entry) dialog.SetContact(contact);
    if (dialog.exec() != QDialog::Accepted) return;
    CPhonebook& book = subsystems_.Phonebook();
    // A new entry becomes the selected Internet destination by its id. An edited entry is looked
    // up again by EntryId and overwritten only if it is still in the book.
    if (!entry) {
        const uint32_t id = book.Add(dialog.Entry());
        subsystems_.Registry().SetINetSelection(static_cast<int>(id));
    } else if (PhonebookEntry* stored = book.FindById(entry->EntryId)) {
        *stored = dialog.Entry();
    }
    // A failed save is reported, and the list is refilled anyway.
    if (!book.Save())
        ShowError(Tr(17, 8, "Unable to write Phonebookfile:") + " " + QString::fromStdString(book.GetFile()));
    page_->FillList();
}

void CMainWindow::SelectDevice(bool output) {
    // The lists are read when the dialog opens, and again when it asks.
    auto set = std::make_shared<std::unique_ptr<CAudioDeviceSet>>();
    CDeviceDialog dialog(
        [this, set](bool reread) -> CAudioDevices& {
            if (!*set || reread)
                *set = std::make_unique<CAudioDeviceSet>(subsystems_.Settings(), subsystems_.Endpoints()());
            return (*set)->Devices();
        },
        output, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // A choice made before the first levels tick is not applied to the audio here.
    if (!started_) return;
    subsystems_.AudioSettingsChanged();
    RefreshDeviceNames();
}

void CMainWindow::OpenAudioSettings() {
    // The Endpoints accessor may yield null, and the dialog is then told that the component is
    // unavailable.
    const std::shared_ptr<CEndpointComponent> shared = subsystems_.Endpoints()();
    CAudioSettingsDialog dialog(subsystems_.Settings(), shared && shared->Available(), this);
    if (dialog.exec() == QDialog::Accepted) engine_.RestartAudio();
}

void CMainWindow::OpenGlobalSettings() {
    CSettings& settings = subsystems_.Settings();
    const std::string id = settings.GetMainIDString();
    CGlobalSettingsDialog dialog(settings, subsystems_.Registry(), subsystems_.Phonebook(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    // A new identification makes the next start check for updates.
    if (settings.GetMainIDString() != id) subsystems_.Registry().SetUpdated(1);
    // Any accepted change reinitialises the engine and refills the library list.
    engine_.Reinitialise();
    library_->Refresh();
}

void CMainWindow::OpenAnswerSettings() {
    CRegistryKey& registry = subsystems_.Registry();
    // The port is read before the dialog opens, so that a change can be detected afterwards.
    const int port = registry.GetINetPortNumber();
    CAnswerSettingsDialog dialog(subsystems_.Settings(), registry, this);
    if (dialog.exec() != QDialog::Accepted) return;
    // The gateway maps the new port; the transport listens on it.
    if (registry.GetINetPortNumber() != port) subsystems_.Directory().RenewPortMapping();
    // The link restarts after any accepted change, whether or not the port changed.
    engine_.RestartLink();
}

void CMainWindow::RefreshDeviceNames() {
    // A temporary device set reads the names of the chosen input and output for the page.
    CAudioDeviceSet set(subsystems_.Settings(), subsystems_.Endpoints()());
    page_->SetDeviceNames(QString::fromStdString(set.Devices().InputName()),
                          QString::fromStdString(set.Devices().OutputName()));
}

void CMainWindow::ShowError(const QString& text) {
    QMessageBox::critical(this, Tr(17, 0, "Error..."), text);
}

void CMainWindow::OnCommand(int command) {
    CSettings& settings = subsystems_.Settings();
    // The first switch only filters: the File Play commands return early while their menu or their
    // item is greyed.
    switch (command) {
        case kCmdShowLibrary:
        case kCmdPlay:
        case kCmdPause:
        case kCmdStop:
        case kCmdPreviousItem:
        case kCmdNextItem:
            // The panel's buttons and the keys obey the menu's greying.
            if (!menus_[TopMenu::kFilePlay]->isEnabled() || !actions_[command]->isEnabled()) return;
            break;
        default:
            break;
    }
    switch (command) {
        case kCmdExit:
            close();
            break;
        case kCmdAlwaysOnTop: {
            // triggered fires after a checkable action has toggled, so isChecked already holds the
            // new setting.
            const bool on = actions_[kCmdAlwaysOnTop]->isChecked();
            settings.SetMainOnTop(on ? 1 : 0);
            setWindowFlag(Qt::WindowStaysOnTopHint, on);
            // Changing a window flag hides a shown window, so it is shown again.
            show();
            break;
        }
        case kCmdEnableMulticast:
            subsystems_.Registry().SetMulticastPageActive(actions_[kCmdEnableMulticast]->isChecked() ? 1 : 0);
            break;
        case kCmdEnableLegacy:
            subsystems_.Registry().SetLegacyPageActive(actions_[kCmdEnableLegacy]->isChecked() ? 1 : 0);
            // Only the legacy toggle restarts the link; the multicast toggle is just stored.
            engine_.RestartLink();
            break;
        case kCmdViewInternet:
            // View Internet cannot be unchecked, because clicking it checks it again.
            actions_[kCmdViewInternet]->setChecked(true);
            break;
        case kCmdShowLibrary:
            ShowLibrary(!libraryShown_);
            break;
        case kCmdPlay:
            PlayLibrary();
            break;
        case kCmdPause:
            engine_.Pause();
            break;
        case kCmdStop:
            engine_.StopPlay();
            break;
        case kCmdPreviousItem:
            library_->SelectPrevious();
            break;
        case kCmdNextItem:
            library_->SelectNext();
            break;
        case kCmdVoiceOver:
            // The key goes through the panel's button, as a click on it would.
            library_->VoiceOverButton().click();
            break;
        case kCmdFindInternet:
            // The search runs only in the idle state with an active directory, through the page's
            // Add button.
            if (lastState_ == StateIdle && directoryActive_) page_->AddButton().click();
            break;
        case kCmdGlobalSettings:
            // The settings dialogs below open only when lastState_ is exactly StateIdle.
            if (lastState_ == StateIdle) OpenGlobalSettings();
            break;
        case kCmdLiveRecordSettings:
            if (lastState_ == StateIdle) {
                CLiveRecordDialog dialog(settings, this);
                dialog.exec();
            }
            break;
        case kCmdAnswerSettings:
            if (lastState_ == StateIdle) OpenAnswerSettings();
            break;
        case kCmdAudioSettings:
            if (lastState_ == StateIdle) OpenAudioSettings();
            break;
        case kCmdCheckUpdates:
            CheckForUpdates(false);
            break;
        case kCmdHelp:
            // The help file is a relative path, so it is resolved against the working directory.
            QDesktopServices::openUrl(QUrl::fromLocalFile(QStringLiteral("QuickStartGuide.pdf")));
            break;
        case kCmdAbout: {
            CAboutDialog about(DialogColours::Menu(), this);
            about.exec();
            break;
        }
        case kCmdYourEntry:
            if (yourEntry_ && lastState_ <= StateIdle) yourEntry_->Run(false, directoryActive_);
            break;
        case kCmdOtherEntry:
            // The other entry also needs an active directory; the own entry does not.
            if (yourEntry_ && lastState_ <= StateIdle && directoryActive_) yourEntry_->Run(true, true);
            break;
        default:
            // Ctrl+1 to Ctrl+0 map to items 1 to 10; the fourth select command, for instance,
            // selects item 4.
            if (command >= kCmdSelectItemFirst && command <= kCmdSelectItemLast)
                library_->SelectNth(command - kCmdSelectItemFirst + 1);
            break;
    }
}

void CMainWindow::ShowLibrary(bool shown) {
    if (shown != libraryShown_) {
        // The amount added or removed is the panel's width (or its hint while hidden) plus a
        // twentieth of it, so a 300-pixel panel changes the window by 315 pixels. closeEvent
        // subtracts the same amount.
        const int width = library_->isVisible() ? library_->width() : library_->sizeHint().width();
        library_->setVisible(shown);
        resize(this->width() + (shown ? 1 : -1) * (width + width / 20), height());
    }
    libraryShown_ = shown;
    // Files dropped on the window are taken only while the panel is shown.
    setAcceptDrops(shown);
    actions_[kCmdShowLibrary]->setChecked(shown);
    RefreshMenus();
}

void CMainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (libraryShown_ && library_->AcceptsDrop(event->mimeData())) event->acceptProposedAction();
}

void CMainWindow::dropEvent(QDropEvent* event) {
    if (!libraryShown_ || !library_->AcceptsDrop(event->mimeData())) return;
    library_->Drop(event->mimeData());
    event->acceptProposedAction();
}

void CMainWindow::PlayLibrary() {
    // In local or streaming play the current play is stopped first; with nothing selected the
    // method then returns, so Play with an empty list only stops. In any other state no file is
    // loaded, and only voice-over and Play are sent.
    const std::string item = library_->SelectedPath();
    switch (lastState_) {
        case StateLocalPlay:
            engine_.StopPlay();
            [[fallthrough]];
        case StateIdle:
            if (item.empty()) return;
            engine_.SetPlayFile(item);
            break;
        case StateStreamingPlay:
            engine_.StopPlay();
            [[fallthrough]];
        case StateStreaming:
            // During a call too the selected item is the one that plays.
            if (item.empty()) return;
            engine_.SetPlayFile(item);
            break;
        default:
            break;
    }
    engine_.SetVoiceOver(library_->VoiceOver());
    engine_.Play();
}

void CMainWindow::CheckForUpdates(bool automatic) {
    // A pending automatic check is cancelled. Only a manual check shows the wait cursor, and its
    // completion restores it.
    updateCheck_.stop();
    if (!automatic) QApplication::setOverrideCursor(Qt::WaitCursor);
    directory_->Post([this, automatic,
                      counter = startCounter_](CDirectoryClient& client) -> CDirectoryService::Completion {
        CRegistryKey registry;
        registry.Open();
        UpdateNotice notice = kestrel::CheckForUpdates(client, registry, counter, automatic);
        return [this, automatic, notice] {
            if (!automatic) QApplication::restoreOverrideCursor();
            // At most one box is shown: the download question when the notice asks, otherwise the
            // no-updates message when it says so, otherwise nothing.
            if (notice.AskToDownload) {
                if (QMessageBox::question(this, QStringLiteral("Kestrel"),
                                          QString::fromStdString(notice.Text)) == QMessageBox::Yes)
                    QDesktopServices::openUrl(QUrl(QString::fromLatin1(kDownloadPage)));
            } else if (notice.NoUpdates) {
                QMessageBox::information(this, QStringLiteral("Kestrel"),
                                         QString::fromStdString(notice.Text));
            }
        };
    });
}

void CMainWindow::OnEngineEvents() {
    EngineEvent event;
    while (engine_.Events().Take(event)) OnEvent(event);
}

void CMainWindow::OnEvent(const EngineEvent& event) {
    switch (event.message) {
        case WM_ENGINE_STATE:
            OnEngineState(static_cast<int32_t>(event.wParam), static_cast<int32_t>(event.lParam));
            break;
        case WM_ENGINE_REMOTE_INFO: {
            const PhonebookEntry remote = engine_.GetRemoteInfo();
            if (remote_) remote_->OnDestinationChanged(remote);
            // Copies the bytes of currentDest_ from Kind up to, but not including, Port from the
            // remote info; the fields laid out outside that range keep their dialled values.
            std::memcpy(reinterpret_cast<uint8_t*>(&currentDest_) + offsetof(PhonebookEntry, Kind),
                        reinterpret_cast<const uint8_t*>(&remote) + offsetof(PhonebookEntry, Kind),
                        offsetof(PhonebookEntry, Port) - offsetof(PhonebookEntry, Kind));
            // During an outgoing call the page keeps showing the dialled destination.
            if (!outgoingCall_) page_->ShowDestination(currentDest_);
            RefreshStatusText();
            break;
        }
        case WM_ENGINE_RX_CODING: {
            const CodingParams coding = engine_.GetReceiveCoding();
            if (remote_) remote_->OnDecoderChanged(coding);
            // A receive Direction of 16 marks receiving as off and shows it as not in use;
            // transmit uses 32 in the same way.
            receiveOff_ = coding.Direction == 16;
            page_->SetReceiveType(CodingText(coding, 16));
            break;
        }
        case WM_ENGINE_TX_CODING: {
            const CodingParams coding = engine_.GetTransmitCoding();
            if (remote_) remote_->OnEncoderChanged(coding);
            transmitOff_ = coding.Direction == 32;
            page_->SetTransmitType(CodingText(coding, 32));
            break;
        }
        case WM_ENGINE_RX_STATUS:
            page_->SetReceiveStatus(static_cast<int>(event.wParam));
            break;
        case WM_ENGINE_TX_STATUS:
            // With transmitting off, the status is shown as 0.
            page_->SetTransmitStatus(transmitOff_ ? 0 : static_cast<int>(event.wParam));
            break;
        case WM_ENGINE_REMOTE_VERSION: {
            const VersionRecord version = engine_.GetRemoteVersion();
            if (remote_) remote_->OnRemoteIdentity(version);
            remoteName_ = version.UserNameText();
            RefreshStatusText();
            if (!outgoingCall_) {
                page_->ShowRemoteName(QString::fromStdString(remoteName_));
            } else if (event.lParam != 0) {
                std::string text;
                ComposeErrorText(DK_INTERNET, static_cast<int>(event.lParam), text);
                engine_.Disconnect();
                currentDest_.AutoReconnect = 0;
                ShowError(QString::fromStdString(text));
            }
            break;
        }
        case WM_ENGINE_MEASURED:
            OnMeasured();
            break;
        default:
            break;
    }
}

void CMainWindow::OnMeasured() {
    // Negative statistics disconnect at once. Otherwise both directions must carry the coding rate
    // plus a tenth: 128000 needs 140800.
    int32_t rx = -1, tx = -1;
    engine_.GetLinkStatistics(&rx, &tx, nullptr, nullptr);
    if (rx < 0 || tx < 0) {
        engine_.Disconnect();
        return;
    }
    const int32_t needed = currentDest_.Coding.CodingRate + currentDest_.Coding.CodingRate / 10;
    if (rx >= needed && tx >= needed) {
        engine_.AcceptMeasurement();
        return;
    }
    if (remote_) remote_->SendBandwidthInfo(needed, std::min(rx, tx));
    // Only one bandwidth dialog is open at a time; measurements that arrive while it is open are
    // only reported to the remote.
    if (bandwidthOpen_) return;
    bandwidthOpen_ = true;
    auto* dialog = new CBandwidthDialog(needed, rx, tx, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, this, [this](int answer) {
        bandwidthOpen_ = false;
        // Any answer other than Continue or Test Again disconnects with a nonzero source.
        if (answer == CBandwidthDialog::kContinue)
            engine_.AcceptMeasurement();
        else if (answer == CBandwidthDialog::kTestAgain)
            engine_.RepeatMeasurement();
        else
            DisconnectRequest(1);
    });
    // Not modal for the event loop: the engine's events keep coming.
    dialog->open();
}

void CMainWindow::ConnectTo(PhonebookEntry entry) {
    // The low four bits of Kind are cleared and AptxOption is set before the entry becomes
    // currentDest_.
    entry.Kind &= ~0xF;
    entry.Coding.AptxOption = 1;
    currentDest_ = entry;
    remoteName_.clear();
    lastError_.clear();
    // A failed Connect leaves kind_, the direction flags and outgoingCall_ as they were.
    if (!engine_.Connect(currentDest_)) {
        ShowError(QStringLiteral("The call cannot be placed."));
        return;
    }
    kind_ = DK_INTERNET;
    receiveOff_ = currentDest_.Coding.Direction == 16;
    transmitOff_ = currentDest_.Coding.Direction == 32;
    page_->ShowDestination(currentDest_);
    outgoingCall_ = true;
}

void CMainWindow::DisconnectRequest(int source) {
    // Out of a call the repeat timer is stopped. In a call, a nonzero source starts it if it is
    // not already running, so the disconnect is asked for again each interval.
    if (!engine_.IsInCall())
        repeatStop_.stop();
    else if (source != 0 && !repeatStop_.isActive())
        repeatStop_.start();
    engine_.Disconnect();
    // Reconnecting is switched off, so the idle state that follows does not schedule a redial.
    currentDest_.AutoReconnect = 0;
    outgoingCall_ = false;
    redialPending_ = false;
}

void CMainWindow::Redial() {
    if (!redialPending_) return;
    redialPending_ = false;
    // Redial is skipped while the mini ISDN setting is on, or when the entry is no longer in the
    // phonebook.
    if (subsystems_.Settings().GetMiniIsdnEnabled()) return;
    const PhonebookEntry* entry = subsystems_.Phonebook().FindById(currentDest_.RedialEntryId);
    if (!entry) return;
    ConnectTo(*entry);
}

void CMainWindow::OnEngineState(int32_t state, int32_t kind) {
    page_->OnEngineState(state, kind);
    if (remote_) remote_->OnStateChanged(state);
    const int32_t previous = lastState_;
    // A kind of 0 keeps the previous kind.
    if (kind != 0) kind_ = kind;
    switch (state) {
        case StateIdle:
            // Idle after an outgoing call with AutoReconnect set schedules Redial and skips the
            // rest of the idle handling, so currentDest_ is kept for it. redialPending_ makes
            // PollDirectory treat the window as busy meanwhile.
            if (outgoingCall_ && currentDest_.AutoReconnect != 0) {
                // Dropped by the network: call again after a second.
                redialPending_ = true;
                QTimer::singleShot(kRedialDelayMs, this, &CMainWindow::Redial);
                break;
            }
            receiveOff_ = transmitOff_ = false;
            library_->SetChangesAllowed(true);
            QThread::currentThread()->setPriority(QThread::NormalPriority);
            page_->setEnabled(true);
            extra_->SetText(QString());
            if (outgoingCall_) {
                std::string text;
                // The engine's error text is shown in a box. Its error code becomes text in the
                // extra field and in lastError_, which the status line uses.
                if (engine_.TakeErrorText(text)) ShowError(QString::fromStdString(text));
                int32_t code = 0;
                if (engine_.TakeErrorCode(code)) {
                    ComposeErrorText(kind_ != 0 ? kind_ : int32_t{DK_INTERNET}, code, text);
                    lastError_ = text;
                    extra_->SetText(QString::fromStdString(text));
                    if (remote_)
                        remote_->OnConnectionEnded(kind_ != 0 ? kind_ : int32_t{DK_INTERNET}, code, text);
                }
            }
            currentDest_ = PhonebookEntry::Blank();
            remoteName_.clear();
            rxRate_->SetText(QString());
            txRate_->SetText(QString());
            outgoingCall_ = false;
            // Listen is called only when lastState_ was 0 before this state.
            if (previous == 0) engine_.Listen();
            break;
        case StateCalling:
        case StateConnected:
            // The page stays usable for Stop; the list is locked by its layout.
            updateCheck_.stop();
            library_->SetChangesAllowed(false);
            break;
        case StateStreaming:
            // Entering streaming lowers the thread priority unless the previous state was 58; idle
            // sets it back to normal.
            if (previous != 58) QThread::currentThread()->setPriority(QThread::IdlePriority);
            break;
        default:
            break;
    }
    // lastState_ changes only after the switch, so previous and the handling above see the old
    // state.
    lastState_ = state;
    RefreshStatusText();
    RefreshMenus();
    emit StateHandled(state);
}

void CMainWindow::SetStatus(const std::string& text, bool warning) {
    const QString q = QString::fromStdString(text);
    // A warning starts a countdown of kWarningSeconds status ticks; when it runs out, OnStatusTick
    // repaints the same text in the normal colours.
    status_->SetLook(&q, warning ? kWarningText : kNormalText, warning ? kWarningBack : kNormalBack);
    statusWarning_ = warning;
    if (warning) warningCountdown_ = kWarningSeconds;
}

void CMainWindow::RefreshStatusText() {
    StatusInputs in;
    in.state = lastState_;
    in.kind = kind_;
    in.lastError = lastError_;
    in.directoryFailed = directoryFailed_;
    in.portUnreachable = portUnreachable_;
    in.lastPortNumber = subsystems_.Registry().GetINetLastPortNumber();
    in.remoteName = remoteName_;
    in.address = PhonebookEntry::Text(currentDest_.InetAddress);
    const StatusLine line = ComposeStatusText(in);
    // SetStatus runs only when the composed line changed, so a repeated line does not restart the
    // warning countdown.
    if (line.changed) SetStatus(line.text, line.warning);
    const QString tip = extra_->Text();
    // The status field's tooltip mirrors the text of the extra field.
    status_->setToolTip(tip);
}

void CMainWindow::RefreshMenus() {
    MenuInputs in;
    in.state = lastState_;
    in.miniIsdn = subsystems_.Settings().GetMiniIsdnEnabled() != 0;
    in.directoryActive = directoryActive_;
    in.hasOtherEntry = hasOtherEntry_;
    in.libraryShown = libraryShown_;
    in.itemSelected = library_->HasSelection();
    const MenuEnabling rules = ComputeMenuEnabling(in);
    for (const auto& [menu, on] : rules.menus) menus_[menu]->setEnabled(on);
    for (const auto& [command, on] : rules.commands) {
        // A command that IsAlwaysGreyed names stays off even where the rules enable it.
        if (QAction* a = Action(command)) a->setEnabled(on && !IsAlwaysGreyed(command));
    }
    // A command counts only while its menu is enabled too, and so do the
    // panel's buttons and keys.
    const bool filePlay = menus_[TopMenu::kFilePlay]->isEnabled();
    // Play, for instance, is on only when File Play is enabled, the panel is shown and the Play
    // item is enabled.
    auto on = [&](int command) { return filePlay && libraryShown_ && actions_[command]->isEnabled(); };
    library_->SetPlayControls(on(kCmdPlay), on(kCmdPause), on(kCmdStop));
    actions_[kCmdVoiceOver]->setEnabled(filePlay && libraryShown_);
    for (int c = kCmdSelectItemFirst; c <= kCmdSelectItemLast; ++c)
        actions_[c]->setEnabled(filePlay && libraryShown_);
    // The two entry items change text or visibility only when the rules supply a value.
    if (rules.yourEntryText) actions_[kCmdYourEntry]->setText(QString::fromUtf8(*rules.yourEntryText));
    if (rules.otherEntryShown) actions_[kCmdOtherEntry]->setVisible(*rules.otherEntryShown);
}

void CMainWindow::OnLevelsTick() {
    // The first tick marks the window as started and places at most one call. A startup call wins
    // over auto-dial, which uses the stored entry id when it is nonzero and otherwise the stored
    // name and type.
    if (!started_) {
        started_ = true;
        if (startupCall_) {
            ConnectTo(*startupCall_);
            startupCall_.reset();
            autoDialPending_ = false;
        } else if (autoDialPending_) {
            autoDialPending_ = false;
            CRegistryKey& registry = subsystems_.Registry();
            CSettings& settings = subsystems_.Settings();
            const PhonebookEntry* entry = nullptr;
            if (registry.GetMainAutoDialEntry() != 0)
                entry =
                    subsystems_.Phonebook().FindById(static_cast<uint32_t>(registry.GetMainAutoDialEntry()));
            else
                entry = subsystems_.Phonebook().FindByName(settings.GetMainAutoDialName(),
                                                           settings.GetMainAutoDialType());
            if (entry && settings.GetMiniIsdnEnabled() == 0) ConnectTo(*entry);
        }
    }
    int32_t rxL = 0, rxR = 0, txL = 0, txR = 0;
    engine_.GetPeakLevels(false, rxL, rxR);
    engine_.GetPeakLevels(true, txL, txR);
    // In local play the receive peaks fill the transmit meters and the receive meters show zero.
    if (lastState_ == StateLocalPlay) {
        // Local play sounds on the output: shown as what would be sent.
        page_->SetLevels(0, 0, rxL, rxR);
    } else {
        page_->SetLevels(rxL, rxR, txL, txR);
    }
    ShowLibraryTimes();
    FlashDirectoryMenu();
}

void CMainWindow::ShowLibraryTimes() {
    int32_t position = 0, length = 0;
    engine_.GetFileProgress(position, length);
    // The position is kept within 0..length, and a negative length counts as 0: position 5000 of
    // length 3000 shows 3000 with 0 left.
    position = std::clamp(position, 0, std::max(length, 0));
    const int32_t remaining = std::max(length, 0) - position;
    filePosition_->SetText(QString::fromStdString(FormatLibraryTime(position)));
    const QString left = QString::fromStdString(FormatLibraryTime(remaining));
    // Nothing loaded is not "almost over".
    remainingShort_ = length > 0 && remaining <= kShortRemainingMs;
    fileRemaining_->SetLook(&left, remainingShort_ ? kWarningText : kNormalText,
                            remainingShort_ ? kWarningBack : kNormalBack);
}

void CMainWindow::FlashDirectoryMenu() {
    // The setting or an active directory suppresses the flash; the menu bar repaints only when the
    // on state changes.
    const bool on = NextMenuFlash(flashCount_, noMenuFlash_ || directoryActive_);
    if (on == menuFlashOn_) return;
    menuFlashOn_ = on;
    menuStyle_->SetHighlighted(on ? menus_[TopMenu::kDirectory]->text() : QString());
    menuBar()->update();
}

void CMainWindow::OnStatusTick() {
    // FirstSecond is emitted once, on the first status tick.
    if (!firstSecond_) {
        firstSecond_ = true;
        emit FirstSecond();
    }
    PollDirectory();
    // A restart asked for by the reachability handler waits until no call is active.
    if (linkRestartPending_ && lastState_ <= StateIdle) {
        linkRestartPending_ = false;
        engine_.RestartLink();
    }
    // Counts down the warning that SetStatus started: a count of 1 reaches 0 on this tick and the
    // colours return to normal, while 0 does nothing.
    if (warningCountdown_ > 0 && --warningCountdown_ == 0) {
        const QString text = status_->Text();
        status_->SetLook(&text, kNormalText, kNormalBack);
        statusWarning_ = false;
    }
    const int load = cpuMeter_.Read();
    const QString cpuText = QString::fromStdString(FormatCpuLoad(load));
    cpu_->SetLook(&cpuText, CpuLoadIsHigh(load) ? kWarningText : kNormalText,
                  CpuLoadIsHigh(load) ? kWarningBack : kNormalBack);
    // The button follows the recorder (the Always setting, a full disk),
    // once the engine has taken the last press.
    if (lastState_ > StateIdle && !std::exchange(recordToggled_, false))
        page_->ShowRecording(engine_.IsLiveRecording());
    const int32_t caps = engine_.GetCapabilities();
    if (caps != capabilities_) {
        capabilities_ = caps;
        page_->SetCapabilities(caps);
    }
    // Rates and buffer text are shown only for Internet calls above the idle state; negative
    // statistics blank both rate fields.
    if (kind_ == DK_INTERNET && lastState_ > StateIdle) {
        int32_t rx = -1, tx = -1;
        bool rxEvent = false, txEvent = false;
        engine_.GetLinkStatistics(&rx, &tx, &rxEvent, &txEvent);
        if (rx < 0 || tx < 0) {
            rxRate_->SetText(QString());
            txRate_->SetText(QString());
        } else {
            std::string text;
            // The same text buffer serves both rates, and a direction that is off shows empty.
            const QString rxText = receiveOff_ ? QString() : [&] {
                FormatRate(rx, text);
                return QStringLiteral("RX:") + QString::fromStdString(text);
            }();
            const QString txText = transmitOff_ ? QString() : [&] {
                FormatRate(tx, text);
                return QStringLiteral("TX:") + QString::fromStdString(text);
            }();
            rxRate_->SetLook(&rxText, rxEvent ? kWarningText : kNormalText, kNormalBack);
            txRate_->SetLook(&txText, txEvent ? kWarningText : kNormalText, kNormalBack);
        }
        int32_t fill = -1, sendFree = -1;
        engine_.GetBufferFill(fill, sendFree);
        const std::string extra =
            ComposeExtraText(kind_, lastState_, fill, sendFree, receiveOff_, transmitOff_);
        // An empty extra text leaves the field as it was, such as the error set at idle.
        if (!extra.empty()) extra_->SetText(QString::fromStdString(extra));
    }
}

void CMainWindow::closeEvent(QCloseEvent* event) {
    // During a call the first close is refused and asked about; closing_ lets the second close
    // through.
    if (!closing_ && engine_.IsInCall()) {
        event->ignore();
        if (QMessageBox::question(
                this, Tr(17, 1, "Confirm?"),
                Tr(2, 24, "Closing will also stop the connection. Close and break the connection?")) !=
            QMessageBox::Yes)
            return;
        closing_ = true;
        currentDest_.AutoReconnect = 0;
        outgoingCall_ = false;
        engine_.Disconnect();
        // Give the hang-up time to reach the other side, without freezing.
        auto* wait = new QTimer(this);
        auto* clock = new QElapsedTimer;
        clock->start();
        connect(wait, &QTimer::timeout, this, [this, wait, clock] {
            if (engine_.IsInCall() && clock->elapsed() < kCloseWaitMs) return;
            wait->stop();
            delete clock;
            close();
        });
        wait->start(50);
        return;
    }
    CSettings& settings = subsystems_.Settings();
    settings.SetMainXPos(pos().x());
    settings.SetMainYPos(pos().y());
    // The stored width leaves out the panel and its twentieth, which ShowLibrary adds back at the
    // next start.
    settings.SetMainWidth(width() - (libraryShown_ ? library_->width() + library_->width() / 20 : 0));
    settings.SetMainHeight(height());
    settings.SetMainLibrary(libraryShown_ ? 1 : 0);
    subsystems_.Phonebook().Save();
    levels_.stop();
    statusTimer_.stop();
    repeatStop_.stop();
    remotePoll_.stop();
    updateCheck_.stop();
    event->accept();
}

void CMainWindow::OnRemoteMakeConnection() {
    // A remote request connects only in the idle state, and it drops any pending redial.
    if (lastState_ != StateIdle) return;
    redialPending_ = false;
    ConnectTo(RemoteConnectionEntry(*remote_, engine_.GetCapabilities()));
}

void CMainWindow::OnRemoteStopConnection() {
    // A remote stop uses a nonzero source, so the repeat-stop timer keeps disconnecting.
    DisconnectRequest(1);
}

void CMainWindow::OnRemoteAnswerChanged() {
    engine_.RestartLink();
}

}  // namespace kestrel
