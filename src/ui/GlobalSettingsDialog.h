// CGlobalSettingsDialog: the identification shown to peers, the library folder and the start-up call.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QSpinBox>
#include "ui/DialogColours.h"

namespace kestrel {

class CFolderField;
class CPhonebook;
class CRegistryKey;
class CSettings;

// Edits "IDString", "AutoDial", "Language", "StartDelay" and "NoSplash" of
// section "Main", "Location"
// of section "Library" and the registry's "Main-AutoDialEntry" (the Internet
// destination called at start-up, -1 for none). The languages offered are
// the built-in English texts, the language files (*.lng) of the folder
// "lang" and the file set now. OK writes them; Cancel nothing. UI thread.
class CGlobalSettingsDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSection = 6;
    static constexpr int kMaxIdLength = 39;
    static constexpr int kMaxLocationLength = 255;
    static constexpr int kMaxStartDelay = 3600;  // seconds

    CGlobalSettingsDialog(CSettings& settings, CRegistryKey& registry, CPhonebook& phonebook,
                          QWidget* parent = nullptr, const DialogColours& colours = DialogColours::Menu());

    QLineEdit& IdEdit() { return *id_; }
    CFolderField& Location() { return *location_; }
    QCheckBox& AutoDialBox() { return *autoDial_; }
    QComboBox& DestinationCombo() { return *destination_; }
    // Item data: the file's path, "" for the built-in texts.
    QComboBox& LanguageCombo() { return *language_; }
    QSpinBox& StartDelay() { return *startDelay_; }
    QCheckBox& SplashBox() { return *splash_; }

    void accept() override;

private:
    CSettings& settings_;
    CRegistryKey& registry_;
    QLineEdit* id_;
    CFolderField* location_;
    QCheckBox* autoDial_;
    QComboBox* destination_;
    QComboBox* language_;
    QSpinBox* startDelay_;
    QCheckBox* splash_;
};

}  // namespace kestrel
