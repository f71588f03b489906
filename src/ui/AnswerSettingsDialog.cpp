// CAnswerSettingsDialog: how incoming Internet calls are answered, and on which port.
#include "ui/AnswerSettingsDialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "codec/CodingParams.h"
#include "store/DestinationKind.h"
#include "store/LanguageTable.h"
#include "store/RegistryKey.h"
#include "store/Settings.h"
#include "ui/ConnectionSettingsPage.h"
#include "ui/DialogButtons.h"

namespace kestrel {
namespace {

// Validate rejects any ChosenPort above this value and keeps the dialog open. The edit box takes
// five digits, so numbers from 65536 to 99999 can be typed but are refused at OK.
constexpr int kMaxPort = 65535;
// This is the bit rate in bit/s that FillRates falls back to when the remembered rate is not in
// the Opus list. It equals the 128 kbps entry (128 * 1000), so findData always finds it.
constexpr int kDefaultRate = 128000;
// These ports are offered between "Auto" and "Other->". Each item's data is the port itself, so
// findData can match a stored port directly.
const int kPorts[] = {5007, 5107, 5207, 8007, 8107, 8207};
// Opus bit rates in kbps. FillRates stores each item's data as kbps * 1000 so it compares with
// lastRate_ in bit/s; for example, 64 becomes 64000.
const int kOpusRatesKbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256};
// PCM sample rates. FillSampleRates picks from these by trying the previous rate, then twice it,
// then half of it.
const int kPcmSampleRates[] = {48000, 44100, 32000, 24000, 22050, 16000};
// Opus sample rates. 44100 and 22050 are absent, so a PCM choice of those rates finds no match
// after switching to Opus.
const int kOpusSampleRates[] = {48000, 24000, 16000, 12000, 8000};

// Looks up the entry of a language-table section, passing the built-in English text along, and
// turns the returned UTF-8 bytes into a QString.
QString Tr(int section, int entry, const char* text) {
    return QString::fromUtf8(Lookup(section, entry, text));
}

// A shortcut for entries of kPageSection, which holds the Internet page's texts.
QString PageTr(int entry, const char* text) {
    return Tr(CAnswerSettingsDialog::kPageSection, entry, text);
}

}  // namespace

