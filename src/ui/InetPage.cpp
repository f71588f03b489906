// CInetPage: the Internet destination page of the main window.
#include "ui/InetPage.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QVBoxLayout>

#include <cstdlib>

#include "app/DirectoryService.h"
#include "app/EngineShared.h"
#include "store/DestinationKind.h"
#include "store/DirectoryLookup.h"
#include "store/LanguageTable.h"
#include "store/Phonebook.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"

namespace kestrel {
namespace {

// Colours passed as ColourRef. kRed marks warnings: no network, an inactive directory, or a
// missing device.
constexpr ColourRef kTitleText = 0x666666;
constexpr ColourRef kButtonText = 0x112211;
constexpr ColourRef kLightFill = 0xD0E0D0;
constexpr ColourRef kDarkFill = 0xAABBAA;
constexpr ColourRef kRed = 0x0000FF;
// Language table section for this page's own texts. Other section numbers passed to Tr refer to
// shared sections.
constexpr int kPageSection = 2;
// Port used when the directory gives none, or one outside 1 to 65535.
constexpr int kDefaultInetPort = 5007;
// Capability bit that SetCapabilities tests to decide whether Internet calls are possible.
constexpr int kCapabilityInternet = 256;

// Looks up entry in the given section of the language table, passing text along, and converts the
// UTF-8 result.
QString Tr(int section, int entry, const char* text) {
    return QString::fromUtf8(Lookup(section, entry, text));
}

// A missing key gives an empty string. atoi on it yields 0, so the port falls back to the default.
std::string Field(const std::map<std::string, std::string>& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

// Builds the page's standard label: no background, font height 12, and at least 16 pixels high. It
// uses the title colour and normal weight unless other values are given.
CColourLabel* Label(QWidget* parent, const QString& text = QString(), ColourRef colour = kTitleText,
                    int weight = 400) {
    auto* label = new CColourLabel(parent, colour, CColourLabel::kNoBackground, weight);
    label->SetText(text);
    label->SetFontHeight(12);
    label->setMinimumHeight(16);
    return label;
}

// Builds a skin button in the page colours. toggle makes it a check button, which only the record
// button uses.
CSkinButton* Button(QWidget* parent, const QString& text, bool toggle = false) {
    auto* b = new CSkinButton(text, kButtonText, kDarkFill, kLightFill, 700, toggle, parent);
    b->setMinimumSize(64, 24);
    return b;
}

}  // namespace

// Builds all widgets and lays them out in three columns: the list, the selection and call details,
// and the level meter. It wires the buttons to signals for the owner and ends in the idle layout,
// whose FillList fills the list and sets the buttons that depend on the selection.
CInetPage::CInetPage(CPhonebook& phonebook, CRegistryKey& registry, CSettings& settings, QWidget* parent)
    : QWidget(parent), phonebook_(phonebook), registry_(registry), settings_(settings) {
    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Search"));
    list_ = new CColourList(this, kTitleText, kLightFill);
    list_->setIconSize(QSize(16, 16));
    add_ = Button(this, Tr(0, 2, "Add"));
    copy_ = Button(this, Tr(0, 3, "Copy"));
    edit_ = Button(this, Tr(0, 4, "Edit"));
    delete_ = Button(this, Tr(0, 5, "Delete"));
    connect_ = Button(this, Tr(0, 12, "Connect"));
    connect_->SetCaption(Tr(0, 12, "Connect"), 13);
    connect_->SetPictures(QStringLiteral(":/kestrel/play.svg"), QString());
    connect_->setMinimumHeight(40);
    record_ = Button(this, QString(), true);
    record_->SetPictures(QStringLiteral(":/kestrel/record.svg"),
                         QStringLiteral(":/kestrel/record-disabled.svg"));
    record_->setFixedSize(28, 24);
    record_->setToolTip(QStringLiteral("Record the call"));

    selName_ = Label(this, QString(), kButtonText, 700);
    // Image indices used by RefreshSelectionFrame: 0 for a hand-made entry, 1 for a directory
    // entry, 5 for a temporary directory entry, and -1 for none.
    selName_->SetImageList({":/kestrel/dest-0.svg", ":/kestrel/dest-1.svg", ":/kestrel/dest-2.svg",
                            ":/kestrel/dest-3.svg", ":/kestrel/dest-4.svg", ":/kestrel/dest-5.svg"},
                           16, 16);
    selLocation_ = Label(this);
    selContact_ = Label(this);
    selAuto_ = Label(this);
    selCoding_ = Label(this);
    nameLine_ = Label(this);
    addressLine_ = Label(this);
    portLine_ = Label(this);
    rxType_ = Label(this, QString(), kButtonText, 700);
    txType_ = Label(this, QString(), kButtonText, 700);
    rxLamp_ = new CStatusLamp(this, kLightFill);
    txLamp_ = new CStatusLamp(this, kLightFill);
    meter_ = new CLevelMeter(this);
    meter_->AttachPageMeter();
    meter_->setFixedSize(meter_->sizeHint() + QSize(4, 4));
    // The meter stays off until OnEngineState turns it on for streaming or for state 21.
    meter_->Enable(false);
    inputName_ = Label(this);
    outputName_ = Label(this);
    inputSelect_ = Button(this, Tr(kPageSection, 7, "Select"));
    outputSelect_ = Button(this, Tr(kPageSection, 7, "Select"));
    // The argument tells the owner which device to select: false for input, true for output.
    connect(inputSelect_, &QAbstractButton::clicked, this, [this] { emit DeviceSelectRequested(false); });
    connect(outputSelect_, &QAbstractButton::clicked, this, [this] { emit DeviceSelectRequested(true); });
    outputLevel_ = new QSlider(Qt::Horizontal, this);
    // Output level in dB, from -30 to 0, starting at the stored play level.
    outputLevel_->setRange(-30, 0);
    outputLevel_->setPageStep(6);
    outputLevel_->setValue(settings_.GetPlayLevel());
    outputLevel_->setToolTip(QStringLiteral("Output level (dB)"));

    // Left column: search, list, list buttons.
    auto* left = new QVBoxLayout;
    left->addWidget(search_);
    left->addWidget(list_, 1);
    auto* listButtons = new QHBoxLayout;
    for (CSkinButton* b : {add_, copy_, edit_, delete_}) listButtons->addWidget(b);
    left->addLayout(listButtons);

    // Right column: selection, connection, audio.
    auto* right = new QGridLayout;
    int row = 0;
    right->addWidget(Label(this, Tr(kPageSection, 9, "Current selection"), kTitleText, 700), row++, 0, 1, 3);
    right->addWidget(selName_, row, 0, 1, 2);
    right->addWidget(selAuto_, row++, 2);
    right->addWidget(selLocation_, row++, 0, 1, 3);
    right->addWidget(selContact_, row++, 0, 1, 3);
    right->addWidget(selCoding_, row++, 0, 1, 3);
    right->addWidget(connect_, row++, 0, 1, 3);
    right->addWidget(Label(this, Tr(kPageSection, 0, "Connection"), kTitleText, 700), row++, 0, 1, 3);
    right->addWidget(nameLine_, row++, 0, 1, 3);
    right->addWidget(addressLine_, row++, 0, 1, 3);
    right->addWidget(portLine_, row++, 0, 1, 3);
    right->addWidget(Label(this, Tr(kPageSection, 1, "Receiving")), row, 0);
    right->addWidget(rxLamp_, row, 1);
    right->addWidget(rxType_, row++, 2);
    right->addWidget(Label(this, Tr(kPageSection, 2, "Transmitting")), row, 0);
    right->addWidget(txLamp_, row, 1);
    right->addWidget(txType_, row++, 2);
    right->addWidget(Label(this, Tr(kPageSection, 5, "Input:")), row, 0);
    right->addWidget(inputName_, row, 1, 1, 1);
    right->addWidget(inputSelect_, row++, 2);
    right->addWidget(Label(this, Tr(kPageSection, 6, "Output:")), row, 0);
    right->addWidget(outputName_, row, 1, 1, 1);
    right->addWidget(outputSelect_, row++, 2);
    auto* level = new QHBoxLayout;
    level->addWidget(outputLevel_, 1);
    level->addWidget(record_);
    right->addLayout(level, row++, 0, 1, 3);
    right->setColumnStretch(2, 1);

    auto* meterColumn = new QVBoxLayout;
    auto* meterLabels = new QHBoxLayout;
    meterLabels->addWidget(Label(this, Tr(kPageSection, 3, "Receive")));
    meterLabels->addWidget(Label(this, Tr(kPageSection, 4, "Transmit")));
    meterColumn->addLayout(meterLabels);
    meterColumn->addWidget(meter_, 0, Qt::AlignHCenter);
    meterColumn->addStretch(1);

    auto* all = new QHBoxLayout(this);
    all->addLayout(left, 3);
    all->addLayout(right, 4);
    all->addLayout(meterColumn);

    setTabOrder(search_, list_);
    setTabOrder(list_, add_);
    setTabOrder(add_, copy_);
    setTabOrder(copy_, edit_);
    setTabOrder(edit_, delete_);
    setTabOrder(delete_, connect_);
    setTabOrder(connect_, outputLevel_);
    setTabOrder(outputLevel_, record_);

    // Tooltips only while no language table is loaded.
    if (!HasLanguageTable()) {
        search_->setToolTip(
            QStringLiteral("Type the first letters of the destination you are searching for"));
        connect_->setToolTip(QStringLiteral("Connect to the selected destination, or end the call"));
    }

    connect(search_, &QLineEdit::textEdited, this, &CInetPage::OnSearchEdited);
    // Every row change stores the selection and refreshes the selection frame. FillList blocks
    // this signal while it refills the list.
    connect(list_, &QListWidget::currentRowChanged, this, &CInetPage::OnSelectionChanged);
    connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
        // Double click edits only while idle, because Edit is disabled during a call.
        if (state_ == StateIdle) edit_->click();
    });
    connect(connect_, &QAbstractButton::clicked, this, &CInetPage::OnConnectClicked);
    connect(add_, &QAbstractButton::clicked, this, [this] { emit EditRequested(nullptr); });
    connect(edit_, &QAbstractButton::clicked, this, [this] {
        // EditRequested gets the address of a copy of the selected entry, held by the lambda only
        // while the signal is emitted. Add sends null for a new entry.
        if (auto entry = SelectedEntry()) emit EditRequested(&*entry);
    });
    connect(copy_, &QAbstractButton::clicked, this, [this] {
        // The phonebook is saved and the list refilled only when CopySelected reports a copy.
        if (phonebook_.CopySelected(*list_)) {
            phonebook_.Save();
            FillList();
        }
    });
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        // Deletion happens only after the user answers Yes.
        if (QMessageBox::question(this, Tr(17, 1, "Confirm?"),
                                  Tr(2, 23, "Are you sure you want to delete this destination?")) !=
            QMessageBox::Yes)
            return;
        phonebook_.DeleteSelected(*list_);
        FillList();
    });
    // User changes of the level go out as OutputLevelChanged. SetOutputLevel blocks this signal,
    // so levels set from outside are not sent back.
    connect(outputLevel_, &QSlider::valueChanged, this, &CInetPage::OutputLevelChanged);
    connect(record_, &QAbstractButton::toggled, this, &CInetPage::RecordToggled);

    IdleLayout();
}

