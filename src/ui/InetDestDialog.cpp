// CInetDestDialog: creates or edits one Internet destination.
#include "ui/InetDestDialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

#include "app/DirectoryService.h"
#include "codec/CodingParams.h"
#include "store/DestinationKind.h"
#include "store/LanguageTable.h"
#include "store/Phonebook.h"
#include "store/Settings.h"
#include "ui/ComboTarget.h"
#include "ui/DialogColours.h"
#include "ui/DirEntryDetailsDialog.h"
#include "ui/SkinButton.h"

namespace kestrel {
namespace {

// Port used when a directory contact gives no port, or one outside 1 to 65535.
constexpr int kDefaultInetPort = 5007;
// Item data of the audio mode combo; FillModes compares entry_.Coding.DeviceMode with these
// values.
constexpr int kModeMono = 10;
constexpr int kModeStereo = 20;
// Highest Opus bit rate, in bit/s, at which FillModes still offers mono. For example, 256000 still
// offers it and 320000 does not.
constexpr int kOpusMonoLimit = 256000;
// NetType values. The constructor turns any stored NetType other than kNetType1 or kNetTypeKept
// into kNetType2. kNetTypeKept leaves both buffering buttons unchecked.
constexpr int kNetType1 = 0;
constexpr int kNetType2 = 10;
constexpr int kNetTypeKept = 20;
// While the dialog is open, entry_.FixedDelayMs holds a count of kDelayStepMs steps, kept within 1
// to kMaxDelaySteps. accept turns it back into milliseconds.
constexpr int kMaxDelaySteps = 60;
constexpr int kDelayStepMs = 500;

// Opus music bit rates in kbps. FillRates stores each one as bit/s in the item data, so 128
// becomes 128000.
const int kOpusRatesKbps[] = {32,  40,  48,  56,  64,  80,  96,  112, 128,
                              144, 160, 192, 224, 256, 320, 384, 448, 510};
// Sample rates in Hz for PCM and lossless coding; the next list is for Opus music. FillSampleRates
// picks one of the two lists by coding type.
const int kPcmSampleRates[] = {48000, 44100, 32000, 24000, 22050, 16000};
const int kOpusSampleRates[] = {48000, 24000, 16000, 12000, 8000};

// Looks up entry in this dialog's section (kSection) of the language table, passing text along,
// and converts the UTF-8 result to a QString.
QString Tr(int entry, const char* text) {
    return QString::fromUtf8(Lookup(CInetDestDialog::kSection, entry, text));
}

// True for coding types whose bit rate the user picks. For these, Validate requires a rate and
// keeps it; for every other type it replaces the rate with the coding's nominal rate. Of the three
// types the coding combo offers, only CT_OPUS_MUSIC is one of them.
bool RateChosen(int codingType) {
    return codingType == CT_OPUS_MUSIC || codingType == CT_MPEG_L2 || codingType == CT_MPEG_L3 ||
           codingType == CT_OPUS_VOICE;
}

// Selects the item whose data is value; false (nothing selected) when none has it.
bool SelectData(QComboBox& combo, int value) {
    const int index = combo.findData(value);
    // findData gives -1 when no item matches, and setCurrentIndex(-1) clears the selection, so a
    // stale value shows as nothing selected.
    combo.setCurrentIndex(index);
    return index >= 0;
}

// Returns the value under key, or an empty string when the key is absent. atoi on a missing number
// field therefore yields 0.
std::string Field(const std::map<std::string, std::string>& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

}  // namespace

// Copies the given entry, or a blank one, so edits stay local until the caller takes Entry(). A
// new entry starts from the last Internet coding choices in the settings. The widgets are then
// filled from entry_, with the coding type set before the rate, sample rate and mode lists that
// depend on it.
CInetDestDialog::CInetDestDialog(CPhonebook& phonebook, CSettings& settings, CDirectoryService* directory,
                                 bool directoryActive, const PhonebookEntry* existing, QWidget* parent)
    : QDialog(parent),
      phonebook_(phonebook),
      settings_(settings),
      entry_(existing ? *existing : PhonebookEntry::Blank()),
      newEntry_(existing == nullptr) {
    setWindowTitle(QStringLiteral("Internet Destination"));
    if (newEntry_) {
        entry_.Coding.CodingType = settings.GetLastCodingType(DK_INTERNET);
        entry_.Coding.CodingRate = settings.GetLastCodingRate(DK_INTERNET);
        entry_.Coding.Samplerate = settings.GetLastSamplerate(DK_INTERNET);
        entry_.Coding.DeviceMode = settings.GetLastDeviceMode(DK_INTERNET);
        entry_.NetType = 0;
        entry_.Coding.Direction = 0;
    }
    entry_.Kind = DK_INTERNET;
    // The coding combo lists only PCM, lossless and Opus music, so any other stored type becomes
    // Opus music here. This keeps the later SelectData on the coding combo from finding nothing.
    const int32_t type = entry_.Coding.CodingType;
    if (type != CT_PCM && type != CT_LOSSLESS && type != CT_OPUS_MUSIC)
        entry_.Coding.CodingType = CT_OPUS_MUSIC;
    // Converts milliseconds to whole steps by integer division, then clamps. For example, 1250 ms
    // gives 2, 0 ms gives 1, and 40000 ms gives 60.
    entry_.FixedDelayMs = std::clamp(entry_.FixedDelayMs / kDelayStepMs, 1, kMaxDelaySteps);
    const std::string redialName = PhonebookEntry::Text(entry_.RedialName);
    // Reconnection targets this entry itself when no redial name is stored, or when the stored
    // redial kind and name match this entry. This is computed before RedialKind is overwritten
    // further down.
    sameDestination_ =
        redialName.empty() || (entry_.RedialKind == entry_.Kind && redialName == entry_.NameText());

    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(new QLabel(QStringLiteral("Name:"), this), row, 0);
    name_ = new QLabel(QString::fromStdString(entry_.NameText()), this);
    grid->addWidget(name_, row++, 1, 1, 2);
    auto* contact = new QGroupBox(QStringLiteral("This entry is from the Shared Directory"), this);
    auto* contactGrid = new QGridLayout(contact);
    contactGrid->addWidget(new QLabel(QStringLiteral("Contact"), contact), 0, 0);
    contactName_ = new QLabel(QString::fromStdString(entry_.NameText()), contact);
    contactGrid->addWidget(contactName_, 0, 1);
    contactGrid->addWidget(new QLabel(QStringLiteral("Location"), contact), 1, 0);
    location_ = new QLabel(contact);
    contactGrid->addWidget(location_, 1, 1);
    details_ = DialogButton(QStringLiteral("Show all Details"), DialogColours::Page(), contact);
    details_->setMinimumWidth(130);
    // Stays disabled until ShowContact receives a non-empty set of fields.
    details_->setEnabled(false);
    contactGrid->addWidget(details_, 0, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    contactGrid->setColumnStretch(1, 1);
    connect(details_, &QAbstractButton::clicked, this, [this] {
        // Shows the whole field map last stored by ShowContact.
        CDirEntryDetailsDialog details(contact_, false, DialogColours::Page(), this);
        details.exec();
    });
    grid->addWidget(contact, row++, 0, 1, 3);

    auto* buffering = new QGroupBox(Tr(7, "Buffering"), this);
    auto* bufferingColumn = new QVBoxLayout(buffering);
    type1_ = new QRadioButton(Tr(8, "Type 1: very low delay (fine in most cases)."), buffering);
    type2_ = new QRadioButton(Tr(9, "Type 2: low delay (when you need a little more)."), buffering);
    auto* types = new QButtonGroup(this);
    // The group is not exclusive, so an entry at kNetTypeKept can show neither button checked.
    // Because of this, the two click handlers uncheck the other button themselves.
    types->setExclusive(false);
    types->addButton(type1_);
    types->addButton(type2_);
    bufferingColumn->addWidget(type1_);
    bufferingColumn->addWidget(type2_);
    grid->addWidget(buffering, row++, 0, 1, 3);
    // For example, a stored 5 becomes kNetType2, while 20 stays as it is and leaves both buttons
    // unchecked until the user clicks one.
    if (entry_.NetType != kNetType1 && entry_.NetType != kNetTypeKept) entry_.NetType = kNetType2;
    type1_->setChecked(entry_.NetType == kNetType1);
    type2_->setChecked(entry_.NetType == kNetType2);
    connect(type1_, &QRadioButton::clicked, this, [this] {
        entry_.NetType = kNetType1;
        type1_->setChecked(true);
        type2_->setChecked(false);
    });
    connect(type2_, &QRadioButton::clicked, this, [this] {
        entry_.NetType = kNetType2;
        type2_->setChecked(true);
        type1_->setChecked(false);
    });

    coding_ = new QComboBox(this);
    rate_ = new QComboBox(this);
    sampleRate_ = new QComboBox(this);
    mode_ = new QComboBox(this);
    // Item data is the coding type.
    coding_->addItem(QStringLiteral("Linear Lossless (Compressed PCM)"), int{CT_LOSSLESS});
    coding_->addItem(Tr(20, "No compression (PCM)"), int{CT_PCM});
    coding_->addItem(QStringLiteral("OPUS-M"), int{CT_OPUS_MUSIC});
    grid->addWidget(new QLabel(Tr(19, "Coding"), this), row, 0);
    grid->addWidget(coding_, row++, 1, 1, 2);
    grid->addWidget(new QLabel(Tr(23, "Bitrate"), this), row, 0);
    grid->addWidget(rate_, row++, 1, 1, 2);
    grid->addWidget(new QLabel(Tr(24, "Samplerate"), this), row, 0);
    grid->addWidget(sampleRate_, row++, 1, 1, 2);
    grid->addWidget(new QLabel(Tr(25, "Audio mode"), this), row, 0);
    grid->addWidget(mode_, row++, 1, 1, 2);

    autoReconnect_ = new QCheckBox(Tr(31, "Auto reconnect"), this);
    same_ = new QRadioButton(Tr(32, "To the same destination."), this);
    other_ = new QRadioButton(Tr(33, "To the following destination:"), this);
    redialKind_ = new QComboBox(this);
    redialKind_->addItem(QStringLiteral("Internet Network"), int{DK_INTERNET});
    redialNames_ = new QComboBox(this);
    grid->addWidget(autoReconnect_, row++, 0, 1, 3);
    grid->addWidget(same_, row++, 0, 1, 3);
    grid->addWidget(other_, row, 0);
    grid->addWidget(redialKind_, row, 1);
    grid->addWidget(redialNames_, row++, 2);

    auto* buttons = new QHBoxLayout;
    auto* ok = new CSkinButton(QStringLiteral("OK"), 0x112211, 0xAABBAA, 0xDDEEDD, 700, false, this);
    auto* cancel = new CSkinButton(QStringLiteral("Cancel"), 0x112211, 0xAABBAA, 0xDDEEDD, 700, false, this);
    ok->setMinimumSize(88, 26);
    cancel->setMinimumSize(88, 26);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, row++, 0, 1, 3);
    // OK goes through the overridden accept, which validates first. Cancel rejects without
    // touching entry_.
    connect(ok, &QAbstractButton::clicked, this, &CInetDestDialog::accept);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);

