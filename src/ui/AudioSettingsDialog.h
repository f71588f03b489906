// CAudioSettingsDialog: block times, mono capture, sample-rate conversion, playout and level boosts.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSlider>
#include "ui/DialogColours.h"

namespace kestrel {

class CSettings;

// Edits the audio settings of sections "Audio", "Play", "Rec", "ASIO",
// "CoreAudio" and the JACK servers of section "JACK"; OK writes them all (the caller then restarts the
// audio), Cancel nothing. UI thread.
class CAudioSettingsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSection = 7;
    enum BlockTime { kWavePlay, kWaveRec, kAsio, kShared, kBlockTimes };

    // sharedAvailable: the sound server's shared-mode endpoints answer.
    CAudioSettingsDialog(CSettings& settings, bool sharedAvailable, QWidget* parent = nullptr,
                         const DialogColours& colours = DialogColours::Menu());

    QRadioButton& LeftOnly() { return *leftOnly_; }
    QRadioButton& LeftAndRight() { return *leftAndRight_; }
    QSlider& Slider(BlockTime which) { return *rows_[which].slider; }
    // The "%3d ms" text beside a slider, and the slider's label.
    QLabel& SliderText(BlockTime which) { return *rows_[which].value; }
    QLabel& SliderLabel(BlockTime which) { return *rows_[which].label; }
    QCheckBox& DisableSrc() { return *disableSrc_; }
    QCheckBox& HighQualitySrc() { return *highQualitySrc_; }
    QCheckBox& AdaptivePlayout() { return *adaptivePlayout_; }
    QComboBox& InputBoost() { return *inputBoost_; }
    QComboBox& OutputBoost() { return *outputBoost_; }
    // The JACK servers besides the default one, comma-separated.
    QLineEdit& JackServers() { return *jackServers_; }

    // Writes the settings; a write that fails keeps the dialog open with
    // the error.
    void accept() override;

private:
    struct Row {
        QLabel* label = nullptr;
        QSlider* slider = nullptr;
        QLabel* value = nullptr;
        int scale = 1;  // ms per slider step
    };
    void ShowValue(BlockTime which);

    CSettings& settings_;
    QRadioButton* leftOnly_;
    QRadioButton* leftAndRight_;
    Row rows_[kBlockTimes];
    QCheckBox* disableSrc_;
    QCheckBox* highQualitySrc_;
    QCheckBox* adaptivePlayout_;
    QComboBox* inputBoost_;
    QComboBox* outputBoost_;
    QLineEdit* jackServers_;
};

}  // namespace kestrel