void CInetPage::paintEvent(QPaintEvent*) {
    // White at the left edge to the dark fill at the right.
    QPainter painter(this);
    const int w = std::max(width(), 1);
    // Each 1-pixel column is lightened by (w - x) * 100 / w percent. With w = 200, x = 0 gives
    // 100, x = 100 gives 50 and x = 199 gives 0. w is at least 1 so the division never divides by
    // zero.
    for (int x = 0; x < w; ++x)
        painter.fillRect(QRect(x, 0, 1, height()), ToQColor(LightenColour(kDarkFill, (w - x) * 100 / w)));
}

void CInetPage::SetDirectory(CDirectoryService* service, bool active) {
    directory_ = service;
    directoryActive_ = active;
    // The Add button and the address lines depend on the directory state. The idle layout is
    // redone for them, but only while no call is under way.
    if (state_ <= StateIdle) IdleLayout();
}

void CInetPage::OnEngineState(int32_t state, int32_t kind) {
    // Every state is stored, so later checks such as OnSelectionChanged see it even when this page
    // otherwise ignores the state.
    state_ = state;
    // Kind 0 counts as this page's kind. States for another kind, any state while the network is
    // missing, and idle or zero states only restore the idle layout, and only when the state is at
    // or below StateIdle.
    if (!internet_ || (kind != DK_INTERNET && kind != 0) || state == StateIdle || state == 0) {
        if (state <= StateIdle) IdleLayout();
        return;
    }
    switch (state) {
        case StateCalling:
        case StateConnected:
        case StateMeasuring:
            CallLayout();
            break;
        case StateStreaming:
            CallLayout();
            meter_->Enable(true);
            break;
        // This state only locks device selection and turns the meter on; the rest of the layout is
        // left unchanged.
        case 21:
            inputSelect_->setEnabled(false);
            outputSelect_->setEnabled(false);
            meter_->Enable(true);
            break;
        default:
            break;
    }
}