    // The built-in tooltip texts are used only while no language table is loaded.
    if (!HasLanguageTable()) {
        type1_->setToolTip(QString::fromUtf8(kNetType1Help));
        type2_->setToolTip(QString::fromUtf8(kNetType2Help));
    }

    // Auto-reconnect.
    autoReconnect_->setChecked(entry_.AutoReconnect != 0);
    same_->setChecked(sameDestination_);
    other_->setChecked(!sameDestination_);
    // Only Internet destinations are offered for reconnection, so the kind is fixed before the
    // combo is filled with Internet entries.
    entry_.RedialKind = DK_INTERNET;
    {
        CComboTarget target(*redialNames_);
        // FillCombo receives the stored RedialEntryId along with the wrapped redial combo.
        phonebook_.FillCombo(target, DK_INTERNET, entry_.RedialEntryId);
    }
    // Sets the enabled state once for the loaded values; the handlers below keep it current.
    UpdateRedialEnabling();
    connect(autoReconnect_, &QCheckBox::toggled, this, [this](bool on) {
        entry_.AutoReconnect = on ? 1 : 0;
        UpdateRedialEnabling();
    });
    connect(same_, &QRadioButton::toggled, this, [this](bool on) {
        sameDestination_ = on;
        UpdateRedialEnabling();
    });
    // activated fires only on a user choice, so RedialName changes only then. Validate reads the
    // redial id from the current item separately.
    connect(redialNames_, &QComboBox::activated, this, [this](int index) {
        PhonebookEntry::SetText(entry_.RedialName, redialNames_->itemText(index).toStdString());
    });

