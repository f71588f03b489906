// CLiveRecordDialog: what live recording records, into which files, and how they are coded.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QRadioButton>
#include "ui/DialogColours.h"

namespace kestrel {

class CFolderField;
class CSettings;

// Edits section "Recording": the sources (received and sent audio), one file
// or two, the folder, the compression with its bit rate and file type, and
// whether every call is recorded. The controls are enabled as the sources
// and the compression allow; OK writes every setting, Cancel nothing.
// UI thread.
class CLiveRecordDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSection = 8;
    static constexpr int kMaxLocationLength = 120;

    explicit CLiveRecordDialog(CSettings& settings, QWidget* parent = nullptr,
                               const DialogColours& colours = DialogColours::Menu());

    QCheckBox& ReceivedBox() { return *received_; }
    QCheckBox& SentBox() { return *sent_; }
    QRadioButton& SingleFile() { return *single_; }
    QRadioButton& SeparateFiles() { return *separate_; }
    CFolderField& Location() { return *location_; }
    QComboBox& CompressionCombo() { return *compression_; }
    QComboBox& RateCombo() { return *rate_; }
    QComboBox& FileTypeCombo() { return *fileType_; }
    QCheckBox& AlwaysBox() { return *always_; }

    void accept() override;

private:
    // The rules, applied at start and on every change.
    void UpdateEnabling();

    CSettings& settings_;
    QCheckBox* received_;
    QCheckBox* sent_;
    QRadioButton* single_;
    QRadioButton* separate_;
    CFolderField* location_;
    QComboBox* compression_;
    QComboBox* rate_;
    QComboBox* fileType_;
    QCheckBox* always_;
};

}  // namespace kestrel
