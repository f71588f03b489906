// CAudioSettingsDialog: block times, mono capture, sample-rate conversion, playout and level boosts.
#include "ui/AudioSettingsDialog.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QMessageBox>
#include <QVBoxLayout>

#include "store/LanguageTable.h"
#include "store/Settings.h"
#include "ui/DialogButtons.h"

namespace kestrel {
namespace {

// The playout setting stores these strings. Only a stored "adaptive" checks the box, and OK writes
// kMarks whenever it is unchecked.
constexpr const char* kAdaptive = "adaptive";
constexpr const char* kMarks = "marks";
// These boost steps in dB follow the "None" item, whose data is 0.
const int kBoosts[] = {6, 12, 18};

// Looks up the entry in this dialog's language-table section, passing the English text along.
QString Tr(int entry, const char* text) {
    return QString::fromUtf8(Lookup(CAudioSettingsDialog::kSection, entry, text));
}

// The data of each item is its boost in dB. A stored value other than 0, 6, 12 or 18 leaves no
// selection, and accept then writes currentData of index -1, which converts to 0.
void FillBoost(QComboBox& combo, int value) {
    combo.addItem(Tr(20, "None"), 0);
    for (int boost : kBoosts) combo.addItem(QStringLiteral("%1 dB").arg(boost), boost);
    combo.setCurrentIndex(combo.findData(value));
}

}  // namespace

CAudioSettingsDialog::CAudioSettingsDialog(CSettings& settings, bool sharedAvailable, QWidget* parent,
                                           const DialogColours& colours)
    : QDialog(parent), settings_(settings) {
    ApplyDialogColours(*this, colours);
    setWindowTitle(Tr(0, "Audio Settings"));
    // The older place of the mono mix moves to section "Audio".
    if (settings_.GetRecMonoMix() != 0) {
        settings_.SetAudioMonoMix(1);
        settings_.SetRecMonoMix(0);
    }
    auto* column = new QVBoxLayout(this);

    auto* mono = new QGroupBox(Tr(13, "Input of mono calls"), this);
    auto* monoColumn = new QVBoxLayout(mono);
    leftOnly_ = new QRadioButton(Tr(14, "Left input only (single microphone/mono)"), mono);
    leftAndRight_ = new QRadioButton(Tr(15, "Left and Right input (two microphones/stereo mixdown)"), mono);
    monoColumn->addWidget(leftOnly_);
    monoColumn->addWidget(leftAndRight_);
    (settings_.GetAudioMonoMix() == 1 ? leftAndRight_ : leftOnly_)->setChecked(true);
    column->addWidget(mono);

    auto* blocks = new QGroupBox(Tr(16, "Block times"), this);
    auto* grid = new QGridLayout(blocks);
    // scale is ms per slider step. WAVE sliders 0..6 cover 0..60 ms in 10 ms steps; ASIO covers
    // 2..8 ms and shared endpoints 1..10 ms, both in 1 ms steps.
    struct Spec {
        int entry;
        const char* text;
        int minimum, maximum, scale, value;
    } specs[kBlockTimes] = {
        {5, "WAVE playback", 0, 6, 10, settings_.GetPlayBlockTime()},
        {7, "WAVE recording", 0, 6, 10, settings_.GetRecBlockTime()},
        {8, "ASIO (JACK)", 2, 8, 1, settings_.GetAsioBlockTime()},
        {9, "Shared-mode endpoints", 1, 10, 1, settings_.GetCoreAudioBlockTime()},
    };
    for (int i = 0; i < kBlockTimes; ++i) {
        const Spec& s = specs[i];
        // rows_ is indexed in the order of the BlockTime enum, which matches the order of specs.
        Row& row = rows_[i];
        row.scale = s.scale;
        row.label = new QLabel(Tr(s.entry, s.text), blocks);
        row.slider = new QSlider(Qt::Horizontal, blocks);
        row.slider->setRange(s.minimum, s.maximum);
        row.slider->setPageStep(1);
        // Dividing truncates: a stored WAVE time of 45 ms puts the slider at 4, which shows and
        // saves 40 ms. A stored value outside the range is clamped by the slider.
        row.slider->setValue(s.value / s.scale);
        row.value = new QLabel(blocks);
        // Room is reserved for "000 ms" so the slider does not shift as the text changes.
        row.value->setMinimumWidth(row.value->fontMetrics().horizontalAdvance(QStringLiteral("000 ms")));
        grid->addWidget(row.label, i, 0);
        grid->addWidget(row.slider, i, 1);
        grid->addWidget(row.value, i, 2);
        const auto which = static_cast<BlockTime>(i);
        ShowValue(which);
        // which is captured by value, so each slider updates only its own label.
        connect(row.slider, &QSlider::valueChanged, this, [this, which] { ShowValue(which); });
    }
    column->addWidget(blocks);

    auto* conversion = new QGroupBox(Tr(10, "Sample-rate conversion and playout"), this);
    auto* conversionColumn = new QVBoxLayout(conversion);
    disableSrc_ = new QCheckBox(Tr(12, "Disable samplerate conversion."), conversion);
    disableSrc_->setChecked(settings_.GetAudioEnableSRC() == 0);
    highQualitySrc_ = new QCheckBox(Tr(21, "Convert sample rates with the high-quality filter."), conversion);
    highQualitySrc_->setChecked(settings_.GetAudioHighQualitySRC() != 0);
    adaptivePlayout_ =
        new QCheckBox(Tr(22, "Adaptive playout, which follows the arrival jitter."), conversion);
    adaptivePlayout_->setChecked(settings_.GetAudioPlayout() == kAdaptive);
    conversionColumn->addWidget(disableSrc_);
    conversionColumn->addWidget(highQualitySrc_);
    conversionColumn->addWidget(adaptivePlayout_);
    column->addWidget(conversion);

    auto* boosts = new QGridLayout;
    inputBoost_ = new QComboBox(this);
    outputBoost_ = new QComboBox(this);
    FillBoost(*inputBoost_, settings_.GetAudioInputBoost());
    FillBoost(*outputBoost_, settings_.GetAudioOutputBoost());
    boosts->addWidget(new QLabel(Tr(18, "Input boost:"), this), 0, 0);
    boosts->addWidget(inputBoost_, 0, 1);
    boosts->addWidget(new QLabel(Tr(19, "Output boost:"), this), 1, 0);
    boosts->addWidget(outputBoost_, 1, 1);
    jackServers_ = new QLineEdit(QString::fromStdString(settings_.GetJackServers()), this);
    jackServers_->setPlaceholderText(QStringLiteral("studio, backup"));
    boosts->addWidget(new QLabel(Tr(23, "Further JACK servers:"), this), 2, 0);
    boosts->addWidget(jackServers_, 2, 1, 1, 2);
    boosts->setColumnStretch(2, 1);
    column->addLayout(boosts);
    column->addWidget(new CDialogButtons(*this, colours));

    // WAVE devices hidden behind the endpoints are not set up here; the
    // endpoints' block time only where they exist.
    const bool waveShown = !(sharedAvailable && settings_.GetVistaDisableWAVE() != 0);
    for (BlockTime which : {kWavePlay, kWaveRec}) {
        for (QWidget* w :
             {static_cast<QWidget*>(rows_[which].label), static_cast<QWidget*>(rows_[which].slider),
              static_cast<QWidget*>(rows_[which].value)})
            w->setEnabled(waveShown);
    }
    disableSrc_->setEnabled(waveShown);
    // The shared-endpoint row is enabled only when those endpoints answer. Disabled rows are still
    // written by accept with their unchanged values.
    for (QWidget* w :
         {static_cast<QWidget*>(rows_[kShared].label), static_cast<QWidget*>(rows_[kShared].slider),
          static_cast<QWidget*>(rows_[kShared].value)})
        w->setEnabled(sharedAvailable);
}

// Example: a WAVE slider at 3 with scale 10 shows " 30 ms", padded to three digits by %3d.
void CAudioSettingsDialog::ShowValue(BlockTime which) {
    const Row& row = rows_[which];
    row.value->setText(QString::asprintf("%3d ms", row.slider->value() * row.scale));
}

void CAudioSettingsDialog::accept() {
    // This is the same product as ShowValue, so the saved block time matches the text beside the
    // slider.
    auto value = [this](BlockTime which) { return rows_[which].slider->value() * rows_[which].scale; };
    // The && stops at the first failed write, leaving the settings after it as stored. The JACK
    // server list is saved without surrounding spaces.
    const bool written =
        settings_.SetAudioEnableSRC(disableSrc_->isChecked() ? 0 : 1) &&
        settings_.SetAudioHighQualitySRC(highQualitySrc_->isChecked() ? 1 : 0) &&
        settings_.SetAudioPlayout(adaptivePlayout_->isChecked() ? kAdaptive : kMarks) &&
        settings_.SetAudioMonoMix(leftAndRight_->isChecked() ? 1 : 0) &&
        settings_.SetPlayBlockTime(value(kWavePlay)) && settings_.SetRecBlockTime(value(kWaveRec)) &&
        settings_.SetAsioBlockTime(value(kAsio)) && settings_.SetCoreAudioBlockTime(value(kShared)) &&
        settings_.SetAudioInputBoost(inputBoost_->currentData().toInt()) &&
        settings_.SetAudioOutputBoost(outputBoost_->currentData().toInt()) &&
        settings_.SetJackServers(jackServers_->text().trimmed().toStdString());
    // The settings' last error is shown, and the dialog stays open for another try.
    if (!written) {
        QMessageBox::critical(this, QString::fromUtf8(Lookup(17, 0, "Error...")),
                              QString::fromStdString(settings_.LastError()));
        return;
    }
    QDialog::accept();
}

}  // namespace kestrel