void CInetPage::SetCapabilities(int32_t mask) {
    const bool internet = (mask & kCapabilityInternet) != 0;
    // Acts only when the Internet bit changes, and redoes the layout only while idle.
    if (internet == internet_) return;
    internet_ = internet;
    if (state_ <= StateIdle) IdleLayout();
}

void CInetPage::IdleLayout() {
    // Clearing connecting_ lets UpdateConnectEnabling, reached through FillList, enable Connect
    // again.
    connecting_ = false;
    nameLine_->SetText(Tr(kPageSection, 12, "Name:"));
    // Three cases for the address and port lines. No network shows a red warning and clears the
    // port line. An active directory shows plain labels. Otherwise both lines show a red hint on
    // the light fill.
    if (!internet_) {
        addressLine_->SetLook(nullptr, kRed, CColourLabel::kNoBackground);
        addressLine_->SetText(Tr(17, 108, "Network is not available"));
        portLine_->SetText(QString());
    } else if (directoryActive_) {
        addressLine_->SetLook(nullptr, kTitleText, CColourLabel::kNoBackground);
        portLine_->SetLook(nullptr, kTitleText, CColourLabel::kNoBackground);
        addressLine_->SetText(Tr(kPageSection, 13, "Addr:"));
        portLine_->SetText(Tr(kPageSection, 14, "Port:"));
    } else {
        addressLine_->SetLook(nullptr, kRed, kLightFill);
        portLine_->SetLook(nullptr, kRed, kLightFill);
        addressLine_->SetText(QStringLiteral("Activate Shared Directory"));
        portLine_->SetText(QStringLiteral("by creating your entry"));
    }
    rxType_->SetText(QString());
    txType_->SetText(QString());
    rxLamp_->ShowLinkStatus(0);
    txLamp_->ShowLinkStatus(0);
    meter_->Enable(false);
    list_->SetLabelTips(true);
    search_->setEnabled(true);
    inputSelect_->setEnabled(true);
    outputSelect_->setEnabled(true);
    // Add is enabled only while the directory is active.
    add_->setEnabled(directoryActive_);
    list_->setEnabled(true);
    record_->SetCheck(false);
    // Only SetReceiveStatus can enable recording again.
    record_->setEnabled(false);
    connect_->SetCaptionText(Tr(0, 12, "Connect"));
    connect_->SetPictures(QStringLiteral(":/kestrel/play.svg"), QString());
    // FillList ends in OnSelectionChanged, which sets Copy, Edit, Delete and Connect for the
    // current selection.
    FillList();
}