    // Coding.
    SelectData(*coding_, entry_.Coding.CodingType);
    // Fills the rate list and, through FillSampleRates and FillModes, the lists after it. Each
    // handler below refills only the lists that follow its own combo, since each depends on the
    // choices before it.
    FillRates();
    connect(coding_, &QComboBox::activated, this, [this](int index) {
        entry_.Coding.CodingType = coding_->itemData(index).toInt();
        FillRates();
    });
    connect(rate_, &QComboBox::activated, this, [this](int index) {
        entry_.Coding.CodingRate = rate_->itemData(index).toInt();
        FillSampleRates();
    });
    connect(sampleRate_, &QComboBox::activated, this, [this](int index) {
        entry_.Coding.Samplerate = sampleRate_->itemData(index).toInt();
        FillModes();
    });
    connect(mode_, &QComboBox::activated, this,
            [this](int index) { entry_.Coding.DeviceMode = mode_->itemData(index).toInt(); });

    // The contact's current name and location, when the directory has them.
    if (!newEntry_ && directory && directoryActive && entry_.DirectoryId != 0) {
        // The directory answer may arrive after the dialog is gone. The QPointer is null then, and
        // the completion does nothing.
        QPointer<CInetDestDialog> self(this);
        const uint32_t id = static_cast<uint32_t>(entry_.DirectoryId);
        // The outer lambda fetches the contact through the client. It returns the inner lambda as
        // the completion, which captures the fetch result and the fields by value.
        directory->Post([self, id](CDirectoryClient& client) -> CDirectoryService::Completion {
            DirectoryEntry fields;
            const bool fetched = client.GetEntry(id, fields, 0);
            return [self, fetched, fields] {
                if (!self) return;
                // A failed fetch only warns; entry_ keeps its locally stored name and address.
                if (!fetched) {
                    QMessageBox::critical(
                        self, QStringLiteral("Shared Directory"),
                        QStringLiteral("Unable to connect to the Shared Directory, using locally "
                                       "stored (old) connection information instead."));
                    return;
                }
                // Updates only the shown name, location and details; the address is not taken from
                // these fields.
                self->ShowContact(fields);
            };
        });
    }
}

void CInetDestDialog::SetContact(const std::map<std::string, std::string>& contact) {
    // A missing or non-numeric "id" gives DirectoryId 0.
    entry_.DirectoryId = std::atoi(Field(contact, "id").c_str());
    PhonebookEntry::SetText(entry_.InetAddress, Field(contact, "ip"));
    const int port = std::atoi(Field(contact, "portnumber").c_str());
    // For example, a port of "70000", "0" or a missing field gives kDefaultInetPort.
    entry_.InetPort = port > 0 && port <= 65535 ? port : kDefaultInetPort;
    ShowContact(contact);
}

void CInetDestDialog::ShowContact(const std::map<std::string, std::string>& contact) {
    contact_ = contact;
    details_->setEnabled(!contact_.empty());
    const std::string name = Field(contact, "name");
    const std::string location = Field(contact, "location");
    // An empty name leaves the entry's name as it was. The location label is always replaced, so
    // an empty location clears it.
    if (!name.empty()) {
        PhonebookEntry::SetText(entry_.Name, name);
        name_->setText(QString::fromStdString(entry_.NameText()));
        contactName_->setText(name_->text());
    }
    location_->setText(QString::fromStdString(location));
}

void CInetDestDialog::UpdateRedialEnabling() {
    const bool on = autoReconnect_->isChecked();
    same_->setEnabled(on);
    other_->setEnabled(on);
    // The redial kind and name combos are usable only when reconnection is on and the
    // following-destination button is chosen.
    redialKind_->setEnabled(on && !sameDestination_);
    redialNames_->setEnabled(on && !sameDestination_);
}

void CInetDestDialog::FillRates() {
    // For PCM and lossless the rate combo stays empty and disabled, and CodingRate is kept until
    // Validate replaces it.
    rate_->clear();
    if (entry_.Coding.CodingType == CT_OPUS_MUSIC) {
        for (int kbps : kOpusRatesKbps) rate_->addItem(QStringLiteral("%1 kbps").arg(kbps), kbps * 1000);
        // A stored rate that is not in the list, for example 100000, is replaced by 128000.
        if (!SelectData(*rate_, entry_.Coding.CodingRate)) {
            entry_.Coding.CodingRate = 128000;
            SelectData(*rate_, entry_.Coding.CodingRate);
        }
        rate_->setEnabled(true);
    } else {
        rate_->setEnabled(false);
    }
    FillSampleRates();
}

void CInetDestDialog::FillSampleRates() {
    sampleRate_->clear();
    const bool opus = entry_.Coding.CodingType == CT_OPUS_MUSIC;
    const auto add = [this](int rate) { sampleRate_->addItem(QStringLiteral("%1 Hz").arg(rate), rate); };
    if (opus)
        std::for_each(std::begin(kOpusSampleRates), std::end(kOpusSampleRates), add);
    else
        std::for_each(std::begin(kPcmSampleRates), std::end(kPcmSampleRates), add);
    // A sample rate that the new list lacks, for example 44100 after switching to Opus, becomes -1
    // with nothing selected. Validate then asks for a sample rate.
    if (!SelectData(*sampleRate_, entry_.Coding.Samplerate)) entry_.Coding.Samplerate = -1;
    FillModes();
}

void CInetDestDialog::FillModes() {
    mode_->clear();
    const bool opus = entry_.Coding.CodingType == CT_OPUS_MUSIC;
    // Mono is always offered for PCM and lossless, and for Opus only up to kOpusMonoLimit.
    if (!opus || entry_.Coding.CodingRate <= kOpusMonoLimit)
        mode_->addItem(Tr(26, "Mono - Voice only"), kModeMono);
    mode_->addItem(Tr(27, "Stereo"), kModeStereo);
    // Joint stereo and dual mono are not offered for these codings.
    if (entry_.Coding.DeviceMode == 21 || entry_.Coding.DeviceMode == 22)
        entry_.Coding.DeviceMode = kModeStereo;
    // A mode that the list lacks becomes -1 with nothing selected. For example, mono at 320 kbps
    // Opus.
    if (!SelectData(*mode_, entry_.Coding.DeviceMode)) entry_.Coding.DeviceMode = -1;
}

QString CInetDestDialog::Validate() {
    // Only new entries are checked for duplicates.
    if (newEntry_ && phonebook_.IsDuplicate(entry_))
        return QStringLiteral("This entry is already in your phonebook.");
    // For reconnection to the same destination, the redial fields are copied from this entry.
    // Otherwise the redial id comes from the current redial item, or the all-ones value when no
    // item is selected.
    if (entry_.AutoReconnect && sameDestination_) {
        entry_.RedialEntryId = entry_.EntryId;
        entry_.RedialKind = entry_.Kind;
        PhonebookEntry::SetText(entry_.RedialName, entry_.NameText());
    } else {
        const int index = redialNames_->currentIndex();
        entry_.RedialEntryId =
            index >= 0 ? redialNames_->itemData(index).toUInt() : static_cast<uint32_t>(-1);
    }
    // The name check applies only while reconnection is on.
    if (entry_.AutoReconnect && PhonebookEntry::Text(entry_.RedialName).empty())
        return Tr(36, "Please select an auto reconnect destination");
    if (RateChosen(entry_.Coding.CodingType)) {
        if (entry_.Coding.CodingRate == -1) return Tr(38, "Please select a bitrate");
    }
    if (entry_.Coding.Samplerate == -1) return Tr(39, "Please select a samplerate");
    // Reached only when all checks pass, so a failing Validate leaves the rate as it was.
    if (!RateChosen(entry_.Coding.CodingType)) entry_.Coding.CodingRate = entry_.Coding.NominalCodingRate();
    return QString();
}

void CInetDestDialog::accept() {
    // On failure the message is shown and the dialog stays open, with FixedDelayMs still counted
    // in steps.
    const QString error = Validate();
    if (!error.isEmpty()) {
        QMessageBox::critical(this, QString::fromUtf8(Lookup(17, 0, "Error...")), error);
        return;
    }
    // Back to milliseconds: for example, 3 steps become 1500 ms.
    entry_.FixedDelayMs *= kDelayStepMs;
    // The constructor reads the four coding values for the next new entry; the buffering type is
    // stored as well.
    settings_.SetLastCodingType(DK_INTERNET, entry_.Coding.CodingType);
    settings_.SetLastSamplerate(DK_INTERNET, entry_.Coding.Samplerate);
    settings_.SetLastCodingRate(DK_INTERNET, entry_.Coding.CodingRate);
    settings_.SetLastDeviceMode(DK_INTERNET, entry_.Coding.DeviceMode);
    settings_.SetLastBuffering(DK_INTERNET, entry_.NetType);
    QDialog::accept();
}

}  // namespace kestrel