// lastRate_ and lastSampleRate_ start from the stored answer coding. FillRates can then select
// them, and they survive while a PCM choice leaves the rate combo empty.
CAnswerSettingsDialog::CAnswerSettingsDialog(CSettings& settings, CRegistryKey& registry, QWidget* parent,
                                             const DialogColours& colours)
    : QDialog(parent),
      settings_(settings),
      registry_(registry),
      lastRate_(settings.GetAnswerCodingRate(DK_INTERNET)),
      lastSampleRate_(settings.GetAnswerSamplerate(DK_INTERNET)) {
    ApplyDialogColours(*this, colours);
    setWindowTitle(Tr(kSection, 0, "Answer Settings"));
    auto* column = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    column->addWidget(tabs_, 1);
    column->addWidget(new CDialogButtons(*this, colours));
    auto* page = new QWidget(tabs_);
    tabs_->addTab(page, Tr(kSection, 47, "Internet Network"));
    auto* grid = new QGridLayout(page);
    int row = 0;

    // The listening port.
    port_ = new QComboBox(page);
    // "Auto" carries port 0. ChosenPort returns 0 for it, and Validate's message calls 0
    // automatic.
    port_->addItem(QStringLiteral("Auto"), 0);
    for (int p : kPorts) port_->addItem(QString::number(p), p);
    // "Other->" carries kOtherPort (-1), which is never a listed port, so it marks the
    // typed-number case.
    port_->addItem(QStringLiteral("Other->"), kOtherPort);
    portEdit_ = new QLineEdit(page);
    portEdit_->setMaxLength(5);
    // Only digits get through. The text can still be empty, and then toInt fails in ChosenPort.
    portEdit_->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), portEdit_));
    // A stored port that is in the list selects its item. Any other value selects "Other->" and
    // shows the number in the edit box: stored 5107 selects item 5107, while stored 6000 selects
    // "Other->" with "6000" typed.
    const int stored = registry_.GetINetPortNumber();
    const int index = port_->findData(stored);
    if (index >= 0 && stored != kOtherPort) {
        port_->setCurrentIndex(index);
    } else {
        port_->setCurrentIndex(port_->findData(kOtherPort));
        portEdit_->setText(QString::number(stored));
    }
    // The edit box is enabled only while "Other->" is selected. The connection below keeps this
    // true on later changes.
    portEdit_->setEnabled(port_->currentData().toInt() == kOtherPort);
    connect(port_, &QComboBox::currentIndexChanged, this,
            [this] { portEdit_->setEnabled(port_->currentData().toInt() == kOtherPort); });
    grid->addWidget(new QLabel(PageTr(25, "Listen for calls on port:"), page), row, 0);
    grid->addWidget(port_, row, 1);
    grid->addWidget(portEdit_, row++, 2);

    notify_ = new QCheckBox(QStringLiteral("Play a sound when a call comes in."), page);
    // The stored flags are ints, and any nonzero value counts as on.
    notify_->setChecked(settings_.GetAnswerNotifyAcceptCalls(DK_INTERNET) != 0);
    grid->addWidget(notify_, row++, 0, 1, 3);

    // The coding of the answer.
    auto* coding = new QGroupBox(PageTr(37, "Answer incoming calls with"), page);
    auto* codingGrid = new QGridLayout(coding);
    same_ = new QCheckBox(PageTr(29, "Use the same settings as the incoming call."), coding);
    same_->setChecked(settings_.GetAnswerSameSettings(DK_INTERNET) != 0);
    forceMono_ =
        new QCheckBox(QStringLiteral("Always use mono for the audio this system transmits."), coding);
    forceMono_->setChecked(settings_.GetINetAnswerForceMono() != 0);
    compression_ = new QComboBox(coding);
    compression_->addItem(Tr(0, 32, "No compression (PCM)"), int{CT_PCM});
    compression_->addItem(QStringLiteral("OPUS-M"), int{CT_OPUS_MUSIC});
    // If the stored coding is neither PCM nor Opus, findData gives -1 and nothing is selected.
    // FillSampleRates, Validate and accept treat index -1 as "not chosen".
    compression_->setCurrentIndex(compression_->findData(settings_.GetAnswerCodingType(DK_INTERNET)));
    rate_ = new QComboBox(coding);
    sampleRate_ = new QComboBox(coding);
    int r = 0;
    codingGrid->addWidget(same_, r++, 0, 1, 3);
    codingGrid->addWidget(forceMono_, r++, 0, 1, 3);
    codingGrid->addWidget(new QLabel(PageTr(30, "Compression:"), coding), r, 0);
    codingGrid->addWidget(compression_, r++, 1, 1, 2);
    codingGrid->addWidget(new QLabel(PageTr(31, "Bitrate:"), coding), r, 0);
    codingGrid->addWidget(rate_, r++, 1, 1, 2);
    codingGrid->addWidget(new QLabel(PageTr(35, "Samplerate:"), coding), r, 0);
    codingGrid->addWidget(sampleRate_, r++, 1, 1, 2);
    auto* modeBox = new QGroupBox(PageTr(36, "Audio mode"), coding);
    auto* modeRow = new QHBoxLayout(modeBox);
    auto* modeGroup = new QButtonGroup(this);
    // Each mode value becomes the key of its radio in modes_. CheckedMode, UpdateEnabling and
    // ModeRadio look radios up there.
    const std::pair<int, QString> modes[] = {{DM_MONO, PageTr(38, "Mono")},
                                             {DM_JOINT_STEREO, PageTr(39, "Joint Stereo")},
                                             {DM_STEREO, PageTr(40, "Stereo")},
                                             {DM_DUAL_MONO, PageTr(41, "Dual Mono")}};
    for (const auto& [mode, text] : modes) {
        auto* radio = new QRadioButton(text, modeBox);
        modeGroup->addButton(radio);
        modeRow->addWidget(radio);
        modes_[mode] = radio;
    }
    // A stored mode that has no radio falls back to Mono, so one radio always starts checked.
    const int storedMode = settings_.GetAnswerDeviceMode(DK_INTERNET);
    (modes_.count(storedMode) ? modes_[storedMode] : modes_[DM_MONO])->setChecked(true);
    codingGrid->addWidget(modeBox, r++, 0, 1, 3);
    grid->addWidget(coding, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    connection_ = new CConnectionSettingsPage(settings_, tabs_);
    tabs_->addTab(connection_, Tr(kSection, 56, "Connection"));

    // This must run after compression_, rate_, sampleRate_ and modes_ exist, because it ends in
    // UpdateEnabling, which touches all of them.
    FillRates();
    // activated fires only on a user's choice, not on the constructor's setCurrentIndex. A switch
    // to PCM first moves a joint-stereo or dual-mono choice to Stereo, because those radios are
    // about to be disabled.
    connect(compression_, &QComboBox::activated, this, [this] {
        // PCM carries neither joint stereo nor dual mono.
        if (!Opus() && (modes_[DM_JOINT_STEREO]->isChecked() || modes_[DM_DUAL_MONO]->isChecked()))
            modes_[DM_STEREO]->setChecked(true);
        FillRates();
    });
    // Remembering the pick lets a trip to PCM and back to Opus restore the same bit rate.
    connect(rate_, &QComboBox::activated, this, [this] { lastRate_ = rate_->currentData().toInt(); });
    connect(sampleRate_, &QComboBox::activated, this,
            [this] { lastSampleRate_ = sampleRate_->currentData().toInt(); });
    // Toggling "same settings" changes only which controls are enabled; the lists stay as they
    // are.
    connect(same_, &QCheckBox::toggled, this, &CAnswerSettingsDialog::UpdateEnabling);
}