void CInetPage::CallLayout() {
    // During a call, everything that could change the list or the devices is locked. Connect
    // becomes Stop and stays enabled so the call can be ended.
    for (QWidget* w :
         std::initializer_list<QWidget*>{add_, copy_, edit_, delete_, search_, inputSelect_, outputSelect_})
        w->setEnabled(false);
    list_->SetLabelTips(false);
    connect_->SetCaptionText(Tr(0, 13, "Stop"));
    connect_->SetPictures(QStringLiteral(":/kestrel/stop.svg"), QString());
    connect_->setEnabled(true);
}

void CInetPage::FillList() {
    // Blocks currentRowChanged while the list is rebuilt, then runs the selection handling once.
    // The row to select is the selection stored in the registry.
    const QSignalBlocker block(list_);
    phonebook_.FillList(*list_, DK_INTERNET, nullptr, static_cast<uint32_t>(registry_.GetINetSelection()));
    OnSelectionChanged();
}

std::optional<PhonebookEntry> CInetPage::SelectedEntry() {
    // Returns a copy of the phonebook's entry; no selection gives nullopt.
    PhonebookEntry* entry = phonebook_.GetSelected(*list_);
    if (!entry) return std::nullopt;
    return *entry;
}

void CInetPage::OnSelectionChanged() {
    const auto entry = SelectedEntry();
    // The selection is stored even during a call, but button states change only while idle.
    if (entry) registry_.SetINetSelection(static_cast<int>(entry->EntryId));
    if (state_ > StateIdle) return;
    for (CSkinButton* b : {copy_, edit_, delete_}) b->setEnabled(entry.has_value());
    UpdateConnectEnabling();
    RefreshSelectionFrame();
}

