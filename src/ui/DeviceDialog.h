// CDeviceDialog: the choice of the input or the output device among the devices of every interface kind.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QTreeWidget>

#include <functional>
#include <optional>
#include <string>

#include "ui/ControlProgram.h"
#include "ui/DialogColours.h"

namespace kestrel {

class CAudioDevices;
class CSkinButton;

// Lists the inputs of every interface kind, or the outputs of the kind in
// use, one row per entry (kind, index, description), with the entry of the
// settings selected. "Properties" opens the control program of the selected
// row's kind; OK writes the chosen entry into the settings. UI thread.
class CDeviceDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kSection = 12;

    // The device lists; read afresh when reread is set (after a control
    // program was opened: devices come and go).
    using DeviceSource = std::function<CAudioDevices&(bool reread)>;
    using ProgramFinder = std::function<std::optional<ControlProgram>(int kind)>;
    // Starts a program; false, with a text, when it cannot be started.
    using ProgramLauncher = std::function<bool(const ControlProgram& program, std::string& error)>;

    // finder and launcher default to the programs on PATH.
    CDeviceDialog(DeviceSource devices, bool output, QWidget* parent = nullptr, ProgramFinder finder = {},
                  ProgramLauncher launcher = {}, const DialogColours& colours = DialogColours::Page());

    QTreeWidget& List() { return *list_; }
    CSkinButton& PropertiesButton() { return *properties_; }
    QString Prompt() const { return prompt_->text(); }
    // The full entry text of a row.
    std::string EntryAt(int row) const;
    // The selected row, -1 when none.
    int SelectedRow() const;
    void SelectRow(int row);

    // Writes the selected entry; an entry that cannot be written keeps the
    // dialog open with an error.
    void accept() override;

private:
    void Fill(bool reread);
    void UpdateProperties();
    void OpenProperties();
    int SelectedKind() const;

    DeviceSource devices_;
    bool output_;
    ProgramFinder finder_;
    ProgramLauncher launcher_;
    QLabel* prompt_;
    QTreeWidget* list_;
    CSkinButton* properties_;
};

}  // namespace kestrel
