// CInetPage: the Internet destination page of the main window.
#pragma once

#include <QLineEdit>
#include <QSlider>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "store/PhonebookEntry.h"
#include "ui/ColourLabel.h"
#include "ui/ColourList.h"
#include "ui/LevelMeter.h"
#include "ui/SkinButton.h"
#include "ui/StatusLamp.h"

namespace kestrel {

class CDirectoryService;
class CPhonebook;
class CRegistryKey;
class CSettings;

// The list of the phonebook's Internet destinations with its search box and
// buttons, Connect/Stop, the selected destination and the connection, the
// receive and transmit types with their lamps, the four-bar meter, the
// device names, the output level and the record button. It asks the main
// window for a call (after fetching the contact's current address from the
// directory, off this thread) and for its end; the main window tells it the
// engine's state, codings, statuses and levels. UI thread.
class CInetPage : public QWidget {
    Q_OBJECT
public:
    CInetPage(CPhonebook& phonebook, CRegistryKey& registry, CSettings& settings, QWidget* parent = nullptr);

    // The service the directory look-ups run on (null: none; calls use the
    // stored address) and whether the directory is active and enabled.
    void SetDirectory(CDirectoryService* service, bool active);
    void OnEngineState(int32_t state, int32_t kind);
    void SetCapabilities(int32_t mask);
    void SetReceiveType(const QString& text);
    void SetTransmitType(const QString& text);
    void SetReceiveStatus(int status);
    void SetTransmitStatus(int status);
    // Receive left, right, transmit left, right.
    void SetLevels(int rxLeft, int rxRight, int txLeft, int txRight);
    void SetDeviceNames(const QString& input, const QString& output);
    void SetOutputLevel(int level);
    void SetRecordingAvailable(bool available);
    // The record button shows whether a recording runs (without a toggle).
    void ShowRecording(bool on);
    // The connection frame shows the destination.
    void ShowDestination(const PhonebookEntry& entry);
    // The remote's identification replaces the name line (incoming calls).
    void ShowRemoteName(const QString& name);
    void FillList();
    // The selected destination, when there is one.
    std::optional<PhonebookEntry> SelectedEntry();

    // The controls, for the window's tests and keyboard order.
    CColourList& List() { return *list_; }
    QLineEdit& Search() { return *search_; }
    CSkinButton& ConnectButton() { return *connect_; }
    CSkinButton& AddButton() { return *add_; }
    CSkinButton& EditButton() { return *edit_; }
    CSkinButton& CopyButton() { return *copy_; }
    CSkinButton& DeleteButton() { return *delete_; }
    CSkinButton& RecordButton() { return *record_; }
    CSkinButton& InputSelectButton() { return *inputSelect_; }
    CSkinButton& OutputSelectButton() { return *outputSelect_; }
    const QString& InputName() const { return inputName_->Text(); }
    const QString& OutputName() const { return outputName_->Text(); }
    CLevelMeter& Meter() { return *meter_; }
    CStatusLamp& ReceiveLamp() { return *rxLamp_; }
    CStatusLamp& TransmitLamp() { return *txLamp_; }
    const QString& ReceiveType() const { return rxType_->Text(); }
    const QString& TransmitType() const { return txType_->Text(); }
    const QString& NameLine() const { return nameLine_->Text(); }
    const QString& AddressLine() const { return addressLine_->Text(); }
    const QString& PortLine() const { return portLine_->Text(); }

signals:
    // Call this destination (its address is as current as the directory
    // allows).
    void ConnectRequested(const PhonebookEntry& entry);
    void StopRequested();
    void OutputLevelChanged(int level);
    void RecordToggled(bool on);
    // A Select button: choose the input (output false) or the output device.
    void DeviceSelectRequested(bool output);
    // The destination dialog: open it for a new entry (entry null) or for
    // this one; the page fills the list again afterwards.
    void EditRequested(const PhonebookEntry* entry);

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void OnConnectClicked();
    void OnSelectionChanged();
    void OnSearchEdited(const QString& text);

private:
    void IdleLayout();
    void CallLayout();
    void RefreshSelectionFrame();
    void UpdateConnectEnabling();
    // Step 3 and 4 of Connect with the contact's fields (fetched: false when
    // the directory could not be reached).
    void FinishConnect(uint32_t entryId, bool fetched, const std::map<std::string, std::string>& contact);
    void Message(const char* text);

    CPhonebook& phonebook_;
    CRegistryKey& registry_;
    CSettings& settings_;
    CDirectoryService* directory_ = nullptr;
    bool directoryActive_ = false;
    int32_t state_ = 16;
    bool internet_ = true;
    bool inputSelected_ = true;
    bool outputSelected_ = true;
    bool recordingAvailable_ = false;
    bool connecting_ = false;  // a directory look-up for Connect is under way

    QLineEdit* search_;
    CColourList* list_;
    CSkinButton *add_, *copy_, *edit_, *delete_, *connect_, *record_;
    CColourLabel *selName_, *selLocation_, *selContact_, *selAuto_, *selCoding_;
    CColourLabel *nameLine_, *addressLine_, *portLine_;
    CColourLabel *rxType_, *txType_;
    CStatusLamp *rxLamp_, *txLamp_;
    CLevelMeter* meter_;
    CColourLabel *inputName_, *outputName_;
    CSkinButton *inputSelect_, *outputSelect_;
    QSlider* outputLevel_;
};

}  // namespace kestrel