// True only when the selected compression item is Opus. No selection counts as not Opus.
bool CAnswerSettingsDialog::Opus() const {
    return compression_->currentData().toInt() == CT_OPUS_MUSIC;
}

// Walks modes_ in key order and returns the first checked radio's mode, or Mono if none is
// checked.
int CAnswerSettingsDialog::CheckedMode() const {
    for (const auto& [mode, radio] : modes_) {
        if (radio->isChecked()) return mode;
    }
    return DM_MONO;
}

// Opus gets all 14 rates, with lastRate_ selected (reset to 128000 if not listed). PCM leaves the
// list empty. The sample-rate list is rebuilt in both cases.
void CAnswerSettingsDialog::FillRates() {
    rate_->clear();
    if (Opus()) {
        for (int kbps : kOpusRatesKbps) rate_->addItem(QStringLiteral("%1 kbps").arg(kbps), kbps * 1000);
        if (rate_->findData(lastRate_) < 0) lastRate_ = kDefaultRate;
        rate_->setCurrentIndex(rate_->findData(lastRate_));
    }
    FillSampleRates();
}

void CAnswerSettingsDialog::FillSampleRates() {
    sampleRate_->clear();
    const bool opus = Opus();
    // With no compression selected (index -1) the sample-rate list stays empty. Validate then asks
    // for a samplerate unless "same settings" is checked.
    if (opus || compression_->currentIndex() >= 0) {
        for (int rate : opus ? std::vector<int>(std::begin(kOpusSampleRates), std::end(kOpusSampleRates))
                             : std::vector<int>(std::begin(kPcmSampleRates), std::end(kPcmSampleRates)))
            sampleRate_->addItem(QStringLiteral("%1 Hz").arg(rate), rate);
    }
    // The previous rate, else twice it, else half of it, else none.
    sampleRate_->setCurrentIndex(-1);
    // Example with Opus: 32000 is not listed and 64000 is not listed, so 16000 is chosen. With
    // 44100 none of 44100, 88200 or 22050 is listed, so nothing is selected. Going from Opus 12000
    // to PCM, 24000 is chosen.
    for (int candidate : {lastSampleRate_, lastSampleRate_ * 2, lastSampleRate_ / 2}) {
        const int index = sampleRate_->findData(candidate);
        if (index >= 0) {
            sampleRate_->setCurrentIndex(index);
            // Storing the match makes the next switch of coding start from the rate now shown.
            lastSampleRate_ = candidate;
            break;
        }
    }
    // The rate list and the coding may have changed, and the enabling depends on whether Opus is
    // selected.
    UpdateEnabling();
}