void CInetPage::UpdateConnectEnabling() {
    if (state_ > StateIdle) return;
    // Connect needs all of these: no pending directory lookup, a network, both devices and a
    // selected row. During a call it is left as CallLayout set it.
    connect_->setEnabled(!connecting_ && internet_ && inputSelected_ && outputSelected_ &&
                         list_->GetSelectionMark() >= 0);
}

void CInetPage::RefreshSelectionFrame() {
    const auto entry = SelectedEntry();
    // Nothing is shown when no row is selected, or for a directory entry while the directory is
    // inactive.
    if (!entry || (entry->DirectoryId != 0 && !directoryActive_)) {
        selName_->SetText(QString());
        selName_->SetImage(-1);
        for (CColourLabel* l : {selLocation_, selContact_, selAuto_, selCoding_}) l->SetText(QString());
        return;
    }
    selName_->SetText(QString::fromStdString(entry->NameText()));
    selName_->SetImage(entry->DirectoryId == 0 ? 0 : (entry->DirTemp ? 5 : 1));
    selLocation_->SetText(QString());
    // Only hand-made entries show their stored address and port, joined by a colon.
    selContact_->SetText(entry->DirectoryId == 0
                             ? QString::fromStdString(PhonebookEntry::Text(entry->InetAddress) + ":" +
                                                      std::to_string(entry->InetPort))
                             : QString());
    selAuto_->SetText(entry->AutoReconnect ? QStringLiteral("Auto") : QString());
    selCoding_->SetText(QString::fromStdString(entry->Coding.Describe()));
}

void CInetPage::OnSearchEdited(const QString& text) {
    // Empty text changes nothing. A match from FindPrefix (index 0 or more) runs the selection
    // handling.
    if (text.isEmpty()) return;
    if (list_->FindPrefix(text) >= 0) OnSelectionChanged();
}

void CInetPage::OnConnectClicked() {
    // In any state other than idle, 21 and 22, the button acts as Stop.
    if (state_ != StateIdle && state_ != 21 && state_ != 22) {
        emit StopRequested();
        return;
    }
    const auto entry = SelectedEntry();
    if (!entry) return;
    // Disabled at once so a second click cannot start another connect. UpdateConnectEnabling in
    // FinishConnect, or a later layout, enables it again.
    connect_->setEnabled(false);
    if (entry->DirectoryId == 0 || !directory_) {
        // Made by hand, or no directory: the stored address is all there is.
        FinishConnect(entry->EntryId, false, {});
        return;
    }
    // connecting_ keeps UpdateConnectEnabling from enabling Connect until the lookup completes.
    // The completion restores the wait cursor.
    connecting_ = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The entry is passed by id, and FinishConnect looks it up again, since the list may change
    // while the lookup runs.
    const uint32_t id = entry->EntryId;
    const uint32_t contactId = static_cast<uint32_t>(entry->DirectoryId);
    directory_->Post([this, id, contactId](CDirectoryClient& client) -> CDirectoryService::Completion {
        DirectoryEntry contact;
        const bool fetched = client.GetEntry(contactId, contact, 1);
        return [this, id, fetched, contact] {
            QApplication::restoreOverrideCursor();
            connecting_ = false;
            FinishConnect(id, fetched, contact);
        };
    });
}

void CInetPage::Message(const char* text) {
    QMessageBox::critical(this, QStringLiteral("Shared Directory"), QString::fromUtf8(text));
}

