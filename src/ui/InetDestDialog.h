// CInetDestDialog: creates or edits one Internet destination.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QRadioButton>

#include <map>
#include <string>

#include "store/PhonebookEntry.h"

namespace kestrel {

class CDirectoryService;
class CPhonebook;
class CSkinButton;
class CSettings;

// Works on a copy of the entry: the buffering type, the coding with its bit
// rate, sample rate and audio mode, and the automatic reconnection (to the
// same destination or to another Internet destination). The address comes
// from the directory contact. Nothing reaches the phonebook unless the
// caller takes Entry() after OK. UI thread.
class CInetDestDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSection = 4;

    // existing null: a new entry with the stored Internet defaults, for the
    // directory contact given with SetContact.
    CInetDestDialog(CPhonebook& phonebook, CSettings& settings, CDirectoryService* directory,
                    bool directoryActive, const PhonebookEntry* existing, QWidget* parent = nullptr);

    // The directory contact of a new entry (its "id", "ip", "portnumber",
    // "name" and "location" fields).
    void SetContact(const std::map<std::string, std::string>& contact);

    // The entry as the dialog holds it (after OK: as it is to be stored).
    const PhonebookEntry& Entry() const { return entry_; }
    // Runs the OK checks and, when they pass, completes the entry; returns
    // the message of the first check that fails, empty when all pass.
    QString Validate();
    void accept() override;

    QComboBox& CodingCombo() { return *coding_; }
    QComboBox& RateCombo() { return *rate_; }
    QComboBox& SampleRateCombo() { return *sampleRate_; }
    QComboBox& ModeCombo() { return *mode_; }
    QCheckBox& AutoReconnectBox() { return *autoReconnect_; }
    CSkinButton& DetailsButton() { return *details_; }
    QRadioButton& SameDestination() { return *same_; }
    QRadioButton& OtherDestination() { return *other_; }
    QComboBox& RedialNames() { return *redialNames_; }
    QRadioButton& Type1() { return *type1_; }
    QRadioButton& Type2() { return *type2_; }
    // The fixed delay in half-second steps while the dialog is open.
    int FixedDelaySteps() const { return entry_.FixedDelayMs; }

private:
    void FillRates();
    void FillSampleRates();
    void FillModes();
    void UpdateRedialEnabling();
    // The contact's fields: its name and location shown, all of them
    // behind "Show all Details".
    void ShowContact(const std::map<std::string, std::string>& contact);

    CPhonebook& phonebook_;
    CSettings& settings_;
    PhonebookEntry entry_;
    bool newEntry_;
    bool sameDestination_ = true;
    QLabel* name_;
    QLabel* contactName_;
    QLabel* location_;
    CSkinButton* details_;
    std::map<std::string, std::string> contact_;
    QRadioButton *type1_, *type2_;
    QComboBox *coding_, *rate_, *sampleRate_, *mode_;
    QCheckBox* autoReconnect_;
    QRadioButton *same_, *other_;
    QComboBox *redialKind_, *redialNames_;
};

}  // namespace kestrel