// With "same settings" checked, the answer copies the caller's coding. All coding controls are
// then disabled except force-mono, which applies only in that case. Otherwise the bit rate, joint
// stereo and dual mono need Opus.
void CAnswerSettingsDialog::UpdateEnabling() {
    const bool same = same_->isChecked();
    const bool opus = Opus();
    forceMono_->setEnabled(same);
    compression_->setEnabled(!same);
    rate_->setEnabled(!same && opus);
    sampleRate_->setEnabled(!same);
    modes_[DM_MONO]->setEnabled(!same);
    modes_[DM_STEREO]->setEnabled(!same);
    modes_[DM_JOINT_STEREO]->setEnabled(!same && opus);
    modes_[DM_DUAL_MONO]->setEnabled(!same && opus);
}

// For "Other->" this returns the typed number; an empty box fails toInt and gives 0, the same as
// "Auto".
int CAnswerSettingsDialog::ChosenPort() const {
    const int chosen = port_->currentData().toInt();
    if (chosen != kOtherPort) return chosen;
    bool ok = false;
    const int typed = portEdit_->text().toInt(&ok);
    return ok ? typed : 0;
}

// The checks run in order: port, Opus bit rate, samplerate, then the connection page. The first
// failure's message is returned. The coding checks are skipped while "same settings" is checked.
QString CAnswerSettingsDialog::Validate() const {
    if (ChosenPort() > kMaxPort)
        return QStringLiteral("Please enter a port number up to 65535 (0: automatic)");
    const bool same = same_->isChecked();
    if (Opus() && !same && rate_->currentIndex() < 0) return QStringLiteral("Please select a coding rate");
    if (!same && sampleRate_->currentIndex() < 0) return QStringLiteral("Please select a samplerate");
    return connection_->Validate();
}

void CAnswerSettingsDialog::ShowWriteError(const std::string& error) {
    QMessageBox::critical(
        this, Tr(17, 0, "Error..."),
        QStringLiteral("The answer settings cannot be written: %1").arg(QString::fromStdString(error)));
}

// When the connection page reports a problem, its tab is brought forward before the message box is
// shown.
void CAnswerSettingsDialog::accept() {
    const QString problem = Validate();
    if (!problem.isEmpty()) {
        if (!connection_->Validate().isEmpty()) tabs_->setCurrentWidget(connection_);
        QMessageBox::information(this, QString(), problem);
        return;
    }
    // The port goes to the registry before any setting. If that write fails, nothing else is
    // written.
    if (!registry_.SetINetPortNumber(ChosenPort())) {
        ShowWriteError(registry_.LastError());
        return;
    }
    // The && stops at the first failed write, so later settings keep their stored values.
    bool written = settings_.SetAnswerNotifyAcceptCalls(DK_INTERNET, notify_->isChecked() ? 1 : 0) &&
                   settings_.SetAnswerSameSettings(DK_INTERNET, same_->isChecked() ? 1 : 0) &&
                   settings_.SetINetAnswerForceMono(forceMono_->isChecked() ? 1 : 0) &&
                   settings_.SetAnswerDeviceMode(DK_INTERNET, CheckedMode());
    // A coding that was never chosen stays as it is stored.
    if (written && compression_->currentIndex() >= 0)
        written = settings_.SetAnswerCodingType(DK_INTERNET, compression_->currentData().toInt());
    // A bit rate is written only for Opus, because PCM leaves the rate combo empty.
    if (written && Opus() && rate_->currentIndex() >= 0)
        written = settings_.SetAnswerCodingRate(DK_INTERNET, rate_->currentData().toInt());
    if (written && sampleRate_->currentIndex() >= 0)
        written = settings_.SetAnswerSamplerate(DK_INTERNET, sampleRate_->currentData().toInt());
    // When a settings write failed, the short-circuit skips connection_->Store, and error still
    // holds the settings' message. Otherwise Store receives the string and its result decides.
    std::string error = settings_.LastError();
    if (!written || !connection_->Store(error)) {
        ShowWriteError(error);
        return;
    }
    // The dialog closes as accepted only after every write has succeeded.
    QDialog::accept();
}

}  // namespace kestrel