void CInetPage::FinishConnect(uint32_t entryId, bool fetched,
                              const std::map<std::string, std::string>& contact) {
    // An entry that no longer exists only re-enables Connect. Without a fetch the stored address
    // is used as it is; with a fetch, the directory fields decide below.
    PhonebookEntry* entry = phonebook_.FindById(entryId);
    if (!entry) {
        UpdateConnectEnabling();
        return;
    }
    if (fetched) {
        // An empty field set, or a contact without "useinet", clears the stored address and saves.
        // Neither case connects.
        if (contact.empty()) {
            Message(
                "This contact is no longer available in the Shared Directory and can no longer be "
                "contacted.");
            PhonebookEntry::SetText(entry->InetAddress, "");
            phonebook_.Save();
            UpdateConnectEnabling();
            return;
        }
        if (!IsFieldSet(contact, "useinet")) {
            Message(
                "This contact has unselected Internet access in the Shared Directory and can no longer be "
                "contacted via the Internet.");
            PhonebookEntry::SetText(entry->InetAddress, "");
            phonebook_.Save();
            UpdateConnectEnabling();
            return;
        }
        const std::string address = Field(contact, "ipaddress");
        // A contact without "ipaddress" gets a message but keeps its stored address.
        if (address.empty()) {
            Message("The Shared Directory does not store Internet connection information for this contact.");
            UpdateConnectEnabling();
            return;
        }
        PhonebookEntry::SetText(entry->InetAddress, address);
        const int port = std::atoi(Field(contact, "portnumber").c_str());
        // For example, a port of "0" or a missing port gives kDefaultInetPort.
        entry->InetPort = port > 0 && port <= 65535 ? port : kDefaultInetPort;
        // DirTemp selects the temporary-entry image in RefreshSelectionFrame.
        entry->DirTemp = IsFieldSet(contact, "temp") ? 1 : 0;
        phonebook_.Save();
    }
    ShowDestination(*entry);
    // The signal carries the phonebook's own entry, after any update.
    emit ConnectRequested(*entry);
}

void CInetPage::ShowDestination(const PhonebookEntry& entry) {
    nameLine_->SetText(Tr(kPageSection, 12, "Name:") + " " + QString::fromStdString(entry.NameText()));
    addressLine_->SetLook(nullptr, kTitleText, CColourLabel::kNoBackground);
    portLine_->SetLook(nullptr, kTitleText, CColourLabel::kNoBackground);
    addressLine_->SetText(Tr(kPageSection, 13, "Addr:") + " " +
                          QString::fromStdString(PhonebookEntry::Text(entry.InetAddress)));
    portLine_->SetText(Tr(kPageSection, 14, "Port:") + QStringLiteral(" %1").arg(entry.InetPort));
}

void CInetPage::ShowRemoteName(const QString& name) {
    // An empty remote name keeps the name taken from the phonebook entry.
    if (!name.isEmpty()) nameLine_->SetText(Tr(kPageSection, 12, "Name:") + " " + name);
}

void CInetPage::SetReceiveType(const QString& text) {
    rxType_->SetText(text);
}
void CInetPage::SetTransmitType(const QString& text) {
    txType_->SetText(text);
}

void CInetPage::SetReceiveStatus(int status) {
    rxLamp_->ShowLinkStatus(status);
    // The record button is usable only at receive status 32, and only while recording is
    // available.
    record_->setEnabled(status == 32 && recordingAvailable_);
}

void CInetPage::SetTransmitStatus(int status) {
    txLamp_->ShowLinkStatus(status);
}

void CInetPage::SetLevels(int rxLeft, int rxRight, int txLeft, int txRight) {
    // Bars 0 and 1 get the receive levels, bars 2 and 3 the transmit levels.
    meter_->SetBarLevel(0, rxLeft, false);
    meter_->SetBarLevel(1, rxRight, false);
    meter_->SetBarLevel(2, txLeft, false);
    meter_->SetBarLevel(3, txRight, true);
}

void CInetPage::SetDeviceNames(const QString& input, const QString& output) {
    // An empty name means no device. That side then shows the red "No device selected!" text, and
    // Connect stays disabled.
    inputSelected_ = !input.isEmpty();
    outputSelected_ = !output.isEmpty();
    const QString none = Tr(kPageSection, 10, "No device selected!");
    inputName_->SetLook(inputSelected_ ? &input : &none, inputSelected_ ? kTitleText : kRed,
                        CColourLabel::kNoBackground);
    outputName_->SetLook(outputSelected_ ? &output : &none, outputSelected_ ? kTitleText : kRed,
                         CColourLabel::kNoBackground);
    UpdateConnectEnabling();
}

void CInetPage::SetOutputLevel(int level) {
    // Blocks valueChanged, so setting the level from outside does not emit OutputLevelChanged.
    const QSignalBlocker block(outputLevel_);
    outputLevel_->setValue(level);
}

void CInetPage::SetRecordingAvailable(bool available) {
    recordingAvailable_ = available;
}

void CInetPage::ShowRecording(bool on) {
    // Does nothing when the button is already in that state. Otherwise the signal is blocked, so
    // RecordToggled is not emitted for a change that did not come from the user.
    if (record_->GetCheck() == on) return;
    const QSignalBlocker block(record_);
    record_->SetCheck(on);
}

}  // namespace kestrel
