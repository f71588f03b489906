// CAnswerSettingsDialog: how incoming Internet calls are answered, and on which port.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>

#include <map>
#include <string>
#include "ui/DialogColours.h"

namespace kestrel {

class CConnectionSettingsPage;
class CRegistryKey;
class CSettings;

// A tabbed sheet with the Internet page: the listening port ("Auto", the
// usual ports, or another number), whether a sound announces a call, and
// the coding this side answers with (the caller's, or a chosen one); and
// the connection page (pass phrase, directory server, port mapping, remote
// control). OK checks the pages and writes them; Cancel writes nothing.
// UI thread.
class CAnswerSettingsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSection = 9;
    static constexpr int kPageSection = 0;
    static constexpr int kOtherPort = -1;  // the port combo's "Other->"

    CAnswerSettingsDialog(CSettings& settings, CRegistryKey& registry, QWidget* parent = nullptr,
                          const DialogColours& colours = DialogColours::Menu());

    QTabWidget& Tabs() { return *tabs_; }
    CConnectionSettingsPage& ConnectionPage() { return *connection_; }
    QComboBox& PortCombo() { return *port_; }
    QLineEdit& PortEdit() { return *portEdit_; }
    QComboBox& CompressionCombo() { return *compression_; }
    QComboBox& RateCombo() { return *rate_; }
    QComboBox& SampleRateCombo() { return *sampleRate_; }
    QCheckBox& NotifyBox() { return *notify_; }
    QCheckBox& SameSettingsBox() { return *same_; }
    QCheckBox& ForceMonoBox() { return *forceMono_; }
    // The radio of a device mode: 10, 20, 21 or 22.
    QRadioButton& ModeRadio(int mode) { return *modes_.at(mode); }

    // "" when the pages can be stored, else the message that says why not.
    QString Validate() const;
    // The port OK would store.
    int ChosenPort() const;
    // Checks the page (a failure shows its message and keeps the dialog
    // open), then writes it.
    void accept() override;

private:
    void FillRates();
    void FillSampleRates();
    void UpdateEnabling();
    bool Opus() const;
    int CheckedMode() const;
    void ShowWriteError(const std::string& error);

    CSettings& settings_;
    CRegistryKey& registry_;
    QTabWidget* tabs_;
    CConnectionSettingsPage* connection_;
    QComboBox* port_;
    QLineEdit* portEdit_;
    QComboBox* compression_;
    QComboBox* rate_;
    QComboBox* sampleRate_;
    QCheckBox* notify_;
    QCheckBox* same_;
    QCheckBox* forceMono_;
    std::map<int, QRadioButton*> modes_;
    int lastRate_;        // bit/s, kept while PCM empties the rate combo
    int lastSampleRate_;  // Hz
};

}  // namespace kestrel
