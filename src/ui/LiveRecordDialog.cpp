// CLiveRecordDialog: what live recording records, into which files, and how they are coded.
#include "ui/LiveRecordDialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include "codec/CodingParams.h"
#include "store/LanguageTable.h"
#include "store/Settings.h"
#include "ui/DialogButtons.h"
#include "ui/FolderField.h"

namespace kestrel {
namespace {

// These are the bits of the Sources setting: received is 1 and sent is 2, so both boxes checked
// store 3.
constexpr int kReceived = 1;  // bits of "Sources"
constexpr int kSent = 2;
// This is the NumFiles value for one file per direction; any other stored value shows as a single
// file.
constexpr int kSeparateFiles = 2;
// The rate is used when the stored rate is not in the list, and it is written when the rate combo
// has no current item.
constexpr int kDefaultRate = 128000;
// This value and the one below are written when the compression or file-type combo has no current
// item, for instance when findData found no entry for the stored value.
constexpr int kUnselectedType = CT_MPEG_L3;
constexpr int kUnselectedFileType = 0;
// Each entry's item data is the rate in bits per second, so the 128 entry carries 128000, which is
// kDefaultRate.
const int kRatesKbps[] = {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 192, 224, 256, 320};

// Looks the entry up in this dialog's section of the language table, with text as the built-in
// fallback.
QString Tr(int entry, const char* text) {
    return QString::fromUtf8(Lookup(CLiveRecordDialog::kSection, entry, text));
}

}  // namespace

CLiveRecordDialog::CLiveRecordDialog(CSettings& settings, QWidget* parent, const DialogColours& colours)
    : QDialog(parent), settings_(settings) {
    ApplyDialogColours(*this, colours);
    setWindowTitle(Tr(0, "Live Record Settings"));
    auto* grid = new QGridLayout(this);
    int row = 0;
    grid->addWidget(new QLabel(Tr(1, "Record:"), this), row++, 0, 1, 2);
    const int sources = settings_.GetRecordingSources();
    received_ = new QCheckBox(Tr(2, "The audio received from the remote party."), this);
    sent_ = new QCheckBox(Tr(3, "The audio you're sending."), this);
    received_->setChecked((sources & kReceived) != 0);
    sent_->setChecked((sources & kSent) != 0);
    grid->addWidget(received_, row++, 0, 1, 2);
    grid->addWidget(sent_, row++, 0, 1, 2);
    single_ = new QRadioButton(Tr(4, "One single file for all audio of the session."), this);
    separate_ = new QRadioButton(Tr(5, "Separate files for the received and sent audio."), this);
    (settings_.GetRecordingNumFiles() == kSeparateFiles ? separate_ : single_)->setChecked(true);
    grid->addWidget(single_, row++, 0, 1, 2);
    grid->addWidget(separate_, row++, 0, 1, 2);

    location_ = new CFolderField(QString::fromStdString(settings_.GetRecordingLocation()), kMaxLocationLength,
                                 Tr(6, "Folder:"), this);
    grid->addWidget(new QLabel(Tr(6, "Folder:"), this), row, 0);
    grid->addWidget(location_, row++, 1);

    compression_ = new QComboBox(this);
    compression_->addItem(Tr(8, "No compression (WAV/PCM)"), int{CT_PCM});
    compression_->addItem(Tr(9, "MPEG Layer 3 (MP3)"), int{CT_MPEG_L3});
    // An unknown stored coding type makes findData return -1, which leaves the combo without a
    // current item; accept then writes kUnselectedType.
    compression_->setCurrentIndex(compression_->findData(settings_.GetRecordingCodingType()));
    grid->addWidget(new QLabel(Tr(7, "Compression:"), this), row, 0);
    grid->addWidget(compression_, row++, 1);

    rate_ = new QComboBox(this);
    for (int kbps : kRatesKbps) rate_->addItem(QStringLiteral("%1 kbps").arg(kbps), kbps * 1000);
    const int rate = rate_->findData(settings_.GetRecordingCodingRate());
    // A stored rate outside kRatesKbps, such as 100000, falls back to the 128 kbps entry.
    rate_->setCurrentIndex(rate >= 0 ? rate : rate_->findData(kDefaultRate));
    grid->addWidget(new QLabel(Tr(10, "Bitrate:"), this), row, 0);
    grid->addWidget(rate_, row++, 1);

    fileType_ = new QComboBox(this);
    fileType_->addItem(Tr(12, "Raw MP3 (.MP3)"), 0);
    fileType_->addItem(Tr(13, "Broadcast WAVE (.Wav)"), 1);
    fileType_->setCurrentIndex(fileType_->findData(settings_.GetRecordingFileType()));
    grid->addWidget(new QLabel(Tr(11, "File type:"), this), row, 0);
    grid->addWidget(fileType_, row++, 1);

    always_ = new QCheckBox(Tr(14, "Record every call from its start."), this);
    always_->setChecked(settings_.GetRecordingAlways() != 0);
    grid->addWidget(always_, row++, 0, 1, 2);
    grid->addWidget(new CDialogButtons(*this, colours), row++, 0, 1, 2);
    grid->setColumnStretch(1, 1);

    // The rules run once so that the controls match the stored settings; the toggles and the
    // compression change run them again after that.
    UpdateEnabling();
    for (QCheckBox* box : {received_, sent_})
        connect(box, &QCheckBox::toggled, this, [this] { UpdateEnabling(); });
    connect(compression_, &QComboBox::currentIndexChanged, this, [this] { UpdateEnabling(); });
}

void CLiveRecordDialog::UpdateEnabling() {
    // This counts the checked sources, from 0 to 2. Separate files need both, so with one source
    // the single-file button is forced on, and with none every other control is greyed.
    const int sources = (received_->isChecked() ? 1 : 0) + (sent_->isChecked() ? 1 : 0);
    const bool any = sources > 0;
    // Bit rate and file type matter only for compressed coding, so PCM greys them; with no source
    // they are greyed too.
    const bool compressed = any && compression_->currentData().toInt() != CT_PCM;
    separate_->setEnabled(sources == 2);
    single_->setEnabled(any);
    if (sources < 2) single_->setChecked(true);
    location_->setEnabled(any);
    compression_->setEnabled(any);
    rate_->setEnabled(compressed);
    fileType_->setEnabled(compressed);
    always_->setEnabled(any);
}

void CLiveRecordDialog::accept() {
    // A combo without a current item yields the given fallback rather than the data of index -1.
    auto data = [](const QComboBox& combo, int none) {
        return combo.currentIndex() < 0 ? none : combo.currentData().toInt();
    };
    const int sources = (received_->isChecked() ? kReceived : 0) | (sent_->isChecked() ? kSent : 0);
    // The && chain stops at the first setter that fails, and the settings after it are not
    // written. The dialog then stays open and shows LastError.
    const bool written = settings_.SetRecordingSources(sources) &&
                         settings_.SetRecordingNumFiles(separate_->isChecked() ? kSeparateFiles : 1) &&
                         settings_.SetRecordingLocation(location_->Path().toStdString()) &&
                         settings_.SetRecordingCodingType(data(*compression_, kUnselectedType)) &&
                         settings_.SetRecordingCodingRate(data(*rate_, kDefaultRate)) &&
                         settings_.SetRecordingFileType(data(*fileType_, kUnselectedFileType)) &&
                         settings_.SetRecordingAlways(always_->isChecked() ? 1 : 0);
    if (!written) {
        QMessageBox::critical(this, QString::fromUtf8(Lookup(17, 0, "Error...")),
                              QStringLiteral("The recording settings cannot be written: %1")
                                  .arg(QString::fromStdString(settings_.LastError())));
        return;
    }
    QDialog::accept();
}

}  // namespace kestrel
